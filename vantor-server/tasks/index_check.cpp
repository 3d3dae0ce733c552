// The index check: the indexes of the large tables brought to the set this
// build expects (index_definitions.h). Hash indexes of earlier builds are
// dropped; every definition that is missing, or has another access method, is
// queued as a CREATE INDEX CONCURRENTLY task, which the task runner builds later, so the
// check never waits for an index to be built and the tables stay writable.
#include <libpq-fe.h>

#include <cstdio>
#include <string>

#include "utils/cBD.h"
#include "utils/pg_result.h"
#include "vantor-server/server/build_stamps.h"
#include "vantor-server/server/cadences.h"
#include "vantor-server/server/vantor_server.h"
#include "vantor-server/tasks/index_definitions.h"
#include "zavt/log.h"
#include "zavt/system.h"
#include "zavt/u_thread.h"
#include "zavt/zavt_vantor.h"

namespace {

using vantor::indexes::IndexDefinition;
using vantor::indexes::IndexDefinitionTable;

constexpr const char* kEntry = "tkcheckIndex";
constexpr const char* kFunc = "CheckIndex";

// Lines of the status records: `task` for the entry, `sinc` for the check.
constexpr int kLineEntryStart = 6263;
constexpr int kLineEntryEnd = 6281;
constexpr int kLineOldIndexes = 6312;
constexpr int kLineListFailed = 6320;
constexpr int kLineDropping = 6331;
constexpr int kLineKept = 6336;
constexpr int kLineDropFailed = 6342;
constexpr int kLineCreation = 6354;
constexpr int kLineRow = 6362;
constexpr int kLineCreating = 6375;
constexpr int kLineQueueFailed = 6388;
constexpr int kLineEnd = 6399;

// The hash indexes of the public schema, each with the constraint it backs
// (null when none). Only the access method counts: a btree index on a column
// whose name holds "hash" (another program's, perhaps) is left alone.
constexpr const char* kListHashIndexes =
    "SELECT i.schemaname, i.indexname,"
    " (SELECT c.conname FROM pg_constraint c"
    "   WHERE c.conindid = format('%I.%I', i.schemaname, i.indexname)::regclass LIMIT 1)"
    " FROM pg_indexes i"
    " WHERE i.schemaname = 'public' AND i.indexdef ~* ' USING hash '"
    " ORDER BY i.indexname;";

// Runs until the task tables the check queues into are ready: without them
// nothing can be queued, so the check waits as long as it takes. Told once
// on the check's road of the outage report, and once more when they are
// ready.
void waitForTaskTables(cVantorServer& server) {
  for (int result; (result = server.DB_TASKS_CheckTable()) != 0;) {
    server.outages.Failed(kFunc,
                          "Erro ao verificar tarefas (resultado " + std::to_string(result) +
                              "): os índices esperam pelas tabelas de tarefas",
                          vantor::log::Level::error);
    ZAVT::sThread::Sleep(vantor::cadence::kIndexTaskTablesRetryMs);
  }
  server.outages.Worked(kFunc, "tabelas de tarefas prontas");
}

// A failure of the check: its record in `sinc` and the retry pause.
int fail(cVantorServer& server, int line, const std::string& desc, int result) {
  server.sinc.WriteRecord(kStatusDatabaseFailure, kFunc, line, desc);
  cVantorServer::RetryPause();
  return result;
}

// Drops the hash indexes of earlier builds. One that backs a constraint
// cannot go without the constraint, which is not this check's to remove: it
// stays, and is reported. 0, or 1 when the list or a drop failed.
int dropHashIndexes(cVantorServer& server, cBD& db) {
  vantor::db::PgResult list;
  if (db.exec2(kListHashIndexes, list.slot()) < 0) {
    LOGE("clienteid: %d ERRO: %s", server.clientId, db.GetError());
    return fail(server, kLineListFailed, db.GetError(), 1);
  }
  for (int row = 0; row < PQntuples(list.get()); ++row) {
    std::string schema, name, constraint;
    db.GetValue(list.get(), row, 0, &schema);
    db.GetValue(list.get(), row, 1, &name);
    db.GetValue(list.get(), row, 2, &constraint);
    const std::string shown = "Sinc. Check index: [" + name + "]";
    if (!constraint.empty()) {
      LOGW("clienteid: %d índice hash %s mantido: sustenta a restrição %s", server.clientId,
           vantor::log::Excerpt(name).c_str(), vantor::log::Excerpt(constraint).c_str());
      server.sinc.WriteRecord(kStatusWaiting, kFunc, kLineKept,
                              shown + " mantido: sustenta a restrição " + constraint);
      continue;
    }
    LOGI("clienteid: %d %s", server.clientId, vantor::log::Excerpt(shown).c_str());
    server.sinc.WriteRecord(kStatusWaiting, kFunc, kLineDropping, shown);
    std::string quotedSchema, quotedName;
    if (db.SqlIdentifier(schema, quotedSchema) != cBD::kOk ||
        db.SqlIdentifier(name, quotedName) != cBD::kOk ||
        db.exec2(("DROP INDEX IF EXISTS " + quotedSchema + "." + quotedName + " CASCADE;")
                     .c_str()) < 0) {
      LOGE("clienteid: %d índice %s não removido: %s", server.clientId,
           vantor::log::Excerpt(name).c_str(), db.GetError());
      return fail(server, kLineDropFailed, db.GetError(), 1);
    }
  }
  return 0;
}

// Whether the definition's index is there with its access method. Only the
// name, the table and the method are compared: an index of that name with
// other columns counts as in place. A failed look-up counts as missing.
bool inPlace(cBD& db, const IndexDefinition& definition) {
  char probe[1024];
  std::snprintf(probe, sizeof probe,
                "select * from pg_indexes where tablename = '%s' and indexname='%s' and "
                "indexdef ilike  '%%%s%%' ;",
                definition.table, definition.index, definition.method);
  return db.exec2(probe) > 0;
}

// Queues the creation of definition `n`, after dropping whatever index holds
// its name (another access method). 0, or 40 when it could not be queued.
int queueCreation(cVantorServer& server, cBD& db, int n) {
  const IndexDefinition& definition = IndexDefinitionTable[n];
  LOGI("clienteid: %d CRIANDO INDICE: %s isso pode demorar muito...", server.clientId,
       definition.index);
  char text[1024];
  std::snprintf(text, sizeof text, "Sinc. Check index: [%d] criando...", n + 1);
  server.sinc.WriteRecord(kStatusWaiting, kFunc, kLineCreating, text);
  ZAVT::sThread::Sleep(vantor::cadence::kIndexRowPauseMs);

  // Its failure is of no account: the creation that follows then finds the
  // name taken and counts as done.
  std::snprintf(text, sizeof text, "DROP INDEX IF EXISTS %s;", definition.index);
  (void)db.exec2(text);

  std::snprintf(text, sizeof text, "CREATE INDEX: [%d]", n);
  if (server.DB_TASKS_Add_PGBD_SQL(text, definition.statement, 0, &db) < 0) {
    LOGE("clienteid: %d ERRO %s %s", server.clientId, text, definition.statement);
    return fail(server, kLineQueueFailed, text, kStatusDatabaseFailure);
  }
  return 0;
}

}  // namespace

