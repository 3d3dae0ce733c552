#include "zavt/settings.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "zavt/program_folder.h"

extern char** environ;

namespace vantor {
namespace {

// `relative` under the installation's share/vantor-server, beside the
// program's bin/ (/usr/share/vantor-server/... for a program in /usr/bin),
// where `cmake --install` puts the installation's data files.
std::string installedDataPath(const char* relative) {
  return (std::filesystem::path(u_AppPathBin()).parent_path() / "share/vantor-server" / relative)
      .lexically_normal()
      .string();
}

// Built-in defaults. Secrets that the program had built in keep their value
// here as a default so an installation can change them in the file.
const std::map<std::string, std::string>& builtInDefaults() {
  static const std::map<std::string, std::string> d = {
      {"client_id", std::to_string(defaults::kClientId)},
      // The installation group id the server announces to the event bus.
      {"group_id", ""},
      {"client_name", "Cliente"},
      {"server_mode", defaults::kServerMode},
      // The client's hub; "" until the installation names it.
      {"hub_address", ""},
      // CA certificates (PEM) that the hubs' HTTPS certificates must lead to;
      // "" trusts the system's CA store. Hubs are always verified.
      {"hub_ca_file", ""},
      // The clock check may set the system clock only when this is on.
      {"set_clock", defaults::kSetClock ? "1" : "0"},
      {"data_dir", defaults::kDataDir},
      // The database scripts folder: the reference-data files (one JSON
      // file per lookup table) that every start-up brings the tables in
      // line with. Where the installation puts them: share/ beside the
      // program's bin/ (/usr/share/... for a program in /usr/bin).
      {"db_scripts_dir", installedDataPath("sql")},
      // Where the process keeps its private folder of short-lived files
      // (".zavt-<uid>", mode 0700): the decoded contents of uploaded history.
      {"temp_dir", defaults::kTempDir},
      {"log_dir", defaults::kLogDir},
      // The root under which the platform layer finds the machine's device
      // nodes, /sys, /proc and the USB stick's mount point (tests: a fixture
      // tree).
      {"platform_root", defaults::kPlatformRoot},
      {"status_listen", "0.0.0.0"},
      {"status_port", std::to_string(defaults::kStatusPort)},
      // Worker threads of the status routes, and the time (ms) a client has
      // to send a whole request head before its connection is closed.
      {"status_threads", std::to_string(defaults::kStatusThreads)},
      {"status_request_timeout_ms",
       std::to_string(defaults::kStatusRequestTimeoutMs)},
      {"console", defaults::kConsole ? "1" : "0"},
      // The least severity written to the log: verbose, debug, info,
      // warning or error.
      {"log_level", defaults::kLogLevel},
      // Executable names (comma-separated) of the suite's companion programs
      // that a platform restart ends along with the server.
      {"restart_companions", ""},
      // The suite's report program: its folder, its executable file name
      // (run once per pending report job) and the executable names
      // (comma-separated) of the report programs ended when the workers
      // start. Empty: no job is launched and nothing is ended.
      {"program_dir", ""},
      {"report_program", ""},
      {"report_programs_kill", ""},
      {"ntp_server", defaults::kNtpServer},
      {"ntp_timeout_ms", std::to_string(defaults::kNtpTimeoutMs)},
      // The cloud time service the clock check asks when network time fails
      // (host[:port]; empty: none is asked), and the CA file its certificate
      // must lead to ("" = the system's CA store).
      {"time_service_host", ""},
      {"time_service_ca_file", ""},
      // Port of the hubs' event channel (on the hub's host).
      {"hub_event_port", std::to_string(defaults::kHubEventPort)},
      // Port of the local devices service (on 127.0.0.1).
      {"devices_service_port", std::to_string(defaults::kDevicesServicePort)},
      // The administrator connection of the database-name check, which may
      // rename the default database; its port and SSL mode also serve the
      // check's probe of the default database.
      {"db_admin_role", defaults::kDbAdminRole},
      {"db_admin_password", "qarv5860"},
      {"db_admin_port", std::to_string(defaults::kDbAdminPort)},
      {"db_admin_sslmode", defaults::kDbAdminSslMode},
      // The text cipher's key (u_string::EnCrypt) and the login that a valid
      // temporary web key ("skey") grants.
      {"cipher_key", "zavorum-vantor-text-cipher"},
      {"temporary_key_login", "wuyi-qy-hezw"},
      // PEM certificate of the web server when it runs with TLS.
      {"web_tls_certificate", ""},
      // The password the administrator login "admin" gets when a login check
      // creates it in a database that has none.
      {"admin_default_password", "qovel"},
      // Image sent in place of a missing or broken photo, beside the other
      // installed data files.
      {"no_photo_image", installedDataPath("nophoto.png")},
      // Database password used when a caller names none, and the TLS of the
      // database connections: db_sslmode (empty: as each caller asks, else a
      // libpq sslmode such as verify-full) and the CA file that verifies the
      // server.
      {"db_default_password", "qarv5860"},
      {"db_sslmode", ""},
      {"db_sslrootcert", ""},
      // Keys of the credential decoders, in hex: the rolling-code remotes'
      // manufacturer key (16 digits) and the bar codes' Skip32 key (20
      // digits). Empty: not set, and those credentials are not read.
      // The maintenance jobs: the folder of the PostgreSQL client programs
      // (empty: the newest /usr/lib/postgresql/*/bin), the 7-Zip archiver
      // ("7z" or "7zr", looked up in PATH, or a path), the folder of the
      // database backups (empty: "backup" under data_dir), the data folder
      // of the installation's database cluster (empty: unknown, and the jobs
      // that would archive or reset it refuse), and the password the
      // administrator login "admin" gets when the system check re-creates it.
      {"pg_bin_dir", ""},
      {"archiver", defaults::kArchiver},
      {"backup_dir", ""},
      {"db_data_dir", ""},
      {"admin_recovery_password", "qovel"},
      // How far a gzip or 7-Zip backup given to the restore may grow when
      // unpacked (bytes); one that would grow further is refused.
      {"restore_inflate_max_bytes", std::to_string(defaults::kRestoreInflateMaxBytes)},
      // The largest statement (outside COPY data) a plain file given to the
      // restore may hold (bytes); a file with a larger one is refused.
      {"restore_statement_max_bytes", std::to_string(defaults::kRestoreStatementMaxBytes)},
      {"keeloq_manufacturer_key", ""},
      {"midia_barcode_key", ""},
  };
  return d;
}

// The keys a settings file may hold besides those with a default above:
// those whose absence the code that reads them handles itself.
const char* const kKeysWithoutDefault[] = {
    "db_conninfo",
    "db_conninfo_report",
    "debug",
    "event_date_check_max_skew_minutes",
    "history_download_max_bytes",
    "history_inflate_max_bytes",
    "history_inflate_max_ratio",
    "history_max_events_per_file",
    "hub_dbconn_key",
    "remote_code_key_1",
    "remote_code_key_2",
    "remote_code_mask_key",
    "webapp_photo_dir",
};

// Keys earlier builds read and this one does not. A file written for such a
// build still loads: the key is passed over (its value is not kept), where
// an unknown key would stop the start-up.
const char* const kRetiredKeys[] = {
    // The key of the signed task rows; the runner now tells the server's own
    // tasks by their command.
    "task_signing_key",
};

bool isRetired(const std::string& key) {
  return std::find(std::begin(kRetiredKeys), std::end(kRetiredKeys), key) !=
         std::end(kRetiredKeys);
}

// Edits (insertions, deletions, substitutions, swaps of neighbours) that
// turn `a` into `b`, for the suggestion that follows an unknown key.
size_t editDistance(const std::string& a, const std::string& b) {
  std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
  for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    for (size_t j = 1; j <= b.size(); ++j) {
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1,
                          d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  }
  return d[a.size()][b.size()];
}

// "unknown setting 'x'", with the known key it most likely meant.
std::string unknownKeyText(const std::string& key) {
  std::string best;
  size_t bestDistance = 3;  // further than two edits is no likely slip
  for (const std::string& known : Settings::knownKeys()) {
    const size_t distance = editDistance(key, known);
    if (distance < bestDistance) {
      bestDistance = distance;
      best = known;
    }
  }
  std::string text = "unknown setting '" + key + "'";
  if (!best.empty()) text += " (did you mean '" + best + "'?)";
  return text;
}

std::string trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return s.substr(b, e - b);
}

std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

Settings& Settings::instance() {
  static Settings s;
  return s;
}

std::string Settings::configPath() {
  const char* p = std::getenv("VANTOR_CONFIG");
  return (p != nullptr && *p != '\0') ? std::string(p) : std::string(kDefaultPath);
}

std::string Settings::envName(const std::string& key) {
  std::string name = "VANTOR_";
  for (char c : key) {
    if (c == '-' || c == '.') c = '_';
    name += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  return name;
}

std::vector<std::string> Settings::knownKeys() {
  std::vector<std::string> keys;
  for (const auto& [key, value] : builtInDefaults()) keys.push_back(key);
  keys.insert(keys.end(), std::begin(kKeysWithoutDefault), std::end(kKeysWithoutDefault));
  std::sort(keys.begin(), keys.end());
  return keys;
}

bool Settings::isKnown(const std::string& key) {
  const std::string k = lower(key);
  return builtInDefaults().count(k) != 0 ||
         std::find(std::begin(kKeysWithoutDefault), std::end(kKeysWithoutDefault), k) !=
             std::end(kKeysWithoutDefault);
}

bool Settings::isSecret(const std::string& key) {
  const std::string k = lower(key);
  return k.find("password") != std::string::npos || k.find("secret") != std::string::npos ||
         k.find("_key") != std::string::npos || k.find("conninfo") != std::string::npos;
}

void Settings::applyDefaults() {
  for (const auto& [k, v] : builtInDefaults()) values_[k] = Entry{v, "the built-in default"};
}

void Settings::applyEnvironment() {
  // Every key known so far, plus any VANTOR_* variable of the environment,
  // so keys that only later code asks for can still come from it.
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    std::string entry(*e);
    if (entry.rfind("VANTOR_", 0) != 0) continue;
    auto eq = entry.find('=');
    if (eq == std::string::npos) continue;
    std::string name = entry.substr(0, eq);
    if (name == "VANTOR_CONFIG" || name.rfind("VANTOR_TEST_", 0) == 0) continue;
    std::string key = lower(name.substr(7));
    values_[key] = Entry{entry.substr(eq + 1), "the environment (" + name + ")"};
  }
}

bool Settings::load(std::string* error) {
  const char* named = std::getenv("VANTOR_CONFIG");
  return loadFile(configPath(), named != nullptr && *named != '\0', error);
}

bool Settings::loadFile(const std::string& path, bool mustExist, std::string* error) {
  std::lock_guard lock(mutex_);
  values_.clear();
  applyDefaults();
  std::ifstream in(path);
  if (!in) {
    if (mustExist) {
      if (error) *error = "cannot read the settings file " + path + " (named by VANTOR_CONFIG)";
      return false;
    }
  } else {
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
      ++number;
      std::string t = trim(line);
      if (t.empty() || t[0] == '#' || t[0] == ';' || t[0] == '[') continue;
      auto eq = t.find('=');
      if (eq == std::string::npos) {
        if (error) *error = path + ":" + std::to_string(number) + ": expected key = value";
        return false;
      }
      std::string key = lower(trim(t.substr(0, eq)));
      if (isRetired(key)) continue;
      if (!isKnown(key)) {
        if (error) *error = path + ":" + std::to_string(number) + ": " + unknownKeyText(key);
        return false;
      }
      std::string value = trim(t.substr(eq + 1));
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
        value = value.substr(1, value.size() - 2);
      values_[key] = Entry{value, path};
    }
  }
  applyEnvironment();
  return true;
}

