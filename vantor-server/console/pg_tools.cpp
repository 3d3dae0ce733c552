#include "vantor-server/console/pg_tools.h"

#include <libpq-fe.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string_view>

#include "zavt/settings.h"
#include "zavt/system.h"

namespace {

// The keywords that go on the command line; the password goes nowhere but
// PGPASSWORD.
constexpr std::string_view kToolHostKey = "host";
constexpr std::string_view kToolPortKey = "port";
constexpr std::string_view kToolUserKey = "user";
constexpr std::string_view kToolDatabaseKey = "dbname";
constexpr std::string_view kToolPasswordKey = "password";
constexpr std::string_view kToolHostAddrKey = "hostaddr";
constexpr std::string_view kToolPassFileKey = "passfile";

// What libpq compares a password file's lines with when the connection
// leaves a part out.
constexpr const char* kPassFileDefaultHost = "localhost";
constexpr const char* kPassFileDefaultPort = "5432";
// The socket folders libpq's own default (upstream's and this platform's)
// stands for "localhost" in a password file.
constexpr const char* kDefaultSocketDirs[] = {"/var/run/postgresql", "/tmp"};

struct ConnInfoFree {
  void operator()(PQconninfoOption* options) const { PQconninfoFree(options); }
};

std::string newestPgBinDir() {
  std::vector<std::filesystem::path> found;
  std::error_code error;
  for (std::filesystem::directory_iterator it("/usr/lib/postgresql", error), end;
       !error && it != end; it.increment(error)) {
    if (std::filesystem::is_directory(it->path() / "bin")) found.push_back(it->path() / "bin");
  }
  if (found.empty()) return "";
  // Version folders are numbers ("9.6", "15"): the newest by number.
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
    return std::strtod(a.parent_path().filename().c_str(), nullptr) <
           std::strtod(b.parent_path().filename().c_str(), nullptr);
  });
  return found.back().string();
}

// This process's user as the system's user list has it: its name (libpq's
// default role) and its home folder.
struct SystemUser {
  std::string name;
  std::string home;
};
SystemUser systemUser() {
  struct passwd entry {};
  struct passwd* found = nullptr;
  char buffer[4096];
  SystemUser user;
  if (getpwuid_r(geteuid(), &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr) {
    if (found->pw_name != nullptr) user.name = found->pw_name;
    if (found->pw_dir != nullptr) user.home = found->pw_dir;
  }
  return user;
}

// The home folder libpq looks for ~/.pgpass in: HOME, else the user list's.
std::string homeFolder() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return home;
  return systemUser().home;
}

// One field of a password file's line against `value`, as libpq reads it:
// "*" matches anything, a backslash takes the next character as it is. The
// rest of the line after the field's ':'; npos when it does not match.
size_t matchField(const std::string& line, size_t at, const std::string& value) {
  if (line.compare(at, 2, "*:") == 0) return at + 2;
  size_t v = 0;
  while (at < line.size()) {
    bool escaped = false;
    if (line[at] == '\\') {
      escaped = true;
      ++at;
    }
    // An unescaped ':' ends the field once the value is used up; before
    // that it is compared as any character (an IPv6 address).
    if (at < line.size() && line[at] == ':' && v == value.size() && !escaped) return at + 1;
    if (v == value.size() || at >= line.size() || line[at] != value[v]) return std::string::npos;
    ++at;
    ++v;
  }
  return std::string::npos;
}

// Whether the password file `path` gives a password for the connection, by
// libpq's rules: the first line whose host, port, database and role match;
// a file that is not a regular file, or that others than its owner may
// read, gives none (libpq ignores it).
bool passwordFileGives(const std::string& path, const std::string& host, const std::string& port,
                       const std::string& database, const std::string& user) {
  struct stat st {};
  if (path.empty() || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
      (st.st_mode & (S_IRWXG | S_IRWXO)) != 0)
    return false;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    size_t at = 0;
    for (const std::string* value : {&host, &port, &database, &user}) {
      at = matchField(line, at, *value);
      if (at == std::string::npos) break;
    }
    if (at != std::string::npos) return at < line.size();
  }
  return false;
}

}  // namespace

