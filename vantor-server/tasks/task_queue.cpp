// The task queue's writer and its two builders: a task is queued once while
// it is pending (by its type, description and command), with its command
// stored enciphered. What runs is the runner's choice (task_commands.h):
// the queue stores what its callers give it.
#include <algorithm>
#include <cstring>
#include <string>

#include "utils/cBD.h"
#include "vantor-server/server/vantor_server.h"
#include "vantor-server/tasks/task_record.h"
#include "zavt/log.h"
#include "zavt/task_cmd_cipher.h"
#include "zavt/zavt_vantor.h"

namespace {

constexpr const char* kWriter = "DB_TASK_AddOrUpdate";

// A text as the database layer's writer stores it (single quotes become
// blanks), so that the duplicate rule compares like with like.
std::string storedForm(const char* text) {
  std::string out = text;
  std::replace(out.begin(), out.end(), '\'', ' ');
  return out;
}

bool isSet(const RTCTime& time) { return time.year != 0; }

// Whether the task is queued already: a pending row of its type and
// description whose stored command is its own. A row of that description
// with another command (another program's, or a row changed afterwards) is
// not the task (the runner refuses it, or leaves a program row alone): it
// holds nothing back. A failed count counts as none (the write that follows
// then says why).
bool pendingDuplicate(cBD& db, const tpDBTASK& task, const std::string& storedCommand) {
  std::string description, command;
  if (db.SqlLiteral(storedForm(task.descricao), description) != cBD::kOk ||
      db.SqlLiteral(storedCommand, command) != cBD::kOk)
    return false;
  const std::string count = "SELECT count(*) FROM tbltasks WHERE tipo=" +
                            std::to_string(task.tipo) + " AND " + kTaskPendingCondition +
                            " AND descricao=" + description + " AND TRIM(cmd)=TRIM(" + command +
                            ")";
  return db.BD_ExecCountQuery(count.c_str()) > 0;
}

// Puts the record's columns into the builder. The stored command goes in as
// an escaped literal of exactly its text: the builder's text form would turn
// its single quotes into blanks and so change the command. False when the
// literal cannot be made (no connection).
bool putColumns(cBD& db, const tpDBTASK& task, const std::string& storedCommand) {
  std::string command;
  if (db.SqlLiteral(storedCommand, command) != cBD::kOk) return false;
  RTCTime start = task.dt_iniciar_em;
  if (!isSet(start)) RTCGetTime(&start);

  db.Query_Mount_Init();
  db.Query_PutValue("tipo", task.tipo);
  db.Query_PutValue("descricao", task.descricao);
  db.Query_PutValue("status", task.status);
  db.Query_PutValueRAW("cmd", command.c_str());
  db.Query_PutValue("retcode", task.retcode);
  db.Query_PutValue("statusCode", task.statusCode);
  db.Query_PutValue("qtdeExecucoes", 0);
  db.Query_PutValue("periodicidade", task.periodicidade);
  db.Query_PutValue("intervalo", task.intervalo);
  db.Query_PutValue64("dependencyID", task.dependencyID);
  db.Query_PutValue("dt_iniciar_em", &start);
  RTCTime end = task.dt_terminar_em;
  if (isSet(end)) db.Query_PutValue("dt_terminar_em", &end);
  RTCTime status = task.dt_status;
  if (isSet(status)) db.Query_PutValue("dt_status", &status);
  return true;
}

// A text the record cannot hold whole: refused, never cut (a cut command
// would run as another command).
bool fits(const char* text, size_t fieldSize) { return std::strlen(text) < fieldSize; }

// The record a builder queues: cleared, then the arguments; false (logged)
// when a text does not fit its field.
bool buildTask(tpDBTASK& task, int type, const char* description, const char* command,
               uint32_t dependencyId, int clientId) {
  task = tpDBTASK{};
  description = description != nullptr ? description : "";
  command = command != nullptr ? command : "";
  if (!fits(description, sizeof task.descricao) || !fits(command, sizeof task.cmd)) {
    LOGE("clienteid: %d tarefa recusada: descricao de %zu bytes (maximo %zu) ou comando de %zu "
         "bytes (maximo %zu): %s",
         clientId, std::strlen(description), sizeof task.descricao - 1, std::strlen(command),
         sizeof task.cmd - 1, vantor::log::Excerpt(description).c_str());
    return false;
  }
  task.tipo = type;
  task.dependencyID = dependencyId;
  std::strcpy(task.descricao, description);
  std::strcpy(task.cmd, command);
  task.statusCode = kTaskNew;
  return true;
}

}  // namespace

int cVantorServer::DB_TASK_AddOrUpdate(cBD* connection, tpDBTASK* task) {
  if (task == nullptr) return -1;
  // The record's texts end inside their fields (a caller may have filled
  // them to the last byte).
  task->descricao[sizeof task->descricao - 1] = '\0';
  task->status[sizeof task->status - 1] = '\0';
  task->cmd[sizeof task->cmd - 1] = '\0';

  // On the caller's connection, borrowed: its object's builder and state
  // stay as they were, and the write never closes it.
  cBD db(config->ConnInfo().c_str(), kWriter);
  if (connection != nullptr) db.BorrowConnection(*connection);

  const std::string stored = ZAVT_VANTOR_Encrypt_Task_CMD(task->cmd);
  if (task->id == 0 && pendingDuplicate(db, *task, stored)) return 0;
  if (!putColumns(db, *task, stored) ||
      db.Exec_INSERT_OR_UPDATE("tbltasks", &task->id, 1) != cBD::kOk) {
    LOGE("clienteid: %d ERRO: %s", clientId, db.GetError());
    return -1;
  }
  return 0;
}

int cVantorServer::DB_TASKS_Add_PGBD_SQL(const char* description, const char* command,
                                         uint32_t dependencyId, cBD* connection) {
  tpDBTASK task{};
  if (!buildTask(task, kTaskSql, description, command, dependencyId, clientId) ||
      DB_TASK_AddOrUpdate(connection, &task) < 0) {
    LOGE("clienteid: %d Erro ao criar tarefa", clientId);
    return -1;
  }
  return static_cast<int>(task.id);
}

int cVantorServer::DB_TASKS_Add_Shell(const char* description, const char* command,
                                      uint32_t dependencyId) {
  tpDBTASK task{};
  if (!buildTask(task, kTaskShell, description, command, dependencyId, clientId) ||
      DB_TASK_AddOrUpdate(nullptr, &task) < 0)
    return -1;
  return static_cast<int>(task.id);
}
