// One run of a task: an SQL task the runner has started (tktasks_01), which
// finishes or is tried again 5 minutes later, and a program task
// (tktasks_02, which the runner never starts). Each run is recorded in a row
// of tbltasks_log of its own.
#include <sstream>
#include <string>
#include <vector>

#include "platform/debug_printer.h"
#include "platform/rtc_time.h"
#include "utils/cBD.h"
#include "utils/sql_state.h"
#include "utils/task_status.h"
#include "vantor-server/server/cadences.h"
#include "vantor-server/server/vantor_server.h"
#include "vantor-server/tasks/task_record.h"
#include "vantor-server/tasks/task_runs.h"
#include "zavt/log.h"
#include "zavt/system.h"
#include "zavt/task_cmd_cipher.h"
#include "zavt/u_string.h"
#include "zavt/zavt_vantor.h"

namespace {

// Outcomes of an SQL task that finish it (its status text).
constexpr const char* kDone = "Pronto!";
constexpr const char* kAlreadyThere = "Já existe. Pronto!";
constexpr const char* kNameMissing = "Coluna não existe. Ignorando";
// The run log's texts.
constexpr const char* kRunStarted = "Iniciando...";
constexpr const char* kProgramDone = "RESULT_OK";
// `retdesc` of a run is character(1024).
constexpr size_t kRunTextChars = 1024;

// The run's row in tbltasks_log: its result, state and text at `when`,
// which is its start, its end, or both (a run that ends with no row yet).
// A new row's id goes into the record.
void writeRun(cBD& db, tpDBTASK& task, int result, int state, const std::string& text,
              RTCTime when, bool starts, bool ends) {
  u_string cut = text;
  cut.truncateChars(kRunTextChars);
  db.Query_Mount_Init();
  db.Query_PutValue64("tkid", task.id);
  db.Query_PutValue("retcode", result);
  db.Query_PutValue("statuscode", state);
  db.Query_PutValue("retdesc", cut);
  db.Query_PutValue("dt_status", &when);
  if (starts) db.Query_PutValue("dt_inicio", &when);
  if (ends) db.Query_PutValue("dt_termino", &when);
  // The run's log only: a run opened without its row leaves the id 0, and
  // its end writes a new one.
  (void)db.Exec_INSERT_OR_UPDATE("tbltasks_log", &task.logId, 0);
}

// Opens the run: a new tbltasks_log row marked running since `start`; its
// id goes into the record (it stays 0 when the row could not be written,
// and the run's end then writes a new row).
void openRun(cBD& db, tpDBTASK& task, RTCTime start) {
  writeRun(db, task, kRunRunning, kRunOpen, kRunStarted, start, true, false);
}

// How a failed SQL task is counted, by the SQLSTATE of its failure (never
// by the message's language): what it creates is there already, or what it
// names is not, finish it; anything else (a connection that could not be
// made, a database or role that is missing, a lock, a syntax error) is
// tried again.
const char* finishingOutcome(const std::string& sqlState) {
  if (vantor::db::IsAlreadyExists(sqlState)) return kAlreadyThere;
  if (vantor::db::IsDoesNotExist(sqlState)) return kNameMissing;
  return nullptr;
}

// A program task's command line: words separated by blanks, the first the
// program. No quoting, no expansion, no shell: every word is one argument
// exactly as written.
std::vector<std::string> words(const std::string& line) {
  std::vector<std::string> out;
  std::istringstream in(line);
  for (std::string word; in >> word;) out.push_back(word);
  return out;
}

}  // namespace

void TASK_EndRun(cBD& db, tpDBTASK& task, int result, const std::string& text, RTCTime end) {
  writeRun(db, task, result, kRunEnded, text, end, task.logId == 0, true);
}

