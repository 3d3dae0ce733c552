// Stand-ins for the schema steps of the device, location, message, fleet,
// report, access group, package, master counter and video object tables,
// which are not built yet.
#include "vantor-server/not_built_yet.h"
#include "vantor-server/schema_steps.h"
#include "vantor-server/vantor_server.h"

// The server pointer is unnamed because the body does not use it; no table is probed or created
// through it.
int check_devices(cVantorServer*) {
  VANTOR_NOT_BUILT_YET("the schema step of the device and location tables (check_devices)");
  // Zero is the chain's success value, so a caller testing the result goes on to the next step.
  return 0;
}

int check_devices_updates(cVantorServer*) {
  VANTOR_NOT_BUILT_YET(
      "the schema step of the later device table columns (check_devices_updates)");
  // This zero does not show that the later device columns exist; code reading them cannot rely on
  // it.
  return 0;
}

int checkTable_tblmessages(cVantorServer*) {
  VANTOR_NOT_BUILT_YET("the schema step of the messages table (checkTable_tblmessages)");
  return 0;
}

int checkTable_Frota(cVantorServer*) {
  VANTOR_NOT_BUILT_YET("the schema step of the fleet tables (checkTable_Frota)");
  return 0;
}

int checkTable_reportTask(cVantorServer*) {
  VANTOR_NOT_BUILT_YET("the schema step of the report task table (checkTable_reportTask)");
  return 0;
}

int checkTable_tblgrupos(cVantorServer*) {
  VANTOR_NOT_BUILT_YET("the schema step of the access groups table (checkTable_tblgrupos)");
  return 0;
}

// A member of the server, unlike the free steps around it, so it takes no server pointer.
int cVantorServer::CheckTable_Encomenda() {
  VANTOR_NOT_BUILT_YET("the schema step of the packages table (CheckTable_Encomenda)");
  return 0;
}

int master_pgbd_check_table_counters(cVantorServer*) {
  VANTOR_NOT_BUILT_YET(
      "the schema step of the master counters table (master_pgbd_check_table_counters)");
  // Any other value would report a failure whose record and pause the step had already handled.
  return 0;
}

int cVantorServer::CheckTable_VideoObj() {
  VANTOR_NOT_BUILT_YET("the schema step of the video objects table (CheckTable_VideoObj)");
  return 0;
}
