// The synchronisation tick of a started server, run by worker B of its slot
// on every pass: marks the hub channel, looks for resynchronisation requests
// every 15 seconds and runs the data step.
#include <string>

#include "utils/cBD.h"
#include "vantor-server/server/hub_link_status.h"
#include "vantor-server/server/periodic_jobs.h"
#include "vantor-server/server/vantor_server.h"
#include "vantor-server/sync/sinc_data.h"
#include "zavt/log.h"
#include "zavt/zavt_vantor.h"

namespace {
constexpr const char* kFunc = "tkSincBdCommand";

using vantor::schedule::Job;
using vantor::schedule::Pace;
using vantor::schedule::Thread;

// Resynchronisation requests are looked for this often.
constexpr int kResyncCheckMs =
    vantor::schedule::CadenceOf(Job::kResyncRequests, Thread::kSyncWorker, Pace::kTimer,
                                "tkSincBdCommand_CheckResinc")
        .periodMs;
}  // namespace

int cVantorServer::tkSincBdCommand() {
  if (startupSteps.pendingStartup.load() != 0) {
    LOGD("Pulando: Startupe nao inicializadas");
    sinc.WriteRecord(kStatusWaiting, kFunc, 1117, "Aguardando inicialização [1114]");
    return 0;
  }
  if (RunOneTimeStartupTasks() != 0) {
    LOGD("Pulando: tarefas nao inicializadas");
    sinc.WriteRecord(kStatusWaiting, kFunc, 1129, "Aguardando inicialização [1126]");
    return 0;
  }
  if (integrity.duplicateCheckRunning.load() != 0) {
    LOGD("Pulando sinc pois está verificando midias duplicadas");
    sinc.WriteRecord(kStatusWaiting, kFunc, 1145, "Aguardando checagem de duplicados [1142]");
    return 0;
  }

  tick.watchSincTick.Start();
  // The tick, its pass and their steps use the worker's kept connection,
  // checked here once per tick.
  cBD db(config->ConnInfo().c_str(), kFunc);
  db.BorrowConnection(KeptConnection(syncPass.syncConnection, kFunc, true));

  // The channel says "connected" only for a hub that has answered: it is
  // marked again on every tick while it says anything else, and as soon as
  // the hub's last exchange went unanswered while it said "connected". While
  // it holds 37 for a hub that answers, the date of the last change stays.
  const HubLinkStatus link = HubLinkStatusOf(config->HubHandle());
  if (kordex.Get("ret") != static_cast<int>(kStatusHubConnected) || link.failed) {
    const std::string now = StatusDateNow();
    kordex.Edit([&](StatusChannel::Map& m) {
      m["ret"] = link.ret;
      m["date"] = now;
      if (link.answered) m["last_connection_date"] = now;
      m["func"] = kFunc;
      m["line"] = 1166;
      m["desc"] = link.desc;
    });
  }

  sinc.WriteRecord(kStatusWaiting, kFunc, 1173, "Verificando dados a sincronizar");

  if (tick.tcheckConn.Stopped()) {
    // Each failed check has already paused; a database that does not answer
    // holds the tick here.
    while (tkSincBdCommand_CheckResinc() != 0) {
    }
    tick.tcheckConn = kResyncCheckMs;
  }

  const int r = SincBdData(this, &db);
  LOGD("clienteid: %d", clientId);
  // Whichever road of the server last spoke to the hub (this tick's pass, a
  // task), its outage is told once, and its end.
  static_assert(vantor::schedule::RunsAs(Job::kHubRoad, Thread::kSyncWorker, Pace::kEveryPass,
                                         "ReportHubLink"));
  ReportHubLink(*this);

  tick.watchSincTick.Start();
  if (r != 0) {
    // The data step told the operator why, once per outage.
    LOGD("clienteid: %d SincBdData error", clientId);
    return r;
  }
  LOGD("clienteid: %d END", clientId);
  return 0;
}
