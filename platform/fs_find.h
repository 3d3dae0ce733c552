#pragma once
// Listing a folder, entry by entry, into a name buffer of the caller.
// Every entry is listed, "." and ".." included, in the order the system
// gives them.

// Longest folder path a search takes, without its terminating zero.
constexpr int FS_FIND_MAX_PATH = 511;
// Size the caller's name buffer must have: the longest entry name and its
// terminating zero.
constexpr int FS_FIND_NAME_BYTES = 256;

struct FS_FindFile;

// Opens the folder `name` (mapped, fs_target_name.h) and reads its first
// entry into `nameBuffer` (FS_FIND_NAME_BYTES) when there is one. The search,
// also when the folder is empty; null when the folder cannot be opened or its
// path is longer than FS_FIND_MAX_PATH.
FS_FindFile* FS_FindFile_Init(const char* name, char* nameBuffer);
// Reads the next entry into the caller's buffer: 1, or 0 at the end.
int FS_FindFile_Next(FS_FindFile* search);
// Ends the search (null is ignored). Returns 0.
int FS_FindFile_Close(FS_FindFile* search);