bool PG_ToolTarget(const ZAVT::zavt_vantor& config, PgToolTarget* target) {
  char* error = nullptr;
  std::unique_ptr<PQconninfoOption, ConnInfoFree> options(
      PQconninfoParse(config.ConnInfo().c_str(), &error));
  // libpq's message may quote the text, password included: not kept.
  if (error != nullptr) PQfreemem(error);
  if (!options) return false;
  *target = PgToolTarget{};
  target->env = vantor::platform::Command::defaultEnvironment();
  std::string password, host, hostAddr, port, user, passFile;
  for (PQconninfoOption* o = options.get(); o->keyword != nullptr; ++o) {
    if (o->val == nullptr || *o->val == '\0') continue;
    const std::string_view keyword = o->keyword;
    if (keyword == kToolPasswordKey) {
      password = o->val;
    } else if (keyword == kToolDatabaseKey) {
      target->database = o->val;
    } else if (keyword == kToolHostKey || keyword == kToolPortKey || keyword == kToolUserKey) {
      (keyword == kToolHostKey ? host : keyword == kToolPortKey ? port : user) = o->val;
      target->connectionArgs.push_back(keyword == kToolHostKey   ? "--host"
                                       : keyword == kToolPortKey ? "--port"
                                                          : "--username");
      target->connectionArgs.push_back(o->val);
    } else if (o->envvar != nullptr) {
      if (keyword == kToolHostAddrKey) hostAddr = o->val;
      if (keyword == kToolPassFileKey) passFile = o->val;
      target->env.push_back(std::string(o->envvar) + "=" + o->val);
    }
  }
  if (!password.empty()) {
    target->env.push_back("PGPASSWORD=" + password);
    return true;
  }
  // The password file the server's own connections read reaches the
  // programs too; it names the file outright, since the child has no HOME.
  if (passFile.empty()) {
    const char* fromEnvironment = std::getenv("PGPASSFILE");
    if (fromEnvironment != nullptr && *fromEnvironment != '\0') {
      passFile = fromEnvironment;
    } else if (const std::string home = homeFolder(); !home.empty()) {
      passFile = home + "/.pgpass";
    }
    if (!passFile.empty()) target->env.push_back("PGPASSFILE=" + passFile);
  }
  // The file's line wins over nothing but the connection text: the built-in
  // default would hide it (libpq takes PGPASSWORD first), so it is given
  // only when the file has no line for this connection.
  std::string matchHost = !host.empty() ? host.substr(0, host.find(',')) : hostAddr;
  for (const char* socketDir : kDefaultSocketDirs)
    if (matchHost == socketDir) matchHost.clear();
  if (matchHost.empty()) matchHost = kPassFileDefaultHost;
  if (user.empty()) user = systemUser().name;
  const std::string database = target->database.empty() ? user : target->database;
  if (!passwordFileGives(passFile, matchHost, port.empty() ? kPassFileDefaultPort : port,
                         database, user)) {
    const std::string fallback = vantor::Settings::instance().get("db_default_password");
    if (!fallback.empty()) target->env.push_back("PGPASSWORD=" + fallback);
  }
  return true;
}

std::string PG_ToolPath(const std::string& tool) {
  std::string folder = vantor::Settings::instance().get("pg_bin_dir");
  if (folder.empty()) folder = newestPgBinDir();
  if (folder.empty()) return tool;
  return (std::filesystem::path(folder) / tool).string();
}

vantor::platform::Command PG_ToolCommand(const std::string& tool, const PgToolTarget& target,
                                         const std::vector<std::string>& args) {
  vantor::platform::Command command;
  command.argv = {PG_ToolPath(tool)};
  command.argv.insert(command.argv.end(), target.connectionArgs.begin(),
                      target.connectionArgs.end());
  command.argv.insert(command.argv.end(), args.begin(), args.end());
  command.env = target.env;
  command.out = vantor::platform::Stream::inherit;
  command.err = vantor::platform::Stream::inherit;
  return command;
}

std::string BKP_Folder() {
  std::string folder = vantor::Settings::instance().get("backup_dir");
  if (folder.empty()) folder = ZAVT::sPath::GetAllUsersDataPathZAV("backup");
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder;
}

std::string BKP_Archiver() {
  return vantor::Settings::instance().get("archiver", vantor::defaults::kArchiver);
}
