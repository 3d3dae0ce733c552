// ZAVT::zavt_vantor: the names of new backups.
#include <cctype>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>
#include <system_error>

#include "zavt/zavt_vantor.h"

namespace ZAVT {

namespace {

// A name that is taken: a file of exactly that name, or one of that name
// followed by an extension (".ZAVz", ".ZAVz2.001").
bool nameTaken(const std::filesystem::path& folder, const std::string& base) {
  std::error_code error;
  for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end;
       it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (name == base || name.rfind(base + ".", 0) == 0) return true;
  }
  return false;
}

}  // namespace

std::string zavt_vantor::VANTOR_BackupGerarNome(const std::string& folder) const {
  std::string database = databaseName_.empty() ? std::string("vantor") : databaseName_;
  for (char& c : database)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_') c = '_';
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%04d%02d%02d-%02d%02d%02d", local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  const std::string base = database + "-" + std::to_string(clientId_) + "-" + stamp;
  std::string name = base;
  for (int n = 2; nameTaken(folder, name); ++n) name = base + "-" + std::to_string(n);
  std::string path = folder;
  if (!path.empty() && path.back() != '/') path += '/';
  return path + name;
}

}  // namespace ZAVT
