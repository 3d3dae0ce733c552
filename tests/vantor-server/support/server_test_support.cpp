/*
 * Sets up the process-wide settings and time zone for server tests, makes SQL that forces table
 * creation to fail, and records what a server writes to its status channels. resetServerSettings
 * clears all settings, so it comes before any test-specific ones and before the server is built. A
 * StatusJournal collects writes through the server's observer for as long as it lives, and its
 * readers work on copies of that list.
 */
#include "vantor-server/support/server_test_support.h"

#include <spdlog/spdlog.h>

#include <cstdlib>
#include <ctime>

#include "support/free_port.h"
#include "support/test_support.h"
#include "vantor-server/server/log_setup.h"
#include "vantor-server/server/vantor_server.h"
#include "zavt/log.h"
#include "zavt/settings.h"

namespace vantor::test {

void resetServerSettings(const std::string& name, const std::string& conninfo) {
  auto& s = vantor::Settings::instance();
  // The settings object is shared by the whole process, so values from an earlier test would
  // otherwise carry over.
  s.clear();
  const std::string dir = freshDir("vantor-server-" + name);
  s.set("data_dir", dir + "/data");
  // The log is set up once per process: the first test of the process names
  // its folder.
  s.set("log_dir", dir + "/log");
  // The import's temporary files are named after the client and the
  // envelope: tests running side by side keep theirs apart.
  s.set("temp_dir", dir + "/tmp");
  // The repository's reference-data files: without them the start-up
  // maintenance fails on every pass.
  s.set("db_scripts_dir", sourceDir() + "/sql/reference");
  s.set("db_conninfo", conninfo);
  s.set("server_mode", "local");
  s.set("hub_address", "");
  // Keeps the server from setting the machine's clock.
  s.set("set_clock", "0");
  s.set("ntp_server", "127.0.0.1:" + std::to_string(unusedUdpPort()));
  s.set("ntp_timeout_ms", "300");
  s.set("time_service_host", "127.0.0.1:" + std::to_string(unusedTcpPort()));
  s.set("devices_service_port", std::to_string(unusedTcpPort()));
}

void setTimeZone(const char* tz) {
  setenv("TZ", tz, 1);
  tzset();
}

// Call it after resetServerSettings, which would point ntp_server back at a port where nothing
// answers. The allowed skew of 600 minutes is ten hours.
void useNetworkTimeForChecks(const std::string& ntpAddress) {
  auto& settings = Settings::instance();
  settings.set("ntp_server", ntpAddress);
  settings.set("ntp_timeout_ms", "5000");
  settings.set("event_date_check_max_skew_minutes", "600");
}

// nextval is not undone when the exception rolls the statement back, so the count survives each
// refusal: with `refusals` 2, attempts 1 and 2 fail and the third passes. The object names are
// fixed, so run this once per database.
std::string RefuseTableCreationSql(const std::string& table, int refusals) {
  return "DROP TABLE " + table +
         ";"
         "CREATE SEQUENCE recusas;"
         "CREATE FUNCTION recusa() RETURNS event_trigger LANGUAGE plpgsql AS $$ BEGIN "
         "IF current_query() LIKE '%" +
         table + "%' AND nextval('recusas') <= " + std::to_string(refusals) +
         " THEN RAISE EXCEPTION 'tabela recusada'; END IF; END $$;"
         "CREATE EVENT TRIGGER recusa ON ddl_command_start WHEN TAG IN ('CREATE TABLE')"
         " EXECUTE FUNCTION recusa();";
}


// StatusJournal ----------------------------------------------------------------

namespace {
// The pointer leads into the map and holds only while that entry exists.
const nlohmann::json* field(const StatusChannel::Map& m, const char* key) {
  auto it = m.find(key);
  return it == m.end() ? nullptr : &it->second;
}
}  // namespace

int StatusWrite::line() const {
  const auto* v = field(content, "line");
  return v != nullptr && v->is_number_integer() ? v->get<int>() : -1;
}
int StatusWrite::ret() const {
  const auto* v = field(content, "ret");
  return v != nullptr && v->is_number_integer() ? v->get<int>() : -1;
}
std::string StatusWrite::func() const {
  const auto* v = field(content, "func");
  return v != nullptr && v->is_string() ? v->get<std::string>() : "";
}
std::string StatusWrite::desc() const {
  const auto* v = field(content, "desc");
  return v != nullptr && v->is_string() ? v->get<std::string>() : "";
}

StatusJournal::StatusJournal(cVantorServer& server) : server_(server) {
  // The callback keeps a pointer to this journal, and the lock lets writes arrive from server
  // threads while a test reads.
  server_.SetStatusObserver([this](const std::string& channel, const StatusChannel::Map& m) {
    std::lock_guard lock(mutex_);
    writes_.push_back(StatusWrite{channel, m});
  });
}

// Detaches the callback before the list goes away; the server must therefore outlive the journal.
StatusJournal::~StatusJournal() { server_.SetStatusObserver(nullptr); }

std::vector<StatusWrite> StatusJournal::writes() const {
  std::lock_guard lock(mutex_);
  return writes_;
}

// Lines are compared per channel: task 10, sinc 5, task 10, task 12 gives task:10, sinc:5,
// task:12. Writes without a line are skipped and do not reset the comparison.
std::vector<std::string> StatusJournal::records() const {
  std::vector<std::string> out;
  std::map<std::string, int> lastLine;
  for (const auto& w : writes()) {
    const int line = w.line();
    if (line < 0) continue;
    auto it = lastLine.find(w.channel);
    if (it != lastLine.end() && it->second == line) continue;
    lastLine[w.channel] = line;
    out.push_back(w.channel + ":" + std::to_string(line));
  }
  return out;
}

}  // namespace vantor::test
