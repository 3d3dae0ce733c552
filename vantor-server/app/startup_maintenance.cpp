// The start-up maintenance of a server: the integrity steps that must have
// succeeded once before the client's hub is synchronised. Worker A runs it
// at the head of every start-up pass until it has; a failed step ends the
// pass, and the next pass starts again from the first step (the steps that
// are done once per server object answer 0 at once).
#include "vantor-server/server/vantor_server.h"
#include "zavt/log.h"

namespace {

constexpr const char* kMaintenanceFunc = "Maintenance_Init";
// Line of the closing status record (channel `task`).
constexpr int kMaintenanceLineDone = 2916;

struct MaintenanceStep {
  int line;  // of its status record; the bracketed number of its text
  const char* desc;
  int (cVantorServer::*run)();
  const char* failure;  // told on the start-up's road, at error
};

constexpr MaintenanceStep kMaintenanceSteps[] = {
    {2814, "Verificando integridade dos dados [2814]", &cVantorServer::SetarVersaoMinima,
     "Erro setando versão mínima"},
    {2828, "Verificando integridade dos dados [2828]", &cVantorServer::checkBuildVersion,
     "Erro checkBuildVersion"},
    {2842, "Verificando integridade dos dados [2842]",
     &cVantorServer::checkTable_DadosPreCadastrados, "Erro checkTable_DadosPreCadastrados"},
    {2904, "Verificando integridade dos dados [2904]", &cVantorServer::_CheckDuplicateIdAll,
     "Erro verificando itens duplicados"},
};

}  // namespace

int cVantorServer::Maintenance_Init() {
  if (startupSteps.pendingMaintenance.load() == kPendingDone) return 0;
  // The routine of every pass is at debug: a start-up that keeps failing
  // repeats it about once a second.
  LOGD("clienteid: %d", clientId);
  for (const MaintenanceStep& step : kMaintenanceSteps) {
    task.WriteRecord(kStatusWaiting, kMaintenanceFunc, step.line, step.desc);
    LOGD("clienteid: %d %s", clientId, step.desc);
    const int result = (this->*step.run)();
    if (result == 0) continue;
    // The task tables' start-up, next in the pass, waits on it.
    startupSteps.watchRetry.Start();
    outages.Failed(kStartupRoad, step.failure, vantor::log::Level::error);
    return result;
  }
  task.WriteRecord(kStatusWaiting, kMaintenanceFunc, kMaintenanceLineDone,
                   "Verificando integridade dos dados: Tudo ok");
  LOGI("clienteid: %d OK", clientId);
  startupSteps.pendingMaintenance = kPendingDone;
  return 0;
}
