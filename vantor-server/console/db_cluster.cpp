/*
 * Judges whether the database cluster is stopped by two checks in order: the process named in the
 * lock file, then Database_IsStopped. The data folder is read from the settings at each call.
 */
#include "vantor-server/console/db_cluster.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>

#include "vantor-server/integrity/data_folder_archive.h"
#include "zavt/settings.h"

namespace {

// The process id the first line of the data folder's postmaster.pid names;
// 0 when there is none.
long lockFilePid(const std::string& folder) {
  std::ifstream in(folder + "/postmaster.pid");
  std::string line;
  if (!in || !std::getline(in, line)) return 0;
  // Text that is not a number gives 0, as a missing file does.
  return std::strtol(line.c_str(), nullptr, 10);
}

bool processAlive(long pid) {
  // Signal 0 only probes. EPERM means the process exists under another user; pid 0 would address
  // the caller's own process group.
  return pid > 0 && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM);
}

}  // namespace

std::string DB_ClusterDataFolder() { return vantor::Settings::instance().get("db_data_dir"); }

bool DB_ClusterStopped(std::string* why) {
  const std::string folder = DB_ClusterDataFolder();
  if (folder.empty()) {
    *why = "a pasta de dados do banco (db_data_dir) não está configurada";
    return false;
  }
  if (processAlive(lockFilePid(folder))) {
    *why = "o banco de dados está em execução (postmaster.pid de um processo vivo)";
    return false;
  }
  return Database_IsStopped(why);
}

bool IsCurrentUserLocalAdministrator() {
  if (::geteuid() == 0) return true;
  const std::string folder = DB_ClusterDataFolder();
  struct stat info {};
  return !folder.empty() && ::stat(folder.c_str(), &info) == 0 && info.st_uid == ::geteuid();
}
