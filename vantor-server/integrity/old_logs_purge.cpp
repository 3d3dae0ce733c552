// Old rows of the log and statistics tables are purged.
#include <string>

#include "utils/cBD.h"
#include "utils/sql_state.h"
#include "vantor-server/integrity/lent_connection.h"
#include "vantor-server/server/vantor_server.h"
#include "zavt/log.h"
#include "zavt/zavt_vantor.h"

namespace {

// A row goes when its date is at or before now less the age.
struct PurgedTable {
  const char* table;
  const char* dateColumn;
  int days;
};

// In the order of the purge. The audit trail and the cloud log belong to
// other programs of the suite: an installation may have neither.
constexpr PurgedTable kPurgedTables[] = {
    {"audit.logged_actions", "action_tstamp", 30},
    {"public.cloud_log", "dt", 30},
    {"public.zavt_logs", "datahora", 180},
    {"public.tblstats", "data", 180},
    {"public.tbltasks_log", "dt_inicio", 30},
};

constexpr const char* kPurgeCheck = "VANTOR_checkOldSystemLogs";

}  // namespace

void cVantorServer::VANTOR_checkOldSystemLogs(cBD* lender) {
  cBD db(config->ConnInfo().c_str(), kPurgeCheck);
  BorrowForCheck(db, lender);
  std::string failure;
  for (const PurgedTable& t : kPurgedTables) {
    const std::string sql = std::string("DELETE FROM ") + t.table + " WHERE " + t.table + "." +
                            t.dateColumn + "<=(  NOW()- INTERVAL '" + std::to_string(t.days) +
                            " days');";
    if (db.exec2(sql.c_str()) >= 0) continue;
    // A table the installation does not have is nothing to purge; every
    // other failure leaves the table for the next run, and the next
    // statement still runs.
    if (vantor::db::IsDoesNotExist(db.LastSqlState()))
      LOGD("clienteid: %d %s: %s", clientId, t.table, db.GetError());
    else if (failure.empty())
      failure = std::string(t.table) + ": " + db.GetError();
  }
  if (failure.empty())
    outages.Worked(kPurgeCheck);
  else
    outages.Failed(kPurgeCheck, failure);
}
