/*
 * Turns drive-letter names into full paths. ZAV_FS_GetFullTargetName picks a base folder by the
 * prefix, refuses a file part that climbs out of it, joins the two and checks the length before it
 * writes to the caller's buffer. With the data folder "/d", "S:\log\a.txt" becomes
 * "/d/cvesnor/SDCARD/LOG/A.TXT".
 */
#include "platform/fs_target_name.h"

#include <cctype>
#include <cstring>

#include "platform/debug_printer.h"
#include "platform/machine_root.h"
#include "zavt/log.h"
#include "zavt/switches.h"
#include "zavt/system.h"

namespace {

bool fsDebugOn() { return ZAVTS4I.word[ZAVTS4I_DEBUG_FS].load(std::memory_order_relaxed) != 0; }

std::string upperAscii(std::string text) {
  // The cast matters: toupper is undefined for the negative values a plain char can hold.
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

bool isPathSeparator(char c) { return c == '/' || c == '\\'; }

// True when one of the parts of `file` (split at "/" and "\") is "..".
bool climbsOut(const std::string& file) {
  // Compares whole parts, so "A/../B" is caught while "A..B" passes. A start equal to the size is
  // a last, empty part, as after "A/".
  size_t start = 0;
  while (start <= file.size()) {
    size_t end = start;
    while (end < file.size() && !isPathSeparator(file[end])) ++end;
    if (file.compare(start, end - start, "..") == 0 && end - start == 2) return true;
    start = end + 1;
  }
  return false;
}

// Splits `path` after its last separator: the folder part (with the
// separator) into `base`, the rest into `file`.
void splitAtLastSeparator(const std::string& path, std::string& base, std::string& file) {
  size_t cut = path.find_last_of("/\\");
  if (cut == std::string::npos) {
    base.clear();
    file = path;
  } else {
    // "/home/a.txt" gives "/home/" and "a.txt".
    base = path.substr(0, cut + 1);
    file = path.substr(cut + 1);
  }
}

}  // namespace

std::string FS_MemoryCardFolder() {
  std::string data = u_AppDataPath();
  // The mapping joins base and file without adding a separator, so the folder has to end in one.
  if (data.empty() || data.back() != '/') data += '/';
  return data + "cvesnor/SDCARD/";
}

std::string FS_UsbMountPoint() { return vantor::platform::machinePath("/mnt/pen1"); }

int ZAV_FS_GetFullTargetName(const char* name, char* out) {
  // `out` is left untouched on each failure. Two characters are enough: "S:" alone maps to the
  // memory-card folder itself.
  if (out == nullptr || name == nullptr || std::strlen(name) < 2) return 1;
  const std::string given = name;
  DEBUG_PRINT_WHEN(fsDebugOn(), DEBUG_HEADER_FMT, __func__, "filename: %s", name);

  std::string base;
  std::string file;
  bool confined = true;  // the file part must stay inside `base`
  // Prefixes are matched in upper case only; "s:x" falls to the last branch and becomes a file of
  // that name on the memory card.
  if (given.compare(0, 2, "S:") == 0) {
    base = FS_MemoryCardFolder();
    file = upperAscii(given.substr(2));
    DEBUG_Printf("DISCO S: %s", base.c_str());
  } else if (given.compare(0, 2, "U:") == 0) {
    base = FS_UsbMountPoint() + "/";
    file = upperAscii(given.substr(2));
  } else if (given.front() == '/') {
    splitAtLastSeparator(given, base, file);
    confined = false;
  } else if (given.compare(0, 2, "R:") == 0) {
    splitAtLastSeparator(given.substr(2), base, file);
    confined = false;
  } else {
    base = FS_MemoryCardFolder();
    file = given;
  }
  // Runs before "\" is turned into "/", which is why climbsOut splits at both.
  if (confined && climbsOut(file)) {
    LOGW("refused the file name %s: it leaves its folder", vantor::log::Excerpt(given).c_str());
    return 1;
  }

  // The base already ends in a separator, so those leading the file part would be doubled.
  size_t skip = 0;
  while (skip < file.size() && isPathSeparator(file[skip])) ++skip;
  file.erase(0, skip);

  DEBUG_PRINT_WHEN(fsDebugOn(), DEBUG_HEADER_FMT, __func__, "\r\n\tpath: %s\r\n\tfname: %s",
                   base.c_str(), file.c_str());
  std::string full = base + file;
  // The base is converted as well: "R:A\B\C.TXT" becomes "A/B/C.TXT".
  for (char& c : full)
    if (c == '\\') c = '/';
  // 1023 bytes still fit, as the copy below adds the terminating zero as byte 1024.
  if (full.size() > static_cast<size_t>(FS_MAX_PATH)) {
    LOGW("refused the file name %s: its path is longer than %d bytes",
         vantor::log::Excerpt(given).c_str(), FS_MAX_PATH);
    return 1;
  }
  std::memcpy(out, full.c_str(), full.size() + 1);
  DEBUG_PRINT_WHEN(fsDebugOn(), DEBUG_HEADER_FMT, __func__, "\r\n\tpath: %s\r\n\tfname: %s",
                   full.c_str(), file.c_str());
  return 0;
}
