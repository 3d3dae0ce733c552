// Stand-in for the schema step of the task tables, which is not built yet.
#include "vantor-server/not_built_yet.h"
#include "vantor-server/vantor_server.h"

int cVantorServer::DB_TASKS_CheckTable() {
  VANTOR_NOT_BUILT_YET("the schema step of the task tables (DB_TASKS_CheckTable)");
  return 0;
}
