// The task runner of one server: each pass starts the due rows of tbltasks
// and then runs the periodic checks whose cadence has come (check_groups.cpp).
// It reads SQL rows only: a program row or a row without action is left as it
// is, due, for whatever runs it. Only the server's own SQL statements run
// (task_commands.h); every other SQL row, whoever wrote it, is refused once.
// Nothing runs before the server's one-time work after its start-up, which
// also starts the cadences' stopwatches.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "utils/cBD.h"
#include "utils/pg_result.h"
#include "vantor-server/server/cadences.h"
#include "vantor-server/server/vantor_server.h"
#include "vantor-server/tasks/check_groups.h"
#include "vantor-server/tasks/task_commands.h"
#include "vantor-server/tasks/task_record.h"
#include "zavt/log.h"
#include "zavt/system.h"
#include "zavt/task_cmd_cipher.h"
#include "zavt/zavt_vantor.h"

namespace {

constexpr const char* kRunner = "DoTasks";
constexpr const char* kOneTime = "DoTasks_OneTime_WhenStartup";
// The line of the runner's record when it has no database, or has it again.
constexpr int kLineNoDatabase = 780;

// The most refused ids one log line names.
constexpr size_t kRefusedIdsLogged = 10;

// The reason of a refused row (its status and its run's text).
constexpr const char* kNotAServerStatement =
    "Recusada: comando que este servidor nao enfileira, nao executada";

// Rows due now: pending SQL rows whose start time has passed on the server's
// clock (the one the queue and the retries date them by); a task put off for
// 5 minutes is not taken before. Rows of the other types are not read at
// all: they are another program's to run. Only what the runner looks at
// comes back: the stored command only when it fits the record (a longer one
// is no statement of the server's), so a row of any size costs the runner no
// more than its id. The length of a text value is in its header: the
// database tells it without reading the value.
std::string dueRowsQuery() {
  RTCTime now{};
  RTCGetTime(&now);
  char when[32];
  cBD::Time2String(&now, when);
  return "SELECT id, dependencyid, qtdeexecucoes, CASE WHEN octet_length(cmd::text) < " +
         std::to_string(kTaskCommandSize) + " THEN TRIM(cmd) END AS trim_cmd FROM tbltasks WHERE " +
         kTaskPendingCondition + " AND tipo=" + std::to_string(kTaskSql) +
         " AND dt_iniciar_em <= '" + when + "' ORDER BY id LIMIT " +
         std::to_string(kTaskDueRowsPerPass) + ";";
}

// True while the task `dependencyId` is pending; a failed count counts as
// none, so the row is started.
bool dependencyPending(cBD& db, uint32_t dependencyId) {
  const std::string count = "SELECT count(*) FROM tbltasks WHERE id=" +
                            std::to_string(dependencyId) + " AND " + kTaskPendingCondition;
  return db.BD_ExecCountQuery(count.c_str()) > 0;
}

// The row waits 5 minutes more for its dependency (no audit columns).
void waitForDependency(cBD& db, tpDBTASK& task, RTCTime now) {
  const std::string status =
      "Aguardando tarefa: " + std::to_string(task.dependencyID) + " terminar.";
  RTCTime start = TASK_StartIn(vantor::cadence::kTaskDependencyWaitMs);
  db.Query_Mount_Init();
  db.Query_PutValue("dt_status", &now);
  db.Query_PutValue("status", status);
  db.Query_PutValue("dt_iniciar_em", &start);
  // A row not put back is looked at again on the next pass, which finds its
  // dependency as it is.
  (void)db.Exec_INSERT_OR_UPDATE("tbltasks", &task.id, 0);
}

// "5, 6, 7 ..." for the log: the first ids of a list.
std::string idsExcerpt(const std::vector<uint32_t>& ids) {
  std::string text;
  for (size_t i = 0; i < ids.size() && i < kRefusedIdsLogged; ++i)
    text += (i == 0 ? "" : ", ") + std::to_string(ids[i]);
  if (ids.size() > kRefusedIdsLogged) text += " ...";
  return text;
}

// Rows that are none of the server's statements are never run. Each leaves
// the queue (status code finished, return code failed, the reason as its
// status) with one run in the log that says why, in one statement. Only a
// row still pending is refused: one another server of the database refused
// in the meantime keeps its single run. Logged once per pass (warning).
void refuseRows(cBD& db, int clientId, const std::vector<uint32_t>& ids, const char* reason,
                RTCTime now) {
  if (ids.empty()) return;
  std::string text;
  if (db.SqlLiteral(reason, text) != cBD::kOk) return;
  char when[32];
  cBD::Time2String(&now, when);
  const std::string at = std::string("'") + when + "'";
  std::string list;
  for (uint32_t id : ids) list += (list.empty() ? "" : ",") + std::to_string(id);
  const std::string sql =
      "WITH refused AS (UPDATE tbltasks SET statuscode=" + std::to_string(kTaskFinished) +
      ", retcode=" + std::to_string(kRunFailed) + ", status=" + text + ", dt_status=" + at +
      " WHERE id IN (" + list + ") AND " + kTaskPendingCondition +
      " RETURNING id) INSERT INTO tbltasks_log (tkid, retcode, statuscode, retdesc, dt_inicio, "
      "dt_termino, dt_status) SELECT id, " + std::to_string(kRunFailed) + ", " +
      std::to_string(kRunEnded) + ", " + text + ", " + at + ", " + at + ", " + at +
      " FROM refused RETURNING tkid;";
  const int refused = db.exec2(sql.c_str());
  if (refused > 0)
    LOGW("clienteid: %d %d tarefas recusadas, nao executadas (ids %s): %s", clientId, refused,
         idsExcerpt(ids).c_str(), reason);
}

// The row is started: one more run, with the edit audit columns.
void startRow(cBD& db, tpDBTASK& task, RTCTime now) {
  db.Query_Mount_Init();
  db.Query_PutValue("statuscode", kTaskStarted);
  db.Query_PutValue("qtdeExecucoes", task.qtdeExecucoes + 1);
  db.Query_PutValue("dt_status", &now);
  // The run goes on either way; its end writes the row's status.
  (void)db.Exec_INSERT_OR_UPDATE("tbltasks", &task.id, 1);
}

// The due rows of one pass, sorted: the server's own statements, to run in
// order, and the ids of the others, to refuse.
struct DueRows {
  std::vector<tpDBTASK> runnable;
  std::vector<uint32_t> notOurs;
};

// Row `i` of the due rows goes to the runnable ones when its command is one
// of the server's statements, else to the refused ones (its id alone).
void sortDueRow(cBD& rows, pg_result* due, int i, DueRows& into) {
  tpDBTASK row{};
  row.tipo = kTaskSql;
  rows.GetValue(due, i, "id", &row.id);
  std::string stored;
  rows.GetValue(due, i, "trim_cmd", &stored);
  if (stored.size() >= sizeof row.cmd ||
      !TASK_IsServerStatement(ZAVT_VANTOR_Decrypt_Task_CMD(stored))) {
    into.notOurs.push_back(row.id);
    return;
  }
  rows.GetValue(due, i, "dependencyid", &row.dependencyID);
  rows.GetValue(due, i, "qtdeexecucoes", &row.qtdeExecucoes);
  std::memcpy(row.cmd, stored.c_str(), stored.size() + 1);
  into.runnable.push_back(row);
}

// The runner has no database: its outage is told once while it lasts. The
// database's reason comes back for `task`.
std::string noDatabase(cVantorServer& server, const cBD& db) {
  const std::string reason = db.GetError();
  server.outages.Failed(kRunner, "sem conexao com o banco de dados: " + reason,
                        vantor::log::Level::error);
  return reason;
}

// Reads and sorts the due rows (none when the read fails, which is told once
// per outage); rows read again after an outage end it.
DueRows readDueRows(cVantorServer& server, cBD& rows) {
  DueRows sorted;
  vantor::db::PgResult due;
  const int count = rows.exec2(dueRowsQuery().c_str(), due.slot());
  if (count < 0) {
    server.outages.Failed(kRunner, std::string("tarefas pendentes nao lidas: ") + rows.GetError(),
                          vantor::log::Level::error);
  } else if (server.outages.IsFailing(kRunner)) {
    // The record of the outage goes too, whenever a check writes next.
    server.task.WriteRecord(kStatusWaiting, kRunner, kLineNoDatabase,
                            "Tarefas pendentes lidas de novo");
    server.outages.Worked(kRunner, "tarefas pendentes lidas de novo");
  }
  for (int i = 0; i < count; ++i) sortDueRow(rows, due.get(), i, sorted);
  return sorted;
}

// Starts and runs each row in turn; a row whose dependency is pending waits
// instead. A database lost in the middle ends the rows there: false.
bool runRows(cVantorServer& server, cBD& writes, std::vector<tpDBTASK>& runnable) {
  for (tpDBTASK& row : runnable) {
    if (!writes.ConnectionUsable()) return false;
    RTCTime now{};
    RTCGetTime(&now);
    LOGD("\ntask id:     %u\ntask tipo:   %d\ntask dep id: %u\ntask cmd:    %zu bytes", row.id,
         row.tipo, row.dependencyID, std::strlen(row.cmd));
    if (row.dependencyID != 0 && dependencyPending(writes, row.dependencyID)) {
      waitForDependency(writes, row, now);
      continue;
    }
    startRow(writes, row, now);
    row.logId = 0;
    server.tktasks_01(&row);
  }
  return true;
}

}  // namespace

