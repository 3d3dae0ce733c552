// The task runner of one server: each pass starts the due rows of tbltasks
// and then runs the periodic checks whose cadence has come (check_groups.cpp).
// Only SQL tasks this installation queued run (task_signature.h); a row
// anyone else wrote into the table is refused.
// Nothing runs before the server's one-time work after its start-up, which
// also starts the cadences' stopwatches.
#include <libpq-fe.h>

#include <atomic>
#include <string>

#include "utils/cBD.h"
#include "utils/pg_result.h"
#include "vantor-server/server/cadences.h"
#include "vantor-server/server/vantor_server.h"
#include "vantor-server/tasks/check_groups.h"
#include "vantor-server/tasks/task_record.h"
#include "vantor-server/tasks/task_runs.h"
#include "vantor-server/tasks/task_signature.h"
#include "zavt/log.h"
#include "zavt/system.h"
#include "zavt/zavt_vantor.h"

namespace {

constexpr const char* kRunner = "DoTasks";
constexpr const char* kOneTime = "DoTasks_OneTime_WhenStartup";
// The line of the runner's record when it has no database, or has it again.
constexpr int kLineNoDatabase = 780;

// The status text of a row whose stored command is longer than the runner
// reads: it is never run cut, so it stays pending until someone shortens it.
constexpr const char* kCommandTooLong = "Comando maior que 2047 caracteres: nao executado";
// The reasons of a refused row (its status and its run's text).
constexpr const char* kUnsignedTask =
    "Recusada: tarefa sem a assinatura deste servidor, nao executada";
constexpr const char* kBadlySignedTask =
    "Recusada: assinatura da tarefa nao confere, nao executada";

// Rows due now: pending, of a type the runner knows, and whose start time
// has passed on the server's clock (the one the queue and the retries date
// them by). A task put off for 5 minutes is not taken before.
std::string dueRowsQuery() {
  RTCTime now{};
  RTCGetTime(&now);
  char when[32];
  cBD::Time2String(&now, when);
  return std::string("SELECT *,TRIM(cmd) AS trim_cmd FROM tbltasks WHERE ( ") +
         kTaskPendingCondition + " AND (tipo=" + std::to_string(kTaskSql) +
         " OR tipo=" + std::to_string(kTaskShell) + " OR tipo=" + std::to_string(kTaskNoAction) +
         ") ) AND dt_iniciar_em <= '" + when + "';";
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
  db.Exec_INSERT_OR_UPDATE("tbltasks", &task.id, 0);
}

// Why the runner does not run an SQL row: it does not carry the mark of a
// row this installation queued (task_signature.h). Null when it does.
const char* notQueuedHere(const std::string& key, const std::string& signature,
                          const tpDBTASK& row) {
  if (signature.find_first_not_of(' ') == std::string::npos) return kUnsignedTask;
  if (!TASK_SignatureMatches(key, signature, row.id, row.tipo, row.dependencyID, row.cmd))
    return kBadlySignedTask;
  return nullptr;
}

// A row the server did not queue is never run. It leaves the queue (status
// code finished, return code failed, the reason as its status) with one run
// of the log that says why, so it is refused and logged once.
void refuseRow(cBD& db, int clientId, tpDBTASK& row, RTCTime now, const char* reason) {
  row.logId = 0;
  TASK_EndRun(db, row, kRunFailed, reason, now);
  db.Query_Mount_Init();
  db.Query_PutValue("statuscode", kTaskFinished);
  db.Query_PutValue("retcode", kRunFailed);
  db.Query_PutValue("status", reason);
  db.Query_PutValue("dt_status", &now);
  db.Exec_INSERT_OR_UPDATE("tbltasks", &row.id, 0);
  LOGW("clienteid: %d tarefa %u recusada, nao executada: %s", clientId, row.id, reason);
}

// The task key, once per pass. Without it no SQL row can be told to be the
// server's own: they wait, and the reason is logged once until the key is
// there again.
std::string passKey(int clientId) {
  static std::atomic<bool> reported{false};
  std::string why;
  std::string key = TASK_SigningKey(&why);
  if (key.empty()) {
    if (!reported.exchange(true))
      LOGE("clienteid: %d sem a chave das tarefas, nenhuma tarefa SQL e executada: %s", clientId,
           why.c_str());
  } else if (reported.exchange(false)) {
    LOGI("clienteid: %d chave das tarefas disponivel de novo", clientId);
  }
  return key;
}

// The row is started: one more run, with the edit audit columns.
void startRow(cBD& db, tpDBTASK& task, RTCTime now) {
  db.Query_Mount_Init();
  db.Query_PutValue("statuscode", kTaskStarted);
  db.Query_PutValue("qtdeExecucoes", task.qtdeExecucoes + 1);
  db.Query_PutValue("dt_status", &now);
  db.Exec_INSERT_OR_UPDATE("tbltasks", &task.id, 1);
}

// A row whose command does not fit the record stays pending with the
// reason as its status; said once per row (the status tells whether it was
// said already).
void refuseLongCommand(cBD& db, int clientId, uint32_t id) {
  const std::string sql = std::string("UPDATE tbltasks SET status='") + kCommandTooLong +
                          "', dt_status=now() WHERE id=" + std::to_string(id) +
                          " AND status IS DISTINCT FROM '" + kCommandTooLong + "' RETURNING id";
  if (db.exec2(sql.c_str()) > 0)
    LOGW("clienteid: %d tarefa %u: comando maior que %zu caracteres, nao executado", clientId,
         id, kTaskCommandSize - 1);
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
  const auto lost = [&](const cBD& db) {
    unanswered = db.GetError();
    outages.Failed(kRunner, "sem conexao com o banco de dados: " + unanswered,
                   vantor::log::Level::error);
  };
  const bool answered = kept.ConnectionUsable();
  if (!answered) lost(kept);
  vantor::db::PgResult due;
  const int count = answered ? rows.exec2(dueRowsQuery().c_str(), due.slot()) : 0;
  if (answered && count < 0)
    outages.Failed(kRunner, std::string("tarefas pendentes nao lidas: ") + rows.GetError(),
                   vantor::log::Level::error);
  else if (answered && outages.IsFailing(kRunner)) {
    // The record of the outage goes too, whenever a check writes next.
    task.WriteRecord(kStatusWaiting, kRunner, kLineNoDatabase, "Tarefas pendentes lidas de novo");
    outages.Worked(kRunner, "tarefas pendentes lidas de novo");
  }
  const std::string key = count > 0 ? passKey(clientId) : std::string();
  for (int i = 0; i < count; ++i) {
    if (!writes.ConnectionUsable()) {
      lost(writes);
      break;
    }
    RTCTime now{};
    RTCGetTime(&now);
    tpDBTASK row{};
    rows.GetValue(due.get(), i, "id", &row.id);
    rows.GetValue(due.get(), i, "tipo", &row.tipo);
    rows.GetValue(due.get(), i, "dependencyid", &row.dependencyID);
    rows.GetValue(due.get(), i, "qtdeexecucoes", &row.qtdeExecucoes);
    // The length is looked at first: the bounded reader would log every
    // pass what the row's status says once.
    const int commandBytes = rows.GetLength(due.get(), i, PQfnumber(due.get(), "trim_cmd"));
    LOGD("\ntask id:     %u\ntask tipo:   %d\ntask dep id: %u\nsizeof(task.cmd): %zu / len: %d",
         row.id, row.tipo, row.dependencyID, sizeof row.cmd, commandBytes);
    if (commandBytes >= static_cast<int>(sizeof row.cmd)) {
      refuseLongCommand(writes, clientId, row.id);
      continue;
    }
    rows.GetValue(due.get(), i, "trim_cmd", row.cmd, sizeof row.cmd - 1, kRunner, false);
    if (row.tipo == kTaskSql) {
      if (key.empty()) continue;
      std::string signature;
      rows.GetValue(due.get(), i, PQfnumber(due.get(), "assinatura"), &signature);
      if (const char* reason = notQueuedHere(key, signature, row)) {
        refuseRow(writes, clientId, row, now, reason);
        continue;
      }
    }
    if (row.dependencyID != 0 && dependencyPending(writes, row.dependencyID)) {
      waitForDependency(writes, row, now);
      continue;
    }
    startRow(writes, row, now);
    row.logId = 0;
    // Program tasks and tasks without action get no run: they stay due and
    // are started again on the next pass.
    if (row.tipo == kTaskSql) tktasks_01(&row);
  }
  due.reset();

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
