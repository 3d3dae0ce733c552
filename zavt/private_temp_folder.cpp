#include "zavt/private_temp_folder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <vector>

#include "zavt/log.h"
#include "zavt/settings.h"
#include "zavt/system.h"

namespace ZAVT {
namespace {

// The folder this process uses instead of the fixed name `g_freshFor`, ""
// before it needed one.
std::mutex g_freshLock;
std::string g_fresh;     // guarded by g_freshLock
std::string g_freshFor;  // guarded by g_freshLock

// True when `folder` is a real folder of this process's user, closed to
// everyone else (closed again when it is not); false with the reason.
bool usable(const std::string& folder, std::string& error) {
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0) {
    error = "cannot inspect " + folder + ": " + std::strerror(errno);
    return false;
  }
  if (!S_ISDIR(st.st_mode)) {
    error = folder + " is not a folder (a link or a file took its name)";
    return false;
  }
  if (st.st_uid != ::geteuid()) {
    error = folder + " belongs to user " + std::to_string(st.st_uid) + ", not to this process";
    return false;
  }
  if ((st.st_mode & 07777) != 0700 && ::chmod(folder.c_str(), 0700) != 0) {
    error = "cannot close " + folder + " to other users: " + std::strerror(errno);
    return false;
  }
  return true;
}

// The folder of that name, made now when it is missing; see usable().
bool madeOrUsable(const std::string& folder, std::string& error) {
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    error = "cannot create " + folder + ": " + std::strerror(errno);
    return false;
  }
  return usable(folder, error);
}

}  // namespace

bool PrivateTempFolder(std::string& path, std::string& error) {
  const std::string base = vantor::Settings::instance().get("temp_dir", vantor::defaults::kTempDir);
  const std::string ownName = ".zavt-" + std::to_string(::geteuid());
  const std::string fixed = base + "/" + ownName;

  std::error_code ignored;
  std::filesystem::create_directories(base, ignored);
  std::string fixedError;
  if (madeOrUsable(fixed, fixedError)) {
    path = fixed + "/";
    return true;
  }

  std::lock_guard lock(g_freshLock);
  std::string freshError;
  if (g_freshFor == fixed && usable(g_fresh, freshError)) {
    path = g_fresh + "/";
    return true;
  }
  std::string pattern = fixed + "-XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  if (::mkdtemp(name.data()) != nullptr) {
    g_fresh = name.data();
    g_freshFor = fixed;
    LOGW("pasta temporária %s inutilizável (%s): usando %s", fixed.c_str(), fixedError.c_str(),
         g_fresh.c_str());
    path = g_fresh + "/";
    return true;
  }
  freshError = "cannot create a folder in " + base + ": " + std::strerror(errno);

  // temp_dir takes no folder at all: the data folder belongs to the service.
  const std::string inData = u_AppDataPath() + "/" + ownName;
  std::error_code dataError;
  std::filesystem::create_directories(u_AppDataPath(), dataError);
  std::string dataReason;
  if (madeOrUsable(inData, dataReason)) {
    if (g_freshFor != fixed || g_fresh != inData) {
      LOGW("pasta temporária %s inutilizável (%s; %s): usando %s", fixed.c_str(),
           fixedError.c_str(), freshError.c_str(), inData.c_str());
      g_fresh = inData;
      g_freshFor = fixed;
    }
    path = inData + "/";
    return true;
  }
  error = fixedError + "; " + freshError + "; " + dataReason;
  return false;
}

}  // namespace ZAVT
