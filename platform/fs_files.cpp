/*
 * Removes, cuts, dates, moves and copies files, and tests and creates folders. Functions that take
 * a drive-letter name first turn it into a path with ZAV_FS_GetFullTargetName and give up when
 * that fails; the others hand their argument straight to the system. Folder creation ends in
 * createFolderTree, and move and copy share destinationOf. Several failures are logged rather than
 * returned, so a 0 does not always mean the work was done. The state kept here is the two folder
 * settings, guarded by one mutex.
 */
#include "platform/fs_files.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <string>

#include "platform/debug_printer.h"
#include "platform/fs_drives.h"
#include "platform/fs_target_name.h"
#include "platform/open_file_registry.h"
#include "zavt/log.h"
#include "zavt/s_file.h"
#include "zavt/switches.h"

namespace {

// Read at each use, so the switch can change while the program runs; relaxed order is enough
// because no other data hangs on it.
bool filesFsDebugOn() {
  return ZAVTS4I.word[ZAVTS4I_DEBUG_FS].load(std::memory_order_relaxed) != 0;
}

#define FS_DEBUG(...) DEBUG_PRINT_WHEN(filesFsDebugOn(), DEBUG_HEADER_FMT, __func__, __VA_ARGS__)

bool opensAsFolder(const char* path) {
  DIR* dir = ::opendir(path);
  if (dir == nullptr) return false;
  ::closedir(dir);
  return true;
}

int createFolderTree(const std::string& path) {
  std::error_code ec;
  // The return value is not used, since it is false for a folder that was there already. The test
  // that follows decides, so an existing folder counts as success.
  std::filesystem::create_directories(path, ec);
  if (std::filesystem::is_directory(path)) return 0;
  LOGW("cannot create the folder %s: %s", vantor::log::Excerpt(path).c_str(),
       ec ? ec.message().c_str() : "a file has its name");
  return 1;
}

// `to`, or the name `from` gets inside `to` when that is a folder.
std::string destinationOf(const char* from, const char* to) {
  std::error_code ec;
  // A target that cannot be examined counts as no folder and is used as it is. With "/b" a folder,
  // "/a/x.txt" sent to "/b" becomes "/b/x.txt".
  if (!std::filesystem::is_directory(to, ec)) return to;
  return (std::filesystem::path(to) / std::filesystem::path(from).filename()).string();
}

// The two folder settings, kept for the callers that name them.
std::mutex g_folderSettingsLock;
std::string g_folderA;  // guarded by g_folderSettingsLock
std::string g_folderB;  // guarded by g_folderSettingsLock

// Stores the path as given, cut to FS_MAX_PATH bytes, and keeps it even when creating the folder
// fails. The lock covers the copy alone, so folder work does not hold up another setter.
int setFolder(std::string& setting, const char* path) {
  if (path == nullptr) return 1;
  {
    std::lock_guard lock(g_folderSettingsLock);
    setting.assign(path, strnlen(path, FS_MAX_PATH));
  }
  if (FS_DirectoryExists(path) != FS_DIR_EXISTS) return FS_mkdir(path);
  return 0;
}

}  // namespace

int FS_Init() {
  FS_ForgetUsbDevice();
  return FS_fopen_Init();
}

int FS_remove(const char* name) {
  FS_DEBUG("\r\n%s>\tfilename: %s", __func__, name != nullptr ? name : "");
  char path[FS_MAX_PATH + 1];
  if (ZAV_FS_GetFullTargetName(name, path) != 0) return 1;
  FS_DEBUG("\r\n%s>\tfilename: %s", __func__, path);
  // A file already gone is the wanted result, so ENOENT is not logged.
  if (::unlink(path) != 0 && errno != ENOENT)
    LOGW("cannot remove %s: %s", vantor::log::Excerpt(path).c_str(), std::strerror(errno));
  return 0;
}

