#pragma once
// The process's own folder for short-lived files: "<temp_dir>/.zavt-<uid>/"
// (setting temp_dir, "/dev/shm" by default: memory, not disk).
//
// A folder shared by every user of the machine would let another user plant
// a link at a name the program is about to write, or read what it writes.
// This one is created with mode 0700 and, whenever it is asked for, checked
// to be a real folder (not a link) owned by the process's user; a folder of
// ours that other users may enter is closed again.
#include <string>

namespace ZAVT {

// True with `path` (ending in "/") when the folder exists, or was just
// created, and passes the checks; false with the reason in `error`.
bool PrivateTempFolder(std::string& path, std::string& error);

}  // namespace ZAVT
