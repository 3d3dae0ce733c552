// Stand-ins for the maintenance jobs of the console option table that later
// work brings: the exports. Each says once that it is not built yet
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

int ExportCsv(int, char**) {
  VANTOR_NOT_BUILT_YET("the data export (-export)");
  return 1;
}
