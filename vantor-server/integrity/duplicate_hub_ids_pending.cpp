// Stand-in for the duplicate hub-id check of a client's media, which is not
// built yet; the check replaces this file. Until then it answers as a check
// that found nothing.
#include "vantor-server/integrity/duplicate_id_check.h"
#include "vantor-server/server/not_built_yet.h"

int VANTOR_checkMidia_Duplicated_IdController(cVantorServer*) {
  VANTOR_NOT_BUILT_YET("the duplicate hub-id check");
  return 0;
}
