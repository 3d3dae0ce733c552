// Stand-in for the start-up maintenance sequence (build-version and index
// checks, reference data, duplicate-id repair), which is not built yet; the
// maintenance sequence replaces this file. Until then it answers as if it had
// completed, so the start-up goes on.
#include "vantor-server/server/not_built_yet.h"
#include "vantor-server/server/vantor_server.h"

int cVantorServer::Maintenance_Init() {
  VANTOR_NOT_BUILT_YET("the start-up integrity sequence");
  return 0;
}
