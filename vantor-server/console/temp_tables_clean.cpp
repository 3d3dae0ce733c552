// The clean-up of the copies and leftovers of the table repair and other
// temporary work, run by the maintenance jobs before or after their own.
#include <string>

#include "utils/cBD.h"
#include "utils/pg_result.h"
#include "vantor-server/console/job_frame.h"
#include "vantor-server/server/vantor_server.h"
#include "zavt/log.h"
#include "zavt/tcp_print.h"

namespace {

constexpr const char* kCleanUp = "VANTOR_DeleteTempTables";

// The base tables of schema public named "<original>_cpy", "_old" or
// "_tmp" (the underscore taken literally), each with whether its original
// is there. A copy without its original may be the only surviving copy of
// a table a repair left halfway, and a table that merely ends so may be a
// user's own: only one beside its original is a leftover.
constexpr const char* kLeftoverList =
    "SELECT t.table_name, EXISTS (SELECT 1 FROM information_schema.tables o "
    "WHERE o.table_schema='public' AND o.table_type='BASE TABLE' "
    "AND o.table_name=left(t.table_name, length(t.table_name)-4)) "
    "FROM information_schema.tables t WHERE t.table_schema='public' AND t.table_type='BASE TABLE' "
    "AND (t.table_name LIKE '%\\_cpy' OR t.table_name LIKE '%\\_old' OR t.table_name LIKE '%\\_tmp') "
    "ORDER BY t.table_name";

}  // namespace

int cVantorServer::VANTOR_DeleteTempTables() {
  VANTOR_checkOldSystemLogs();
  u_tcp_fprintf(kConsoleChannel, "\r\nApagando tabelas temporarias");

  const auto installation = JOB_Config();
  cBD list(installation->ConnInfo().c_str(), kCleanUp);
  cBD drop(installation->ConnInfo().c_str(), kCleanUp);
  vantor::db::PgResult tables;
  const int rows = list.exec2(kLeftoverList, tables.slot());
  if (rows < 0) JOB_TablesNotListed(list, kCleanUp, kConsoleChannel, 1);
  bool allDropped = true;
  for (int row = 0; row < rows; ++row) {
    std::string name, originalThere, table;
    list.GetValue(tables.get(), row, 0, &name);
    list.GetValue(tables.get(), row, 1, &originalThere);
    if (originalThere != "t") {
      LOGI("clienteid: %d %s: %s mantida: sem a tabela original %s", installation->ClientId(),
           kCleanUp, name.c_str(), name.substr(0, name.size() - 4).c_str());
      u_tcp_fprintf(kConsoleChannel, "\r\nMantendo: %s (sem a tabela original)", name.c_str());
      continue;
    }
    u_tcp_fprintf(kConsoleChannel, "\r\nApagando: %s", name.c_str());
    // A table not dropped is said, and listed again by the next clean-up;
    // the others still go.
    allDropped = JOB_QuotedTable(drop, name.c_str(), table) &&
                 JOB_Deleted(drop, kCleanUp, table.c_str(),
                             ("DROP TABLE IF EXISTS " + table + ";").c_str()) &&
                 allDropped;
  }
  allDropped =
      JOB_Deleted(drop, kCleanUp, "tblvantors60dias", "DROP TABLE IF EXISTS tblvantors60dias;") &&
      allDropped;
  return allDropped ? 0 : 1;
}