void cVantorServer::DoTasks() {
  if (startupSteps.pendingOneTimeTasks.load() != 0) return;
  LOGD("clienteid: %d", clientId);
  ZAVT::sSystem::SetThreadName(kRunner);

  // The rows, their writes and every check below run on the task worker's
  // kept connection, checked once per pass.
  cBD& kept = KeptConnection(taskRunner.taskConnection, kRunner, true);
  cBD rows(config->ConnInfo().c_str(), kRunner);
  rows.BorrowConnection(kept);
  cBD writes(config->ConnInfo().c_str(), kRunner);
  writes.BorrowConnection(kept);

  // Without its database the runner runs no row (a database lost in the
  // middle of the pass ends its rows there), and says why in `task` after
  // the checks, whose records would hide it; it tells the log once while the
  // reason lasts, and when the due rows are read again.
  std::string unanswered;
  const bool answered = kept.ConnectionUsable();
  if (!answered) unanswered = noDatabase(*this, kept);
  DueRows due = answered ? readDueRows(*this, rows) : DueRows{};
  RTCTime now{};
  RTCGetTime(&now);
  refuseRows(writes, clientId, due.notOurs, kNotAServerStatement, now);
  if (!runRows(*this, writes, due.runnable)) unanswered = noDatabase(*this, writes);

  RunDueCheckGroups(*this, &kept);
  if (!unanswered.empty())
    task.WriteRecord(kStatusDatabaseFailure, kRunner, kLineNoDatabase,
                     "Sem conexão com o banco de dados: " + OutageReport::ReasonText(unanswered));
  LOGD("Tasks...");
}

int cVantorServer::DoTasks_OneTime_WhenStartup() {
  if (startupSteps.pendingOneTimeTasks.load() == 0) return 0;
  task.WriteRecord(kStatusWaiting, kOneTime, 805, "Verificando tabelas [805]");
  // The task worker's connection is free until this work is done (the
  // runner and the report work wait for it), so the work borrows it.
  cBD& kept = KeptConnection(taskRunner.taskConnection, kOneTime, true);
  LOGI("clienteid: %d", clientId);
  VANTOR_CheckTableLogins();
  LOGI("clienteid: %d", clientId);
  tblMidiasUpgrade(&kept);
  LOGI("clienteid: %d", clientId);
  VANTOR_checkMidiaValidade(&kept);
  LOGI("clienteid: %d", clientId);
  VANTOR_CheckTable_contacts(&kept);

  // The cadences count from here. The stopwatches are started before the
  // flag is cleared, and the clearing (a sequentially consistent store) is
  // what the task worker reads first: it never sees a stopwatch not yet
  // started.
  StartCheckGroupWatches(*this);
  LOGI("clienteid: %d end", clientId);
  startupSteps.pendingOneTimeTasks = kPendingDone;
  return 0;
}
