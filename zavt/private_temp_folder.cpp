#include "zavt/private_temp_folder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "zavt/settings.h"

namespace ZAVT {

bool PrivateTempFolder(std::string& path, std::string& error) {
  const std::string base = vantor::Settings::instance().get("temp_dir", "/dev/shm");
  path = base + "/.zavt-" + std::to_string(::geteuid()) + "/";
  const std::string folder = path.substr(0, path.size() - 1);

  std::error_code ignored;
  std::filesystem::create_directories(base, ignored);
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    error = "cannot create " + folder + ": " + std::strerror(errno);
    return false;
  }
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

}  // namespace ZAVT
