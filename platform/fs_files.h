#pragma once
// Files and folders of the file-system layer. Functions taking a "name" map
// it first (fs_target_name.h); those taking a "path" use it as it is. No
// path is ever handed to a shell.
#include <cstdint>
#include <cstdio>

#include "zavt/rtc_time_record.h"

// Results of the folder tests.
constexpr int FS_DIR_EXISTS = 0;
constexpr int FS_DIR_MISSING = 1;       // FS_DirExists
constexpr int FS_DIRECTORY_MISSING = 6;  // FS_DirectoryExists

// Forgets the USB stick's device and empties the open-file registry.
// Returns 0.
int FS_Init();

// Removes the file. 1 when the name does not map; otherwise 0, also when the
// file could not be removed (that is only logged).
int FS_remove(const char* name);

// Cuts the file of a registered stream at the stream's position: 0, or -1
// when the open-file registry does not hold the stream. A failed cut is only
// logged.
int FS_truncate(FILE* stream);

// The file's modification time in local time: second, minute, hour, day,
// month and year of *date are set (weekday and sub-second left as they
// were). Answers second + minute * 256 + hour * 65536 + day * 16777216, or
// -1 when the file cannot be examined.
int32_t FS_GetFileDate(const char* path, RTCTime* date);

// FS_DIR_EXISTS when the folder can be opened, else FS_DIR_MISSING (also
// when the name does not map).
int FS_DirExists(const char* name);
// FS_DIR_EXISTS when the folder can be opened, else FS_DIRECTORY_MISSING.
int FS_DirectoryExists(const char* path);

// Creates the folder with every missing parent, as "mkdir -p": 0 when it
// exists afterwards, 1 otherwise.
int FS_mkdir(const char* name);
int FS_CreateDir(const char* path);

// Moves or renames the file, as "mv": into `to` when that is a folder,
// across file systems by copying. A failure is only logged.
void FS_MoveFile(const char* from, const char* to);
// Copies the file, as "cp": into `to` when that is a folder, replacing a
// file there. 0 on success, 1 on failure.
int FS_CopyFile(const char* from, const char* to);

// Keep `path` as the first or second folder setting, creating the folder
// (FS_mkdir) when it is missing: that result, else 0.
int FS_SetFolderA(const char* path);
int FS_SetFolderB(const char* path);
