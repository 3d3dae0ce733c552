// The task queue's tables, tbltasks and its run log tbltasks_log: their step
// of the schema check, and the start-up step that makes sure of them once
// per server object.
#include <string>

#include "vantor-server/schema/schema_step.h"
#include "vantor-server/server/cadences.h"
#include "vantor-server/server/vantor_server.h"
#include "zavt/log.h"

namespace {

constexpr const char* kStep = "DB_TASKS_CheckTable";
constexpr const char* kInitStep = "DB_TASKS_Init";

// The start-up step's answer while it waits (cadences.h).
constexpr int kNotYet = 53;

// The table as it has always been created (the columns keep their created
// types; the last pair below turns the texts into TEXT).
constexpr const char* kCreateTasks =
    "CREATE TABLE tbltasks ("
    " id serial NOT NULL,"
    " tipo integer,"
    " dependencyID bigint,"
    " descricao character(100),"
    " status character(1024),"
    " cmd character(4096),"
    " statusCode integer,"
    " retcode integer,"
    " periodicidade integer,"
    " intervalo integer,"
    " qtdeExecucoes integer,"
    " dt_iniciar_em timestamp without time zone,"
    " dt_terminar_em timestamp without time zone,"
    " dt_status timestamp without time zone,"
    SCHEMA_EDIT_COLUMNS
    ") WITH (OIDS=FALSE);"
    "ALTER TABLE tbltasks OWNER TO zavusr;"
    "CREATE INDEX IF NOT EXISTS tbltasks_idx_id ON tbltasks USING btree (id);"
    "CREATE INDEX IF NOT EXISTS tbltasks_idx_tipo ON tbltasks USING btree (tipo);"
    "CREATE INDEX IF NOT EXISTS tbltasks_idx_statuscode ON tbltasks USING btree (statuscode);"
    "CREATE INDEX IF NOT EXISTS tbltasks_idx_retcode ON tbltasks USING btree (retcode);"
    "CREATE INDEX IF NOT EXISTS tbltasks_idx_periodicidade ON tbltasks"
    " USING btree (periodicidade);"
    "CREATE INDEX IF NOT EXISTS tbltasks_idx_intervalo ON tbltasks USING btree (intervalo);"
    "CREATE INDEX IF NOT EXISTS tbltasks_idx_qtdeexecucoes ON tbltasks"
    " USING btree (qtdeexecucoes);"
    "CREATE INDEX IF NOT EXISTS tbltasks_idx_dt_iniciar_em ON tbltasks"
    " USING btree (dt_iniciar_em);"
    "CREATE INDEX IF NOT EXISTS tbltasks_idx_dt_status ON tbltasks USING btree (dt_status);"
    "CREATE INDEX IF NOT EXISTS tbltasks_idx_criado_em ON tbltasks USING btree (criado_em);"
    "CREATE INDEX IF NOT EXISTS tbltasks_idx_criado_por_id ON tbltasks"
    " USING btree (criado_por_id);";

constexpr const char* kCountSequence =
    "SELECT count(*) FROM information_schema.sequences"
    " WHERE sequence_name = 'tbltasks_id_seq';";

// The queue reads a new task's id back from this sequence by name. Made
// again beside a table that has rows, it starts after the highest id, so no
// new task takes the id of an old one.
constexpr const char* kCreateSequence =
    "CREATE SEQUENCE IF NOT EXISTS tbltasks_id_seq"
    " INCREMENT BY 1 START WITH 1 MINVALUE 1 NO MAXVALUE CACHE 1;"
    "ALTER TABLE tbltasks ALTER COLUMN id SET DEFAULT nextval('tbltasks_id_seq'::regclass);"
    "SELECT setval('tbltasks_id_seq', (SELECT coalesce(max(id), 0) + 1 FROM tbltasks), false);";

constexpr const char* kCreateTaskLog =
    "CREATE TABLE tbltasks_log ("
    " id serial NOT NULL,"
    " tkid bigint,"
    " retdesc character(1024),"
    " retcode integer,"
    " statuscode integer,"
    " dt_inicio timestamp without time zone,"
    " dt_termino timestamp without time zone,"
    " dt_status timestamp without time zone"
    ") WITH (OIDS=FALSE);"
    "ALTER TABLE tbltasks_log OWNER TO zavusr;"
    "CREATE INDEX IF NOT EXISTS tbltasks_log_idx_id ON tbltasks_log USING btree (id);"
    "CREATE INDEX IF NOT EXISTS tbltasks_log_idx_tkid ON tbltasks_log USING btree (tkid);"
    "CREATE INDEX IF NOT EXISTS tbltasks_log_idx_statuscode ON tbltasks_log"
    " USING btree (statuscode);"
    "CREATE INDEX IF NOT EXISTS tbltasks_log_idx_retcode ON tbltasks_log USING btree (retcode);"
    "CREATE INDEX IF NOT EXISTS tbltasks_log_idx_dt_status ON tbltasks_log"
    " USING btree (dt_status);"
    "CREATE INDEX IF NOT EXISTS tbltasks_log_idx_dt_inicio ON tbltasks_log"
    " USING btree (dt_inicio);"
    "CREATE INDEX IF NOT EXISTS tbltasks_log_idx_dt_termino ON tbltasks_log"
    " USING btree (dt_termino);";

// One statement, so the table is rewritten once.
constexpr const char* kAddVersionAndTexts =
    "ALTER TABLE tbltasks ADD COLUMN IF NOT EXISTS versao INTEGER,"
    " ALTER COLUMN descricao TYPE TEXT,"
    " ALTER COLUMN status TYPE TEXT,"
    " ALTER COLUMN cmd TYPE TEXT,"
    " ALTER COLUMN criado_por TYPE TEXT,"
    " ALTER COLUMN criado_em TYPE TEXT,"
    " ALTER COLUMN editado_por TYPE TEXT,"
    " ALTER COLUMN editado_em TYPE TEXT;";

// A log line of this server: "clienteid: <id> " before `text`.
std::string forClient(int clientId, const char* text) {
  return "clienteid: " + std::to_string(clientId) + " " + text;
}

// The pair's fix when its probe fails, told in the log (info) first.
int ensure(SchemaStep& step, SchemaPair pair, const std::string& change) {
  if (step.ProbePasses(pair)) return 0;
  LOGI("%s", change.c_str());
  pair.probe = nullptr;
  return step.Run(pair);
}

// A table left by an old layout, recognisable by its second id sequence
// tbltasks_id_seq1, is removed with both sequences (its rows are lost) so
// that the table is made anew. 0, or 40 after the failure record and the
// pause.
int removeOldLayout(SchemaStep& step, int clientId) {
  ZAVT::DataReader& reader = step.reader();
  const int found = reader.exec("SELECT relname FROM pg_class WHERE relname='tbltasks_id_seq1';");
  if (found < 0) {
    step.Fail(__LINE__, reader.error, forClient(clientId, "Erro verificando tbltasks_id_seq1 %s").c_str());
    return kStatusDatabaseFailure;
  }
  if (found == 0) return 0;
  LOGI("clienteid: %d tbltasks de formato antigo (tbltasks_id_seq1): apagando a tabela e as "
       "sequencias para criar de novo",
       clientId);
  struct Drop {
    const char* sql;
    const char* failLog;
    int line;
  };
  const Drop drops[] = {
      {"DROP TABLE IF EXISTS tbltasks CASCADE;", "Erro verificando tbltasks %s", __LINE__},
      {"DROP SEQUENCE IF EXISTS tbltasks_id_seq1 CASCADE;", "Erro verificando tbltasks_id_seq1 %s",
       __LINE__},
      {"DROP SEQUENCE IF EXISTS tbltasks_id_seq CASCADE;", "Erro verificando tbltasks_id_seq %s",
       __LINE__},
  };
  for (const Drop& drop : drops) {
    if (reader.exec(drop.sql) < 0) {
      step.Fail(drop.line, reader.error, forClient(clientId, drop.failLog).c_str());
      return kStatusDatabaseFailure;
    }
  }
  return 0;
}

}  // namespace

