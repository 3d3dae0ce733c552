// Stand-in for the media migrations (credential rows of older versions into
// persons, vehicles and contacts), which are not built yet; the migrations
// replace this file. Until then it answers as if nothing were left to
// migrate.
#include "vantor-server/server/not_built_yet.h"
#include "vantor-server/server/vantor_server.h"

int cVantorServer::tblMidiasUpgrade() {
  VANTOR_NOT_BUILT_YET("the media-table migrations");
  return 0;
}