int cVantorServer::tktasks_01(tpDBTASK* task) {
  if (task == nullptr) return -1;
  cBD db(config->ConnInfo().c_str(), "tktasks_01");
  RTCTime start{};
  RTCGetTime(&start);
  openRun(db, *task, start);

  const std::string command = ZAVT_VANTOR_Decrypt_Task_CMD(task->cmd);
  DEBUG_PRINT_HEADER();
  DEBUG_Printf("EXECUTANDO:\r\n%s", command.c_str());
  // Sent as it is, several statements in one request.
  const int result = db.exec4(command.c_str());
  RTCTime end{};
  RTCGetTime(&end);

  if (result >= 0) {
    ZAVT_VANTOR_Task_Save_Status(*config, task->id, kRunSucceeded, kTaskFinished, kDone, "",
                                 nullptr);
    return result;
  }

  const std::string error = db.GetError();
  DEBUG_PRINT_HEADER();
  DEBUG_Printf("ERRO EXECUTANDO:\r\n%s\r\n%s", command.c_str(), error.c_str());
  if (const char* outcome = finishingOutcome(db.LastSqlState())) {
    DEBUG_Printf("JA EXISTE, LIMPANDO TAREFA");
    const bool named = outcome == kNameMissing;
    ZAVT_VANTOR_Task_Save_Status(*config, task->id, kRunSucceeded, kTaskFinished, outcome,
                                 named ? error.c_str() : "", nullptr);
    return 0;
  }

  LOGD("clienteid: %d tarefa %u falhou, de novo em %d minutos: %s", clientId, task->id,
       vantor::cadence::kFailedSqlTaskRetryMs / 60000, error.c_str());
  // Due again 5 minutes from now, not before: the runner takes a row only
  // once its start time has passed.
  RTCTime retry = TASK_StartIn(vantor::cadence::kFailedSqlTaskRetryMs);
  db.Query_Mount_Init();
  db.Query_PutValue("dt_status", &end);
  db.Query_PutValue("dt_iniciar_em", &retry);
  // A row not put back is due at once: the statement is tried again on the
  // next pass instead of in 5 minutes.
  (void)db.Exec_INSERT_OR_UPDATE("tbltasks", &task->id, 0);
  TASK_EndRun(db, *task, kRunFailed, error, end);
  return result;
}

int cVantorServer::tktasks_02(tpDBTASK* task) {
  if (task == nullptr) return -1;
  cBD db(config->ConnInfo().c_str(), "tktasks_02");
  // One reading serves as the start, the status and the end of the run.
  RTCTime now{};
  RTCGetTime(&now);
  openRun(db, *task, now);

  const std::string line = ZAVT_VANTOR_Decrypt_Task_CMD(task->cmd);
  DEBUG_PRINT_HEADER();
  DEBUG_Printf("EXECUTANDO: %s", line.c_str());
  const std::vector<std::string> argv = words(line);
  const int status = ZAVT::sConsole::Exec(argv);

  if (status < 0) {
    // Not started: the task stays due.
    const std::string program = argv.empty() ? "" : argv[0];
    TASK_EndRun(db, *task, kRunFailed, "Programa nao iniciado: " + program, now);
    LOGW("clienteid: %d tarefa %u: programa nao iniciado: %s", clientId, task->id,
         vantor::log::Excerpt(program).c_str());
    return status;
  }
  // It ran: the task is finished, with the program's exit status; a run
  // that ended with another status than 0 is recorded as failed.
  TASK_EndRun(db, *task, status == 0 ? kRunSucceeded : kRunFailed,
         status == 0 ? kProgramDone : "Terminou com o codigo " + std::to_string(status), now);
  db.Query_Mount_Init();
  db.Query_PutValue("statuscode", kTaskFinished);
  db.Query_PutValue("retcode", status);
  db.Query_PutValue("dt_status", &now);
  // Not looked at: a row whose end is not written stays pending (the run's
  // log row above says it ran). The task runner reads SQL rows only, so this
  // server does not run it again; whatever runs program rows finds it due.
  (void)db.Exec_INSERT_OR_UPDATE("tbltasks", &task->id, 1);
  return status;
}
