// Stand-in for the detailed media types of the media rows, which are not
// built yet.
#include "vantor-server/not_built_yet.h"
#include "vantor-server/schema_steps.h"

int checkMidiaTipoDetalhado(cVantorServer*) {
  VANTOR_NOT_BUILT_YET("the detailed media types (checkMidiaTipoDetalhado)");
  return 0;
}