int FS_truncate(FILE* stream) {
  char name[FS_MAX_REGISTERED_NAME + 1];
  if (stream == nullptr || FS_GetOpenFileName(stream, name) == 0) return -1;
  const uint32_t position = static_cast<uint32_t>(::ftello(stream));
  // Starts empty because the mapping's answer is ignored: the path serves the debug lines alone.
  char path[FS_MAX_PATH + 1] = "";
  ZAV_FS_GetFullTargetName(name, path);
  DEBUG_PRINT_HEADER();
  DEBUG_Printf("%s %s", name, path);
  DEBUG_Printf("%s TRUNC: %d", path, static_cast<int>(position));
  // The stream itself is cut, not the file its registered name maps to now:
  // the registry keeps names upper-cased, and a name whose case matters
  // would map to another file.
  std::fflush(stream);
  // The flush has to come first: bytes still in the stream's buffer would otherwise be written
  // after the cut and lengthen the file again.
  if (::ftruncate(::fileno(stream), static_cast<off_t>(position)) != 0)
    LOGW("cannot cut %s at %u bytes: %s", vantor::log::Excerpt(name).c_str(), position,
         std::strerror(errno));
  return 0;
}

int32_t FS_GetFileDate(const char* path, RTCTime* date) {
  struct stat st {};
  struct tm local {};
  if (path == nullptr || date == nullptr || ::stat(path, &st) != 0 ||
      ::localtime_r(&st.st_mtime, &local) == nullptr)
    return -1;
  date->second = static_cast<uint8_t>(local.tm_sec);
  date->minute = static_cast<uint8_t>(local.tm_min);
  date->hour = static_cast<uint8_t>(local.tm_hour);
  date->day = static_cast<uint8_t>(local.tm_mday);
  // tm_mon counts from 0 and tm_year from 1900: March 2024 arrives as 2 and 124 and is stored as 3
  // and 2024.
  date->month = static_cast<uint8_t>(local.tm_mon + 1);
  date->year = static_cast<uint16_t>(local.tm_year + 1900);
  // One byte per field, day on top: day 7 at 12:30:45 gives 45 + 7680 + 786432 + 117440512 =
  // 118234669. Day 31 still fits the signed result.
  return date->second + date->minute * 256 + date->hour * 65536 + date->day * 16777216;
}

int FS_DirExists(const char* name) {
  FS_DEBUG("\r\n%s> dirname: %s", __func__, name != nullptr ? name : "");
  char path[FS_MAX_PATH + 1];
  if (ZAV_FS_GetFullTargetName(name, path) != 0) return FS_DIR_MISSING;
  FS_DEBUG("\r\nVERIFICANDO SE A PASTA EXISTE: %s", path);
  // Tests by opening, so a folder without read permission counts as missing, as does a plain file.
  if (opensAsFolder(path)) {
    FS_DEBUG("\r\n%s>\tExiste", __func__);
    return FS_DIR_EXISTS;
  }
  FS_DEBUG("\r\n%s>\tnao existe", __func__);
  return FS_DIR_MISSING;
}

int FS_DirectoryExists(const char* path) {
  if (path == nullptr || !opensAsFolder(path)) return FS_DIRECTORY_MISSING;
  return FS_DIR_EXISTS;
}

int FS_mkdir(const char* name) {
  FS_DEBUG("\r\n%s>", __func__);
  char path[FS_MAX_PATH + 1];
  if (ZAV_FS_GetFullTargetName(name, path) != 0) return 1;
  FS_DEBUG("\r\n%s> cmd: %s", __func__, path);
  return createFolderTree(path);
}

int FS_CreateDir(const char* path) {
  if (path == nullptr || *path == '\0') return 1;
  return createFolderTree(path);
}

void FS_MoveFile(const char* from, const char* to) {
  if (from == nullptr || to == nullptr) return;
  const std::string target = destinationOf(from, to);
  if (!ZAVT::sFile::Move(from, target))
    LOGW("cannot move %s to %s: %s", vantor::log::Excerpt(from).c_str(),
         vantor::log::Excerpt(target).c_str(), std::strerror(errno));
}

int FS_CopyFile(const char* from, const char* to) {
  if (from == nullptr || to == nullptr) return 1;
  const std::string target = destinationOf(from, to);
  std::error_code ec;
  // Without overwrite_existing, a file already at the target would be an error.
  std::filesystem::copy_file(from, target, std::filesystem::copy_options::overwrite_existing, ec);
  if (!ec) return 0;
  LOGW("cannot copy %s to %s: %s", vantor::log::Excerpt(from).c_str(),
       vantor::log::Excerpt(target).c_str(), ec.message().c_str());
  return 1;
}

int FS_SetFolderA(const char* path) { return setFolder(g_folderA, path); }
int FS_SetFolderB(const char* path) { return setFolder(g_folderB, path); }

#undef FS_DEBUG
