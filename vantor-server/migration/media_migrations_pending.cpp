// Stand-ins for the media migrations (credential rows of older versions into
// persons, vehicles and contacts, and the detailed media type of the media
// rows), which are not built yet; the migrations replace this file. Until
// then each answers as if nothing were left to migrate.
#include "vantor-server/schema/schema_steps.h"
#include "vantor-server/server/not_built_yet.h"
#include "vantor-server/server/vantor_server.h"

int cVantorServer::tblMidiasUpgrade() {
  VANTOR_NOT_BUILT_YET("the media-table migrations");
  return 0;
}

int checkMidiaTipoDetalhado(cVantorServer*) {
  VANTOR_NOT_BUILT_YET("the detailed media types (checkMidiaTipoDetalhado)");
  return 0;
}
