#pragma once
// Drive-letter file names, as the maker's boards address their files, mapped
// to paths of this machine:
//
//   "S:<file>"  the board's memory card: a folder under the data folder,
//               "<data_dir>/cvesnor/SDCARD/", file part upper-cased;
//   "U:<file>"  the USB stick, mounted at "/mnt/pen1/" (under the platform
//               root), file part upper-cased;
//   "/<path>"   a path of this machine, unchanged;
//   "R:<path>"  a path of this machine, relative to the working folder
//               unless it starts with "/";
//   otherwise   the whole name under the memory-card folder, case kept.
//
// Leading separators of the file part are skipped and every "\" becomes "/".
// A name under the memory card or the stick never leaves its folder: a ".."
// among its parts is refused.
#include <string>

// Longest full path, without its terminating zero.
constexpr int FS_MAX_PATH = 1023;

// Maps `name` into `out` (FS_MAX_PATH + 1 bytes). 0, or 1 when `out` is null,
// the name is shorter than 2 characters, leaves its folder or the path does
// not fit.
int ZAV_FS_GetFullTargetName(const char* name, char* out);

// The memory-card folder, ending in "/".
std::string FS_MemoryCardFolder();
// The USB stick's mount point ("/mnt/pen1" under the platform root).
std::string FS_UsbMountPoint();
