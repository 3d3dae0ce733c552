// The task queue's writer and its two builders: a task is queued once while
// it is pending (by its type and description), with its command stored
// enciphered and the row signed with the installation's task key
// (task_signature.h), the one mark the runner runs an SQL task by.
#include <algorithm>
#include <cstring>
#include <string>

#include "utils/cBD.h"
#include "utils/pg_result.h"
#include "vantor-server/server/vantor_server.h"
#include "vantor-server/tasks/task_record.h"
#include "vantor-server/tasks/task_signature.h"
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

// Whether a pending task of the record's type and description is queued
// already. Only rows this installation signed count: a row another program
// wrote is never run, so it holds no task back. A failed read counts as
// none (the write that follows then says why).
bool pendingDuplicate(cBD& db, const tpDBTASK& task, const std::string& key) {
  std::string description;
  if (db.SqlLiteral(storedForm(task.descricao), description) != cBD::kOk) return false;
  const std::string query =
      "SELECT id, dependencyid, TRIM(cmd), assinatura FROM tbltasks WHERE tipo=" +
      std::to_string(task.tipo) + " AND " + kTaskPendingCondition + " AND descricao=" +
      description;
  vantor::db::PgResult rows;
  const int count = db.exec2(query.c_str(), rows.slot());
  for (int row = 0; row < count; ++row) {
    unsigned id = 0, dependency = 0;
    std::string command, signature;
    db.GetValue(rows.get(), row, 0, &id);
    db.GetValue(rows.get(), row, 1, &dependency);
    db.GetValue(rows.get(), row, 2, &command);
    db.GetValue(rows.get(), row, 3, &signature);
    if (TASK_SignatureMatches(key, signature, id, task.tipo, dependency, command)) return true;
  }
  return false;
}

// Puts the record's columns into the builder, with the row's id and its
// signature under `key`. The stored command goes in as an escaped literal
// of exactly its text: the builder's text form would turn its single quotes
// into blanks and so change the command. False when the literal cannot be
// made (no connection).
bool putColumns(cBD& db, const tpDBTASK& task, unsigned id, const std::string& key) {
  const std::string stored = ZAVT_VANTOR_Encrypt_Task_CMD(task.cmd);
  std::string command, signature;
  if (db.SqlLiteral(stored, command) != cBD::kOk ||
      db.SqlLiteral(TASK_Signature(key, id, task.tipo, task.dependencyID, stored), signature) !=
          cBD::kOk)
    return false;
  RTCTime start = task.dt_iniciar_em;
  if (!isSet(start)) RTCGetTime(&start);

  db.Query_Mount_Init();
  db.Query_PutValue64("id", id);
  db.Query_PutValueRAW("assinatura", signature.c_str());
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

  std::string why;
  const std::string key = TASK_SigningKey(&why);
  if (key.empty()) {
    LOGE("clienteid: %d ERRO: sem a chave das tarefas: %s", clientId, why.c_str());
    return -1;
  }
  if (task->id == 0 && pendingDuplicate(db, *task, key)) return 0;
  // A new row's id is taken first, so that its signature can cover it: a
  // row copied under another id does not carry its mark.
  unsigned id = task->id;
  if (id == 0) {
    const int next = db.BD_ExecCountQuery("SELECT nextval('tbltasks_id_seq')");
    if (next <= 0) {
      LOGE("clienteid: %d ERRO: %s", clientId, db.GetError());
      return -1;
    }
    id = static_cast<unsigned>(next);
  }
  // The insert reads the id back from the sequence, in this same session.
  unsigned written = task->id;
  if (!putColumns(db, *task, id, key) ||
      db.Exec_INSERT_OR_UPDATE("tbltasks", &written, 1) != cBD::kOk) {
    LOGE("clienteid: %d ERRO: %s", clientId, db.GetError());
    return -1;
  }
  task->id = id;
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
