#pragma once
// The process's own folder for short-lived files: "<temp_dir>/.zavt-<uid>/"
// (setting temp_dir, "/dev/shm" by default: memory, not disk).
//
// A folder shared by every user of the machine would let another user plant
// a link at a name the program is about to write, or read what it writes.
// This one is created with mode 0700 and, whenever it is asked for, checked
// to be a real folder (not a link) owned by the process's user; a folder of
// ours that other users may enter is closed again.
//
// The name is fixed, so anyone who may write to temp_dir can take it first
// (a link, a folder of another user). Then the process makes a folder of a
// fresh name there (mkdtemp, "<temp_dir>/.zavt-<uid>-XXXXXX") and uses that
// one while the fixed name stays unusable, saying so once in the log; when
// not even that can be made, it uses "<data_dir>/.zavt-<uid>/".
#include <string>

namespace ZAVT {

// True with `path` (ending in "/") when a usable folder exists or was just
// created; false with the reason in `error` when none of the three can be
// used.
bool PrivateTempFolder(std::string& path, std::string& error);

}  // namespace ZAVT
