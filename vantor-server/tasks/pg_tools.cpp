/*
 * Prepares runs of the PostgreSQL command line tools and names the folder and archiver that
 * backups use. PG_ToolTarget splits a client's connection text into command line arguments,
 * environment entries and a database name. PG_ToolCommand then joins such a target with a tool's
 * path and the caller's own arguments, without running anything. Settings come first for the
 * tools' folder, the backup folder and the archiver, with a fallback for each.
 */
#include "vantor-server/tasks/pg_tools.h"

#include <libpq-fe.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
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

// The array from PQconninfoParse belongs to libpq and must go back through PQconninfoFree, not
// delete.
struct ConnInfoFree {
  void operator()(PQconninfoOption* options) const { PQconninfoFree(options); }
};

// A missing or unreadable root sets the error code instead of throwing, the loop does not run, and
// the result is empty.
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
    // Each entry ends in "bin", so the version is its parent's name. Compared as text, "9.6" would
    // come after "15"; as numbers, 9.6 is less than 15.
    return std::strtod(a.parent_path().filename().c_str(), nullptr) <
           std::strtod(b.parent_path().filename().c_str(), nullptr);
  });
  return found.back().string();
}

}  // namespace

// Returns false with the target untouched when the text does not parse. For example, "host=db1
// port=5433 sslmode=require" gives --host db1 --port 5433 as arguments and PGSSLMODE=require in
// the environment.
bool PG_ToolTarget(const ZAVT::zavt_vantor& config, PgToolTarget* target) {
  char* error = nullptr;
  std::unique_ptr<PQconninfoOption, ConnInfoFree> options(
      PQconninfoParse(config.ConnInfo().c_str(), &error));
  // libpq's message may quote the text, password included: not kept.
  if (error != nullptr) PQfreemem(error);
  if (!options) return false;
  *target = PgToolTarget{};
  target->env = vantor::platform::Command::defaultEnvironment();
  std::string password;
  for (PQconninfoOption* o = options.get(); o->keyword != nullptr; ++o) {
    // The parse lists every keyword libpq knows, and those the text leaves out have a null value.
    if (o->val == nullptr || *o->val == '\0') continue;
    const std::string_view keyword = o->keyword;
    if (keyword == kToolPasswordKey) {
      password = o->val;
    } else if (keyword == kToolDatabaseKey) {
      target->database = o->val;
    } else if (keyword == kToolHostKey || keyword == kToolPortKey || keyword == kToolUserKey) {
      target->connectionArgs.push_back(keyword == kToolHostKey   ? "--host"
                                       : keyword == kToolPortKey ? "--port"
                                                          : "--username");
      target->connectionArgs.push_back(o->val);
    } else if (o->envvar != nullptr) {
      // Other options travel through the variable libpq reads for them; one that has no variable
      // is dropped.
      target->env.push_back(std::string(o->envvar) + "=" + o->val);
    }
  }
  // The default stands in only when the text carries no password; if both are empty, no PGPASSWORD
  // entry is added.
  if (password.empty()) password = vantor::Settings::instance().get("db_default_password");
  if (!password.empty()) target->env.push_back("PGPASSWORD=" + password);
  return true;
}

std::string PG_ToolPath(const std::string& tool) {
  std::string folder = vantor::Settings::instance().get("pg_bin_dir");
  if (folder.empty()) folder = newestPgBinDir();
  if (folder.empty()) return tool;
  return (std::filesystem::path(folder) / tool).string();
}

// The connection arguments come before the caller's. The target's database is not added here, so a
// caller whose tool needs it must pass it in args.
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

// Trailing slashes are cut so that callers can append "/name": "/srv/backup//" becomes
// "/srv/backup", while a lone "/" stays.
std::string BKP_Folder() {
  std::string folder = vantor::Settings::instance().get("backup_dir");
  if (folder.empty()) folder = ZAVT::sPath::GetAllUsersDataPathZAV("backup");
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder;
}

std::string BKP_Archiver() { return vantor::Settings::instance().get("archiver", "7z"); }
