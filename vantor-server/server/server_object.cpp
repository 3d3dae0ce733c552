// Construction of the per-client server object, its folders and the pause
// its steps take after a failure.
#include <cstring>
#include <mutex>
#include <vector>

#include "hub-sdk/kordex_sdk.h"
#include "platform/debug_printer.h"
#include "utils/cBD.h"
#include "vantor-server/server/cadences.h"
#include "vantor-server/server/devices_service.h"
#include "vantor-server/server/event_road_report.h"
#include "vantor-server/server/history_download.h"
#include "vantor-server/server/hub_link_status.h"
#include "vantor-server/server/log_setup.h"
#include "vantor-server/server/retry_backoff.h"
#include "vantor-server/server/start_pacer.h"
#include "vantor-server/server/vantor_server.h"
#include "zavt/log.h"
#include "zavt/settings.h"
#include "zavt/system.h"
#include "zavt/u_thread.h"
#include "zavt/zavt_vantor.h"

namespace {

// The configuration objects and hub handles that server objects create live
// until the process ends: the hub's event threads and the one event channel
// of the process may still reach them after a console job has destroyed the
// server object that made them.
std::mutex g_keptLock;
std::vector<ZAVT::zavt_vantor*>& keptConfigs() {
  static auto* kept = new std::vector<ZAVT::zavt_vantor*>;
  return *kept;
}
std::vector<cKORDEX_CMD*>& keptHubs() {
  static auto* kept = new std::vector<cKORDEX_CMD*>;
  return *kept;
}
std::vector<void*>& keptBuffers() {
  static auto* kept = new std::vector<void*>;
  return *kept;
}

void keep(ZAVT::zavt_vantor* config, cKORDEX_CMD* hub) {
  std::lock_guard lock(g_keptLock);
  if (config != nullptr) keptConfigs().push_back(config);
  if (hub != nullptr) keptHubs().push_back(hub);
}

}  // namespace

void cVantorServer::KeepMediaBuffers() {
  std::lock_guard lock(g_keptLock);
  for (void* p :
       {static_cast<void*>(syncPass.sdkMedia.data), static_cast<void*>(syncPass.sdkMedia.groups),
        static_cast<void*>(syncPass.sdkMedia.desc)})
    if (p != nullptr) keptBuffers().push_back(p);
}

cVantorServer::cVantorServer(int id) : clientId(id) {
  // The flags and counters start at their declared values.

  // The first server object of the process names the log file.
  _log_init_once(clientId);

  // "Never" for the location count: the first rebuild always runs.
  std::memset(&eventRoad.localCountDate, 0, sizeof eventRoad.localCountDate);
  eventRoad.localCountDate.day = 255;
  std::memset(taskRunner.activityText, 0, sizeof taskRunner.activityText);
  std::memset(syncPass.syncText, 0, sizeof syncPass.syncText);

  DEBUG_Printf(DEBUG_HEADER_FMT, DEBUG_PrintAppExecFileName(), "cVantorServer", 1096);
  DEBUG_Printf("...");

  syncPass.TimerSincData.Initialize(4, "TimerSincData");
  eventRoad.TimerSincHistorico.Initialize(4, "TimerSincHistorico");
  tick.TimerCloseConn.Initialize(4, "TimerCloseConn");
  tick.tcheckConn.Initialize(4, "tcheckConn");

  // The client's configuration and folders.
  config = new ZAVT::zavt_vantor(clientId, true);
  keep(config, nullptr);
  Paths_Init();

  // The hub's address: from the configuration, or in mode nuvem2 from the
  // local devices service.
  std::string hubAddress = config->HubAddress();
  if (config->ServerMode() == "nuvem2") LookUpHubAddress(&hubAddress);
  config->SetHubAddress(hubAddress);

  LOGI("clienteid: %d kordexip: %s", clientId, hubAddress.c_str());

  // The hub handle every SDK command of this client goes through; its event
  // port comes from the settings.
  const long eventPort =
      vantor::Settings::instance().getInt("hub_event_port", vantor::defaults::kHubEventPort)
          .value_or(vantor::defaults::kHubEventPort);
  options_kordex_sdk.port_event.store(
      eventPort > 0 && eventPort <= 65535 ? static_cast<int>(eventPort) : 0);
  auto* hub = new cKORDEX_CMD(config->ClientId(), hubAddress.c_str());
  keep(nullptr, hub);
  config->SetHubHandle(hub);
  KORDEX_SDK_StartUpArgs(config->ClientId(), hub, hubAddress.c_str(), 1003, 1005, 1006);

  // The record the Info route serves.
  info.Edit([&](StatusChannel::Map& m) {
    m["cliente"] = {{"id", config->ClientId()}, {"nome", config->ClientName()}};
    m["config"] = config->Sysconfig_GetJson();
    m["startuptime"] = StatusDateNow();
  });

  task.WriteRecord(kStatusWaiting, "cVantorServer", 1148, "Iniciando");
}

cVantorServer::~cVantorServer() { EndLiveEvents(); }

void cVantorServer::LookUpHubAddress(std::string* hubAddress) {
  DevicesService_HubAddress(clientId, hubAddress);
}

u_string cVantorServer::Path_Uploaded() {
  u_string p;
  p.printf("%s/%d", ZAVT::sPath::GetAllUsersDataPathZAV("vantor-server/uploaded").c_str(),
           config->ClientId());
  return p;
}

u_string cVantorServer::Path_UploadedProcessed() {
  u_string p;
  p.printf("%s/%d", ZAVT::sPath::GetAllUsersDataPathZAV("vantor-server/uploadedp").c_str(),
           config->ClientId());
  return p;
}

u_string cVantorServer::Path_UploadedRejected() {
  u_string p;
  p.printf("%s/%d", ZAVT::sPath::GetAllUsersDataPathZAV("vantor-server/rejected").c_str(),
           config->ClientId());
  return p;
}

void cVantorServer::Paths_Init() {
  const u_string uploaded = Path_Uploaded();
  LOGI("Path: %s", uploaded.c_str());
  ZAVT::sDirectory::CreateDirectory(uploaded, true);
  const u_string processed = Path_UploadedProcessed();
  LOGI("Path: %s", processed.c_str());
  ZAVT::sDirectory::CreateDirectory(processed, true);
}

void cVantorServer::RetryPause() { ZAVT::sThread::Sleep(vantor::cadence::kRetryPauseMs); }

void cVantorServer::SetStatusObserver(StatusChannel::Observer observer) {
  std::lock_guard lock(statusLock);
  statusObserver = std::move(observer);
}

void cVantorServer::WriteKordexLinkState(const std::string& desc) {
  const HubLinkStatus link = HubLinkStatusOf(config != nullptr ? config->HubHandle() : nullptr);
  const std::string now = StatusDateNow();
  kordex.Edit([&](StatusChannel::Map& m) {
    if (link.answered) m["last_connection_date"] = now;
    m["desc"] = desc;
    m["ret"] = link.ret;
  });
}
