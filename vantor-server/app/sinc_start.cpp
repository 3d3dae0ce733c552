// Start of one client's server: SincStart on the main thread when the
// container adds the server, StartSincData at the end of the start-up
// sequence on the slot's worker.
#include <cstdio>

#include "hub-sdk/kordex_cmd.h"
#include "hub-sdk/kordex_media_commands.h"
#include "utils/data_reader.h"
#include "utils/owner_types.h"
#include "utils/sinc_codes.h"
#include "vantor-server/server/cadences.h"
#include "vantor-server/server/hub_link_status.h"
#include "vantor-server/server/vantor_server.h"
#include "zavt/log.h"
#include "zavt/system.h"
#include "zavt/zavt_vantor.h"

namespace {
constexpr const char* kStarting = "Sistema iniciando...";
}  // namespace

void cVantorServer::SincStart_01() {
  char name[32];
  std::snprintf(name, sizeof name, "Sinc:%d", config->ClientId());
  ZAVT::sSystem::SetThreadName(name);
  LOGI("...");

  kordex.WriteRecord(kStatusWaiting, "SincStart_01", 1563, kStarting);
  sinc.WriteRecord(kStatusWaiting, "SincStart_01", 1569, kStarting);
  startup.WriteRecord(kStatusWaiting, "SincStart_01", 1575, kStarting);
  hist.WriteRecord(kStatusWaiting, "SincStart_01", 1581, kStarting);
  info.WriteRecord(kStatusWaiting, "SincStart_01", 1587, kStarting);
  evtonline.WriteRecord(kStatusWaiting, "SincStart_01", 1593, kStarting);

  CheckDateTime();
}

void cVantorServer::SincStart() {
  LOGI("clienteid: %d", clientId);
  SincStart_01();

  sinc.WriteRecord(kStatusWaiting, "SincStart", 1717, "Iniciando [1520]");
  // The hub has only just been given its handle: "connected" is said only
  // once it has answered an exchange.
  const HubLinkStatus link = HubLinkStatusOf(config->HubHandle());
  const std::string date = StatusDateNow();
  kordex.Edit([&](StatusChannel::Map& m) {
    m["ret"] = link.ret;
    m["date"] = date;
    if (link.answered) m["last_connection_date"] = StatusDateNow();
    m["func"] = "SincStart";
    m["line"] = 1724;
    m["desc"] = link.desc;
  });

  LOGI("...");
  SincHistorico_Process_Master_UploadedData_Init();
  config->PrintInfo();
  CheckDatabaseName();

  // Users left half-sent by an earlier run go back to the send queue.
  ZAVT::DataReader reader("SincStart");
  reader.Connect(config->ConnInfo());
  reader.exec("update tblusuarios set sinc=" SINC_SQL(SINC_TO_SEND)
              " where (tipo=" OWNER_SQL(OWNER_PERSON) " or tipo=" OWNER_SQL(
                  OWNER_VISITOR) ") and (sinc=" SINC_SQL(SINC_IN_FLIGHT) ");");
  // Most often the database the name check could not open either: the
  // same road, told once.
  if (reader.HasError())
    outages.Failed(kStartupDatabaseRoad, reader.error.c_str(), vantor::log::Level::error);

  // A fresh controller for the hub address.
  if (cKORDEX_CMD* hub = config->HubHandle(); hub != nullptr)
    hub->initialize(config->HubAddress().c_str());

  tick.TimerCloseConn = vantor::cadence::kFirstConnectionCloseMs;
  syncPass.TimerSincData = vantor::cadence::kFirstSyncPassMs;
  tick.tcheckConn = 0;
  syncPass.errorRepeats = 0;
  eventRoad.TimerSincHistorico = vantor::cadence::kFirstHistoryPassMs;

  startupSteps.watchRetry.Start();
  tick.watchSincTick.Start();

  sinc.WriteRecord(kStatusWaiting, "SincStart", 1767, "Iniciando [1573]");
}

void cVantorServer::StartSincData() {
  LOGI("clienteid: %d", clientId);
  hist.WriteRecord(kStatusWaiting, "StartSincData", 1383, "Iniciando [1263]");
  sinc.WriteRecord(kStatusWaiting, "StartSincData", 1389, "Iniciando [1269]");

  tick.lastResyncMode = kNoResyncMode;
  syncPass.activityCount = 0;
  tick.legacyEventCount = 0;

  syncPass.sdkMedia = tpKORDEX_SDK_VANTOR_MEDIA{};
  KORDEX_SDK_MEDIA_DataAlloc(&syncPass.sdkMedia);
  KeepMediaBuffers();

  std::snprintf(syncPass.syncText, sizeof syncPass.syncText, "%s", "SINC. Inicializado");
  VANTORSERVER_Eventos_Init();
}
