// Schema step of the photo table tblfotos (a base table): the columns that
// tie a photo to any kind of owner, its synchronisation code and the id of
// the facial template made from it.
#include "utils/sinc_codes.h"
#include "vantor-server/schema/schema_step.h"
#include "vantor-server/schema/schema_steps.h"

int CheckTable_tblfotos(cVantorServer* server) {
  SchemaStep step(*server, "CheckTable_tblfotos");
  // Existing photos get the defaults of new ones; each add, default and
  // update is one request, so no photo is left with a null code.
  return step.Run({
      {.progressLine = __LINE__,
       .probe = "select tipo from tblfotos limit 1 offset 0",
       .fix = "ALTER TABLE tblfotos ADD COLUMN IF NOT EXISTS tipo varchar(20);",
       .failLine = __LINE__,
       .closeAfterFix = true},
      {.progressLine = __LINE__,
       .probe = "SELECT vtipo FROM tblfotos LIMIT 1 OFFSET 0",
       .fix = "ALTER TABLE tblfotos ADD COLUMN IF NOT EXISTS vtipo integer;",
       .failLine = __LINE__,
       .closeAfterFix = true},
      {.probe = "SELECT vid FROM tblfotos LIMIT 1 OFFSET 0",
       .fix = "ALTER TABLE tblfotos ADD COLUMN IF NOT EXISTS vid bigint;",
       .failLine = __LINE__,
       .closeAfterFix = true},
      {.probe = "SELECT sinc FROM tblfotos LIMIT 1 OFFSET 0",
       .fix = "ALTER TABLE tblfotos ADD COLUMN IF NOT EXISTS sinc character(1);"
              "ALTER TABLE tblfotos ALTER COLUMN sinc SET DEFAULT " SINC_SQL(SINC_TO_SEND) ";"
              "UPDATE tblfotos SET sinc=" SINC_SQL(SINC_TO_SEND) ";",
       .failLine = __LINE__,
       .closeAfterFix = true},
      {.probe = "SELECT template_mid FROM tblfotos LIMIT 1 OFFSET 0",
       .fix = "ALTER TABLE tblfotos ADD COLUMN IF NOT EXISTS template_mid BIGINT;"
              "ALTER TABLE tblfotos ALTER COLUMN template_mid SET DEFAULT '0';"
              "UPDATE tblfotos SET template_mid=0;",
       .failLine = __LINE__,
       .closeAfterFix = true},
  });
}
