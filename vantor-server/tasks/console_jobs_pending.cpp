// Stand-ins for the maintenance jobs of the console option table that later
// work brings: backup and restore, table check and repair, the full
// database check and the exports. Each says once that it is not built yet
// and fails (1), as a job that did nothing must.
#include "vantor-server/server/not_built_yet.h"
#include "vantor-server/tasks/console_jobs.h"

int VANTOR_FingerPrints(int, char**) {
  VANTOR_NOT_BUILT_YET("the fingerprint export (-export-fingerprints)");
  return 1;
}

int VANTOR_Export_Photos(int, char**) {
  VANTOR_NOT_BUILT_YET("the photo export (-export-photos)");
  return 1;
}

int VANTOR_CheckDBFull(int, char**) {
  VANTOR_NOT_BUILT_YET("the full database check (-check-database-full)");
  return 1;
}

int VANTOR_CMD_RestaurarBackup(int, char**) {
  VANTOR_NOT_BUILT_YET("the backup restore (-restaurar-backup)");
  return 1;
}

int VANTOR_CMD_CriarBackup(int, char**) {
  VANTOR_NOT_BUILT_YET("the backup (-backup)");
  return 1;
}

int VANTOR_CheckTableProblem(int, char**) {
  VANTOR_NOT_BUILT_YET("the table check and repair (-check-table-problem)");
  return 1;
}

int VANTOR_ReinstallBdService(int, char**) {
  VANTOR_NOT_BUILT_YET("the database service reinstallation (-reinstall-bd-service)");
  return 1;
}

int ExportCsv(int, char**) {
  VANTOR_NOT_BUILT_YET("the data export (-export)");
  return 1;
}
