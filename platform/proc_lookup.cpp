#include "platform/proc_lookup.h"

#include <dirent.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "zavt/u_string.h"

namespace {

constexpr size_t kReadSize = 1024;

// The first 1024 bytes of a /proc file (the buffer keeps one zero byte after
// them), or an empty text when the file cannot be read or is empty.
std::string readProcFile(long pid, const char* leaf, const char* mode) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%ld/%s", pid, leaf);
  FILE* f = std::fopen(path, mode);
  if (f == nullptr) return {};
  char buffer[kReadSize + 1];
  std::memset(buffer, 0, sizeof buffer);
  size_t n = std::fread(buffer, 1, kReadSize, f);
  std::fclose(f);
  return std::string(buffer, n);
}

bool isPidName(const char* name) {
  if (*name == '\0') return false;
  for (const char* p = name; *p != '\0'; ++p)
    if (*p < '0' || *p > '9') return false;
  return true;
}

// The walk shared by the lookups: `matches` sees each readable file of a
// process, command line first.
long walkProc(const char* mode, const std::function<bool(const std::string&)>& matches) {
  std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir("/proc"), closedir);
  if (!dir) {
    std::perror("can't open /proc");
    return -1;
  }
  while (struct dirent* entry = readdir(dir.get())) {
    if (!isPidName(entry->d_name)) continue;
    long pid = std::strtol(entry->d_name, nullptr, 10);
    for (const char* leaf : {"cmdline", "comm"}) {
      std::string text = readProcFile(pid, leaf, mode);
      if (text.empty()) continue;
      if (matches(text)) return pid;
    }
  }
  return 0;
}

// The arguments of a command line joined by single blanks, up to the first
// pair of zero bytes (the end of the file's text in the cleared buffer).
std::string joinArguments(const std::string& raw) {
  std::string out;
  for (size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] != '\0') {
      out += raw[i];
      continue;
    }
    if (i + 1 >= raw.size() || raw[i + 1] == '\0') break;
    out += ' ';
  }
  return out;
}

// The file name of the program in a command line or short name.
u_string programName(const std::string& raw) {
  std::string first(raw.c_str());  // up to the first zero byte
  std::string word = first.substr(0, first.find(' '));
  size_t slash = word.rfind('/');
  if (slash != std::string::npos) word.erase(0, slash + 1);
  u_string name(word);
  name.toupper();
  return name;
}

u_string normalised(std::string text) {
  for (auto& c : text)
    if (c == '\0') c = ' ';
  u_string out(text);
  out.leaveOnlyPrintedChars();
  out.toupper();
  return out;
}

}  // namespace

long SYSTEM_FIND_PROC_BY_NAME_LINUX(const char* name, const char* args) {
  // An empty name would occur in every process and answer the first one.
  if (name == nullptr || *name == '\0') return 0;
  if (args != nullptr) {
    std::string wanted = std::string(name) + " " + args;
    return walkProc("r", [&](const std::string& raw) {
      return joinArguments(raw).find(wanted) != std::string::npos;
    });
  }
  u_string upper(name);
  upper.toupper();
  const size_t nameLength = std::strlen(name);
  return walkProc("r", [&](const std::string& raw) {
    if (std::strlen(raw.c_str()) < nameLength) return false;
    return programName(raw).find(upper) != std::string::npos;
  });
}

long SYSTEM_FIND_PROC_BY_NAME(const char* name) { return SYSTEM_FIND_PROC_BY_NAME_LINUX(name, nullptr); }

long SYSTEM_FIND_PROC_BY_NAME_OR_CMD_LINE_CONTAINS_LINUX(const char* text) {
  if (text == nullptr) return 0;
  u_string wanted = normalised(text);
  if (wanted.empty()) return 0;
  return walkProc("rt", [&](const std::string& raw) {
    return normalised(raw).find(wanted) != std::string::npos;
  });
}
