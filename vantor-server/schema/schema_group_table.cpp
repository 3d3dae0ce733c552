// Schema step of the access groups table tblgrupos, a base table of the
// suite: one row for every group number a hub knows (0 to 254) and the
// table's later columns. The login-permission upkeep shows the groups whose
// `exibir` is 1.
#include "vantor-server/schema/schema_step.h"
#include "vantor-server/schema/schema_steps.h"
#include "vantor-server/server/vantor_server.h"
#include "zavt/u_string.h"

namespace {

// Group numbers of the hubs: 0 to 254 (255 groups).
constexpr int kLastGroup = 254;
// Groups 0 to 15 are shown to the operators from the start.
constexpr int kLastShownGroup = 15;

constexpr const char* kAddValidity =
    "ALTER TABLE tblgrupos ADD COLUMN IF NOT EXISTS description TEXT;"
    "ALTER TABLE tblgrupos ADD COLUMN IF NOT EXISTS dt_val_enb INT;"
    "ALTER TABLE tblgrupos ADD COLUMN IF NOT EXISTS dt_val timestamp with time zone;";

// A blocked group, and who made and last changed the group.
constexpr const char* kAddBlockAndAudit =
    "ALTER TABLE tblgrupos ADD COLUMN IF NOT EXISTS bloqueado INTEGER DEFAULT 0;"
    "ALTER TABLE tblgrupos ADD COLUMN IF NOT EXISTS criado_por TEXT;"
    "ALTER TABLE tblgrupos ADD COLUMN IF NOT EXISTS editado_por TEXT;"
    "ALTER TABLE tblgrupos ADD COLUMN IF NOT EXISTS criado_em TEXT;"
    "ALTER TABLE tblgrupos ADD COLUMN IF NOT EXISTS editado_em TEXT;"
    "ALTER TABLE tblgrupos ADD COLUMN IF NOT EXISTS dtcriacao timestamp;"
    "ALTER TABLE tblgrupos ADD COLUMN IF NOT EXISTS dtedicao timestamp;"
    "ALTER TABLE tblgrupos ADD COLUMN IF NOT EXISTS log_operacoes TEXT;";

// A column pair of this step: its probe counts as failed when the select
// yields no row, so the fix also runs on a table without rows (it then
// finds its columns there and changes nothing).
int addColumns(SchemaStep& step, const char* probe, const char* fix, int failLine) {
  ZAVT::DataReader& reader = step.reader();
  reader.execFmt("%s", probe);
  if (reader.Read()) return 0;
  reader.exec(fix);
  if (reader.HasError()) return step.Fail(failLine, reader.error.c_str());
  return 0;
}

}  // namespace

int checkTable_tblgrupos(cVantorServer* server) {
  SchemaStep step(*server, "checkTable_tblgrupos");
  // The reader's insert closes its connection after each row; inserting
  // through a reader that borrows the step's connection keeps that one
  // connection for all 255 groups of a new table, where a connection per
  // group would cost far more than the groups themselves.
  ZAVT::DataReader reader("checkTable_tblgrupos");
  reader.Connect(step.reader());

  // Rows that exist are never changed, whatever their name or visibility;
  // a group whose select fails counts as missing, and its insert then says
  // why.
  for (int group = 0; group <= kLastGroup; ++group) {
    reader.execFmt("SELECT id FROM tblgrupos WHERE grupo=%d", group);
    if (reader.Read()) continue;
    u_string name;
    name.printf("GRUPO %d", group);
    reader.InsertOrUpdateInit();
    reader.set("nome", name);
    reader.set("grupo", group);
    reader.set("exibir", group <= kLastShownGroup ? 1 : 0);
    reader.Insert("tblgrupos");
    if (reader.HasError()) return step.Fail(__LINE__, reader.error.c_str());
  }

  if (addColumns(step, "SELECT description FROM tblgrupos LIMIT 1", kAddValidity, __LINE__) != 0)
    return 1;
  return addColumns(step, "SELECT bloqueado FROM tblgrupos LIMIT 1", kAddBlockAndAudit, __LINE__);
}
