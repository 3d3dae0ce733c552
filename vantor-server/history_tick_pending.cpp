// Stand-in for the history tick (the download and import of the event
// history that master hubs upload), which is not built yet; the history tick
// replaces this file. Until then each pass has nothing to do.
#include "vantor-server/not_built_yet.h"
#include "vantor-server/vantor_server.h"

int cVantorServer::SincBdHistorico() {
  VANTOR_NOT_BUILT_YET("the history tick");
  return 0;
}
