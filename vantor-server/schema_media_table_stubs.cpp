// Stand-in for the schema step of the media table, its persons, vehicles,
// keyword trigger, badge flag and customer tables, which is not built yet.
#include "vantor-server/not_built_yet.h"
#include "vantor-server/schema_steps.h"

int CheckTable_tblmidias(cVantorServer*) {
  VANTOR_NOT_BUILT_YET("the schema step of the media table (CheckTable_tblmidias)");
  return 0;
}
