// Stand-ins for the one-time start-up tasks and the task and report workers,
// which are not built yet; the task runner replaces this file. Until then
// each answers as its finished work would.
#include "vantor-server/server/not_built_yet.h"
#include "vantor-server/server/vantor_server.h"
#include "vantor-server/server/vantor_server_multi.h"

// Its success leaves the tasks done, so the workers move on to the history
// tick and the task runner.
int cVantorServer::DoTasks_OneTime_WhenStartup() {
  VANTOR_NOT_BUILT_YET("the one-time start-up tasks");
  pendingOneTimeTasks = kPendingDone;
  return 0;
}

void cVantorServerMulti::DB_TASKS_Init_MultiServer() {
  VANTOR_NOT_BUILT_YET("the task and report workers");
}
