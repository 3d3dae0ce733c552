// Stand-ins for the schema steps of the log, media type, account item,
// parking ticket, bar-code and statistics tables, which are not built yet.
#include "vantor-server/not_built_yet.h"
#include "vantor-server/schema_steps.h"

int CheckTable_zavtlogs(cVantorServer*) {
  VANTOR_NOT_BUILT_YET("the schema step of the system log tables (CheckTable_zavtlogs)");
  return 0;
}

int CheckTables_tipos(cVantorServer*) {
  VANTOR_NOT_BUILT_YET("the schema step of the media type tables (CheckTables_tipos)");
  return 0;
}

int CheckTable_cpr(cVantorServer*) {
  VANTOR_NOT_BUILT_YET("the schema step of the account items table (CheckTable_cpr)");
  return 0;
}

int CheckTable_tblrotticket(cVantorServer*) {
  VANTOR_NOT_BUILT_YET("the schema step of the parking tickets table (CheckTable_tblrotticket)");
  return 0;
}

int CheckTable_barcode(cVantorServer*) {
  VANTOR_NOT_BUILT_YET("the schema step of the visitor bar-code sequence (CheckTable_barcode)");
  return 0;
}

int CheckTable_stats_tp(cVantorServer*) {
  VANTOR_NOT_BUILT_YET("the schema step of the statistics tables (CheckTable_stats_tp)");
  return 0;
}
