#pragma once
// The installation's settings: defaults, then the INI file, then the
// environment.
//
// The file is VANTOR_CONFIG or /etc/vantor-server/vantor-server.conf. Every
// key `name` can be overridden by the environment variable VANTOR_NAME
// (upper case, '-' and '.' become '_'). Section headers in the file only group
// keys for the reader: key names are unique across the file.
//
// Values named in secretKeys() (passwords, cipher keys) are never logged or
// printed; describe() masks them.
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace vantor {

// Built-in defaults that the code reading a setting also falls back on
// (before the settings are loaded, or for an empty or unreadable value),
// each written once: the table of defaults (settings.cpp) takes them from
// here too.
namespace defaults {
inline constexpr long kClientId = 1;
inline constexpr const char* kServerMode = "local";
inline constexpr bool kConsole = false;
inline constexpr bool kSetClock = false;
inline constexpr const char* kDataDir = "/var/lib/vantor-server";
inline constexpr const char* kLogDir = "/var/log/vantor-server";
inline constexpr const char* kLogLevel = "info";
inline constexpr const char* kTempDir = "/dev/shm";
inline constexpr const char* kPlatformRoot = "/";
inline constexpr long kStatusPort = 9094;
// Enough workers that a couple of hundred clients holding connections open
// while they (slowly, or never) send their request head leave workers free
// for everyone else; an idle worker costs a sleeping thread.
inline constexpr long kStatusThreads = 256;
inline constexpr long kStatusRequestTimeoutMs = 2000;
inline constexpr const char* kNtpServer = "pool.ntp.org";
inline constexpr long kNtpTimeoutMs = 3000;
inline constexpr long kHubEventPort = 1005;
inline constexpr long kDevicesServicePort = 9101;
inline constexpr const char* kDbAdminRole = "postgres";
inline constexpr long kDbAdminPort = 5400;
inline constexpr const char* kDbAdminSslMode = "require";
inline constexpr const char* kArchiver = "7z";
// Well above the backup of an installation with its photos, and a bound
// all the same.
inline constexpr long long kRestoreInflateMaxBytes = 64ll * 1024 * 1024 * 1024;
// Every statement pg_dump writes outside COPY data is small (a table, a
// function, an index; large-object data goes in pieces of 16 KiB): far above
// them, far below what the database takes (1 GiB), and what a restore holds
// of one statement at most.
inline constexpr long long kRestoreStatementMaxBytes = 16ll * 1024 * 1024;
}  // namespace defaults

class Settings {
 public:
  static Settings& instance();

  static constexpr const char* kDefaultPath = "/etc/vantor-server/vantor-server.conf";

  // The path the settings come from (VANTOR_CONFIG or the default).
  static std::string configPath();
  // The environment variable that overrides `key`.
  static std::string envName(const std::string& key);

  // Reads the file (a missing file at the default path is not an error, a
  // missing file named by VANTOR_CONFIG is) and the environment over the
  // built-in defaults. On failure returns false with a one-line reason: a
  // line that is no "key = value", or a key that is no setting of the
  // program (a misspelt key would otherwise leave its setting at the
  // default, unnoticed), each with the file and line. A key only earlier
  // builds read is passed over.
  bool load(std::string* error);
  // Reads the given file instead of configPath(); same rules.
  bool loadFile(const std::string& path, bool mustExist, std::string* error);

  std::optional<std::string> find(const std::string& key) const;
  std::string get(const std::string& key, const std::string& fallback = "") const;
  // The value as an integer; `fallback` when unset. A set value that is not
  // a whole number gives nullopt.
  std::optional<long> getInt(const std::string& key, long fallback) const;
  bool getBool(const std::string& key, bool fallback) const;
  // A comma-separated value as its items, each trimmed of blanks; empty
  // items are left out (an unset or empty value gives none).
  std::vector<std::string> getList(const std::string& key) const;

  // Where the value of `key` came from, for messages: "the environment
  // (VANTOR_X)", "<file>" or "the built-in default".
  std::string origin(const std::string& key) const;

  // Tests and the program itself may set a value directly.
  void set(const std::string& key, const std::string& value);
  void clear();

  static bool isSecret(const std::string& key);

  // The keys a settings file may hold, in name order; whether `key` is one.
  // The environment is not checked against them: other programs' VANTOR_*
  // variables may be there.
  static std::vector<std::string> knownKeys();
  static bool isKnown(const std::string& key);

 private:
  struct Entry {
    std::string value;
    std::string origin;
  };
  void applyDefaults();
  void applyEnvironment();

  mutable std::mutex mutex_;
  std::map<std::string, Entry> values_;  // guarded by mutex_
};

// Ends start-up because of a bad or missing setting: one line on stderr that
// names the key and where to set it, then exit code 78 (EX_CONFIG).
[[noreturn]] void exitOnBadSetting(const std::string& key, const std::string& problem);

constexpr int kExitConfig = 78;

}  // namespace vantor