int cVantorServer::DB_TASKS_CheckTable() {
  SchemaStep step(*this, kStep);
  step.Progress(__LINE__);
  if (const int removed = removeOldLayout(step, clientId); removed != 0) return removed;

  // Without its table no other pair can do anything: its failure is only
  // logged, and the chain stops at once.
  const std::string tasksFail = forClient(clientId, "Erro criando tbltasks %s");
  if (ensure(step,
             {.probe = "select id from tbltasks limit 1 offset 0;",
              .fix = kCreateTasks,
              .failLine = __LINE__,
              .failLog = tasksFail.c_str(),
              .failure = SchemaFailure::kLogOnly,
              .closeAfterFix = true},
             forClient(clientId, "tbltasks nao existe, criando tbltasks")) != 0)
    return 1;

  LOGD("clienteid: %d Checando tbltasks_id_seq", clientId);
  const int sequences = step.db().BD_ExecCountQuery(kCountSequence);
  LOGD("clienteid: %d Checando tbltasks_id_seq: %d", clientId, sequences);
  const std::string sequenceFail = forClient(clientId, "Erro criando tbltasks_id_seq %s");
  if (sequences <= 0) {
    LOGI("clienteid: %d tbltasks_id_seq nao existe, criando tbltasks_id_seq", clientId);
    if (step.Run({.fix = kCreateSequence, .failLine = __LINE__, .failLog = sequenceFail.c_str()}) !=
        0)
      return 1;
  }

  const std::string logFail = forClient(clientId, "Erro criando tbltasks_log %s");
  const std::string nameFail = forClient(clientId, "Erro criando fname tbltasks %s");
  const std::string versionFail = forClient(clientId, "Erro criando versao tbltasks %s");
  if (ensure(step,
             {.probe = "select id from tbltasks_log limit 1 offset 0;",
              .fix = kCreateTaskLog,
              .failLine = __LINE__,
              .failLog = logFail.c_str(),
              .closeAfterFix = true},
             forClient(clientId, "tbltasks_log nao existe, criando tbltasks_log")) != 0)
    return 1;

  LOGD("clienteid: %d Checando fname tbltasks", clientId);
  if (ensure(step,
             {.probe = "SELECT fname FROM tbltasks LIMIT 1;",
              .fix = "ALTER TABLE tbltasks ADD COLUMN IF NOT EXISTS fname TEXT;",
              .failLine = __LINE__,
              .failLog = nameFail.c_str(),
              .closeAfterFix = true},
             forClient(clientId, "Checando fname tbltasks: nao existe, criando fname")) != 0)
    return 1;

  LOGD("clienteid: %d Checando versao tbltasks", clientId);
  if (ensure(step,
             {.probe = "SELECT versao FROM tbltasks LIMIT 1;",
              .fix = kAddVersionAndTexts,
              .failLine = __LINE__,
              .failLog = versionFail.c_str(),
              .closeAfterFix = true},
             forClient(clientId, "Checando versao tbltasks: nao existe, criando versao")) != 0)
    return 1;

  return 0;
}

int cVantorServer::DB_TASKS_Init() {
  if (startupSteps.pendingTaskTables.load() == kPendingDone) return 0;
  task.WriteRecord(kStatusWaiting, kInitStep, 1092, "Verificando tarefas [1090]");
  if (startupSteps.watchRetry.getMilliseconds() < vantor::cadence::kTaskTablesStartWaitMs)
    return kNotYet;

  LOGD("clienteid: %d", clientId);
  const int result = DB_TASKS_CheckTable();
  if (result != 0) {
    outages.Failed(kStartupRoad,
                   "Erro ao criar a tabela de tarefas (resultado " + std::to_string(result) + ")",
                   vantor::log::Level::error);
    startupSteps.watchRetry.Start();
    return result;
  }
  startupSteps.pendingTaskTables = kPendingDone;
  return 0;
}
