#include "zavt/zavt_vantor.h"

#include <libpq-fe.h>

#include <algorithm>
#include <cstdio>
#include <memory>

#include "zavt/log.h"
#include "zavt/settings.h"
#include "zavt/switches.h"
#include "zavt/timer_service.h"
#include "zavt/u_string.h"

namespace {

constexpr const char* kServerModes[] = {"local", "nuvem1", "nuvem2"};

struct ConnInfoParts {
  std::string host;
  std::string dbname;
};

// Host and database name of a libpq connection text (key/value or URI form).
// False when libpq cannot read it. libpq's own message is not kept: it may
// quote part of the text, password included.
bool parseConnInfo(const std::string& text, ConnInfoParts* parts) {
  char* error = nullptr;
  PQconninfoOption* options = PQconninfoParse(text.c_str(), &error);
  if (error != nullptr) PQfreemem(error);
  if (options == nullptr) return false;
  for (PQconninfoOption* o = options; o->keyword != nullptr; ++o) {
    if (o->val == nullptr) continue;
    if (std::string(o->keyword) == "host") parts->host = o->val;
    if (std::string(o->keyword) == "dbname") parts->dbname = o->val;
  }
  PQconninfoFree(options);
  // What the text leaves out, libpq takes from its environment (PGHOST,
  // PGDATABASE) when it connects; report the same.
  if (parts->host.empty() || parts->dbname.empty()) {
    if (PQconninfoOption* defaults = PQconndefaults()) {
      for (PQconninfoOption* o = defaults; o->keyword != nullptr; ++o) {
        if (o->val == nullptr) continue;
        if (parts->host.empty() && std::string(o->keyword) == "host") parts->host = o->val;
        if (parts->dbname.empty() && std::string(o->keyword) == "dbname") parts->dbname = o->val;
      }
      PQconninfoFree(defaults);
    }
  }
  return true;
}

bool isBoolText(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  for (const char* t : {"", "0", "1", "true", "false", "yes", "no", "on", "off"})
    if (s == t) return true;
  return false;
}

}  // namespace

bool ZAVT_VANTOR_CheckSettings(std::string* key, std::string* problem) {
  auto& settings = vantor::Settings::instance();
  auto fail = [&](const char* k, const char* p) {
    if (key != nullptr) *key = k;
    if (problem != nullptr) *problem = p;
    return false;
  };
  auto id = settings.getInt("client_id", vantor::defaults::kClientId);
  if (!id || *id <= 0 || *id > 0x7fffffff)
    return fail("client_id", "must be a positive whole number");
  const std::string conninfo = settings.get("db_conninfo");
  ConnInfoParts parts;
  if (conninfo.empty()) return fail("db_conninfo", "is missing");
  if (!parseConnInfo(conninfo, &parts))
    return fail("db_conninfo", "is not a valid PostgreSQL connection text");
  const std::string report = settings.get("db_conninfo_report");
  if (!report.empty() && !parseConnInfo(report, &parts))
    return fail("db_conninfo_report", "is not a valid PostgreSQL connection text");
  const std::string mode = settings.get("server_mode", vantor::defaults::kServerMode);
  if (std::none_of(std::begin(kServerModes), std::end(kServerModes),
                   [&](const char* m) { return mode == m; }))
    return fail("server_mode", "must be local, nuvem1 or nuvem2");
  const auto eventPort = settings.getInt("hub_event_port", vantor::defaults::kHubEventPort);
  if (!eventPort || *eventPort < 1 || *eventPort > 65535)
    return fail("hub_event_port", "must be a port number from 1 to 65535");
  if (!isBoolText(settings.get("set_clock")))
    return fail("set_clock", "must be 0 or 1 (or true/false, yes/no, on/off)");
  return true;
}

int ZAVT_VANTOR_Init(const char* name) {
  std::string key, problem;
  if (!ZAVT_VANTOR_CheckSettings(&key, &problem)) vantor::exitOnBadSetting(key, problem);
  // Nothing else starts the countdown of the library's timers; without it
  // the hub time-outs and the synchronisation timers would never run out.
  if (!HAL_Timer_StartTick()) {
    LOGE("%s: the timer tick did not start", name != nullptr ? name : "");
    return 1;
  }
  LOGI("%s: client library ready", name != nullptr ? name : "");
  return 0;
}

namespace ZAVT {

zavt_vantor::zavt_vantor(int clientId, bool load) : clientId_(clientId) {
  if (!load) return;
  auto& settings = vantor::Settings::instance();
  // The names are kept as UTF-8 for the log and the configuration JSON even
  // when the file wrote them in Latin-1; the connection texts stay as written
  // (libpq sends a database name's bytes as they are).
  clientName_ = AsUtf8(settings.get("client_name"));
  connInfo_ = settings.get("db_conninfo");
  connInfoReport_ = settings.get("db_conninfo_report");
  if (connInfoReport_.empty()) connInfoReport_ = connInfo_;
  ConnInfoParts main, report;
  if (parseConnInfo(connInfo_, &main)) {
    databaseHost_ = AsUtf8(main.host);
    databaseName_ = AsUtf8(main.dbname);
  }
  if (parseConnInfo(connInfoReport_, &report)) {
    reportHost_ = AsUtf8(report.host);
    reportDatabaseName_ = AsUtf8(report.dbname);
  }
  hubAddress_ = AsUtf8(settings.get("hub_address"));
  serverMode_ = settings.get("server_mode", vantor::defaults::kServerMode);
  setClock_ = settings.getBool("set_clock", vantor::defaults::kSetClock);
}

std::string zavt_vantor::HubAddress() const {
  std::lock_guard lock(mutex_);
  return hubAddress_;
}

void zavt_vantor::SetHubAddress(const std::string& address) {
  std::lock_guard lock(mutex_);
  hubAddress_ = address;
}

nlohmann::json zavt_vantor::Sysconfig_GetJson() const {
  return {
      {"clienteid", clientId_},
      {"nome", clientName_},
      {"server_mode", serverMode_},
      {"db_host", databaseHost_},
      {"db_name", databaseName_},
      {"db_report_host", reportHost_},
      {"db_report_name", reportDatabaseName_},
      {"hub_address", HubAddress()},
      {"set_clock", setClock_},
  };
}

void zavt_vantor::PrintInfo(vantor::log::Level level) const {
  const std::string text = Sysconfig_GetJson().dump();
  VANTOR_LOG_(level, "clienteid: %d config: %s", clientId_, text.c_str());
  if (ZAVTS4I.word[ZAVTS4I_DEBUG].load() != 0) {
    std::printf("\nclienteid: %d config: %s\n", clientId_, text.c_str());
    std::fflush(stdout);
  }
}

}  // namespace ZAVT