std::optional<std::string> Settings::find(const std::string& key) const {
  std::lock_guard lock(mutex_);
  auto it = values_.find(lower(key));
  if (it == values_.end()) return std::nullopt;
  return it->second.value;
}

std::string Settings::get(const std::string& key, const std::string& fallback) const {
  auto v = find(key);
  return v ? *v : fallback;
}

std::optional<long> Settings::getInt(const std::string& key, long fallback) const {
  auto v = find(key);
  if (!v || v->empty()) return fallback;
  char* end = nullptr;
  long n = std::strtol(v->c_str(), &end, 10);
  if (end == v->c_str() || *end != '\0') return std::nullopt;
  return n;
}

bool Settings::getBool(const std::string& key, bool fallback) const {
  auto v = find(key);
  if (!v || v->empty()) return fallback;
  std::string s = lower(*v);
  return s == "1" || s == "true" || s == "yes" || s == "on";
}

std::vector<std::string> Settings::getList(const std::string& key) const {
  const std::string text = get(key, "");
  std::vector<std::string> items;
  size_t at = 0;
  while (at <= text.size()) {
    size_t end = text.find(',', at);
    if (end == std::string::npos) end = text.size();
    std::string item = text.substr(at, end - at);
    while (!item.empty() && item.front() == ' ') item.erase(0, 1);
    while (!item.empty() && item.back() == ' ') item.pop_back();
    if (!item.empty()) items.push_back(item);
    at = end + 1;
  }
  return items;
}

std::string Settings::origin(const std::string& key) const {
  std::lock_guard lock(mutex_);
  auto it = values_.find(lower(key));
  return it == values_.end() ? std::string("nowhere") : it->second.origin;
}

void Settings::set(const std::string& key, const std::string& value) {
  std::lock_guard lock(mutex_);
  values_[lower(key)] = Entry{value, "the program"};
}

void Settings::clear() {
  std::lock_guard lock(mutex_);
  values_.clear();
  applyDefaults();
}

void exitOnBadSetting(const std::string& key, const std::string& problem) {
  std::fprintf(stderr,
               "vantor-server: setting '%s' %s: set it in %s or in the environment variable %s\n",
               key.c_str(), problem.c_str(), Settings::configPath().c_str(),
               Settings::envName(key).c_str());
  std::fflush(stderr);
  std::_Exit(kExitConfig);
}

}  // namespace vantor