int cVantorServer::tkcheckIndex() {
  ZAVT::sSystem::SetThreadName(kEntry);
  cBD db(config->ConnInfo().c_str(), kEntry);
  running.indexCheck = 1;
  task.WriteRecord(kStatusWaiting, kEntry, kLineEntryStart, "Verificando índices");
  LOGI("clienteid: %d PREPARANDO PARA RODAR COM ESTA VERSAO: Verificando os indices", clientId);

  // On a failure the flag stays up: the start-up goes through the check
  // again before anything that waits for it may run.
  if (CheckIndex(false) != 0) {
    LOGE("clienteid: %d Erro ao verificar os índices", clientId);
    return 1;
  }
  // A stamp not saved only means the next start checks again.
  if (db.ConfigSave(vantor::build::kStampSection, vantor::build::kTableIndexVersionKey,
                    vantor::build::TableIndexVersionStamp) != 0)
    LOGW("clienteid: %d versão dos índices não gravada: %s", clientId, db.GetError());
  LOGI("clienteid: %d Sinc. Check indexes %d\nFim de verificação dos índices", clientId,
       kLineEntryEnd);
  task.WriteRecord(kStatusWaiting, kEntry, kLineEntryEnd, "Verificando índices: Fim");
  running.indexCheck = 0;
  return 0;
}

int cVantorServer::CheckIndex(bool endProcessWhenDone) {
  cBD db(config->ConnInfo().c_str(), kFunc);
  LOGD("clienteid: %d ...", clientId);
  waitForTaskTables(*this);

  sinc.WriteRecord(kStatusWaiting, kFunc, kLineOldIndexes, "Verificando índices antigos");
  if (dropHashIndexes(*this, db) != 0) return 1;

  sinc.WriteRecord(kStatusWaiting, kFunc, kLineCreation, "Verificando criação dos índices...");
  ZAVT::sThread::Sleep(vantor::cadence::kIndexRowPauseMs);
  for (int n = 0; IndexDefinitionTable[n].statement != nullptr; ++n) {
    // Per row at debug: a start-up that fails later walks the list again.
    LOGD("clienteid: %d INDICES: %s", clientId, IndexDefinitionTable[n].index);
    char text[64];
    std::snprintf(text, sizeof text, "Sinc. Check index: [%d]", n + 1);
    sinc.WriteRecord(kStatusWaiting, kFunc, kLineRow, text);
    ZAVT::sThread::Sleep(vantor::cadence::kIndexRowPauseMs);
    if (inPlace(db, IndexDefinitionTable[n])) continue;
    if (const int result = queueCreation(*this, db, n); result != 0) return result;
  }

  LOGI("clienteid: %d INDICES: FIM. [%d]", clientId, kLineEnd);
  sinc.WriteRecord(kStatusDone, kFunc, kLineEnd, "Fim da verificação de índices");
  if (endProcessWhenDone) ZAVT::sSystem::Exit(0, kFunc, false);
  return 0;
}
