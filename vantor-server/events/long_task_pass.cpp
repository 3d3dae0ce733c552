// The long-task pass of one server: the pull of the hub's stored event log,
// then the repair of recent events' user ids, one after the other on the
// caller's thread.
#include "vantor-server/server/vantor_server.h"
#include "zavt/log.h"

void cVantorServer::DoTasksLong(cBD* lender) {
  if (startupSteps.pendingOneTimeTasks != kPendingDone || running.resync == 1) return;
  LOGD("clienteid: %d", clientId);
  SincHistorico(lender);
  // Whatever the pull did: the repair works on what is stored.
  SincHistorico_Process_Check_InvalidData(lender);
}
