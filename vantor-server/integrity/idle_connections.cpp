// Idle connections of another client of the server's role are ended.
#include <string>

#include "utils/cBD.h"
#include "vantor-server/integrity/lent_connection.h"
#include "vantor-server/server/cadences.h"
#include "vantor-server/server/vantor_server.h"
#include "zavt/log.h"
#include "zavt/time_seam.h"
#include "zavt/zavt_vantor.h"

namespace {

constexpr const char* kIdleCheck = "Database_CloseIdleConnections";
// Servers of 9.0 and later report a connection's state and application.
constexpr int kStateReportedSince = 90000;

// How long a connection must have been idle, as an SQL interval: the
// database measures it with its own clock, in real time.
std::string idleInterval() {
  return "interval '" +
         std::to_string(vantor::timeseam::realMs(vantor::cadence::kIdleConnectionMs)) +
         " milliseconds'";
}

// The connections of the server's own role to one of the suite's two
// databases, whatever the configured name, idle for longer than
// kIdleConnectionMs: not this statement's own connection, nor an
// interactive console or a management tool, nor one of this server's
// (cBD::kApplicationName: its kept connections wait idle between passes,
// many from one address). Of each client address the oldest survives;
// connections started at the same moment share a rank.
std::string endIdle() {
  return std::string(
             "SELECT pg_terminate_backend(pid) FROM (SELECT pid, rank() over(partition by "
             "client_addr order by backend_start ASC) as rank FROM pg_stat_activity WHERE "
             "pid <> pg_backend_pid() AND application_name !~'(?:psql)|(?:pgAdmin.+)' AND "
             "application_name <> '") +
         cBD::kApplicationName +
         "' AND (datname = 'vantor' or datname = 'kordex') AND usename = current_user AND state "
         "in('idle', 'idle in transaction', 'idle in transaction (aborted)', 'disabled') AND "
         "current_timestamp - state_change > " +
         idleInterval() + ") AS idle WHERE rank > 1;";
}

// Older servers report neither state nor application: every connection of
// the role whose last statement started longer ago is ended.
std::string endIdleBefore90() {
  return "SELECT pg_terminate_backend(procpid) FROM pg_stat_activity WHERE procpid <> "
         "pg_backend_pid() AND (datname = 'vantor' or datname = 'kordex') AND usename = "
         "current_user AND (CURRENT_TIMESTAMP - query_start) > " +
         idleInterval() + ";";
}

}  // namespace

void cVantorServer::Database_CloseIdleConnections(cBD* lender) {
  cBD db(config->ConnInfo().c_str(), kIdleCheck);
  BorrowForCheck(db, lender);
  const int version = db.VersionNumber();
  int ended;
  if (version >= kStateReportedSince) {
    LOGD("FECHANDO CONEXOES INATIVAS: VERSAO: 9  - %d", version);
    ended = db.exec2(endIdle().c_str());
  } else {
    LOGD("FECHANDO CONEXOES INATIVAS: VERSAO: 8  - %d", version);
    ended = db.exec2(endIdleBefore90().c_str());
  }
  if (ended < 0)
    outages.Failed(kIdleCheck, db.GetError());
  else
    outages.Worked(kIdleCheck);
  if (ended > 0) LOGI("clienteid: %d %d conexão(ões) inativa(s) encerrada(s)", clientId, ended);
  db.DBClose();
}
