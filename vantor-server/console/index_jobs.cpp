// The index jobs of the console: dropping the indexes of a table (the index
// stamp cleared, so the index check of the next start queues them again)
// and queueing reindex tasks for the server's task runner. A table named on
// the command line must be a base table of the public schema before it goes
// into any statement, and then goes in as a quoted identifier; catalogue
// names are compared as escaped literals.
#include <string>
#include <vector>

#include "utils/cBD.h"
#include "utils/pg_result.h"
#include "utils/sql_state.h"
#include "vantor-server/console/console_jobs.h"
#include "vantor-server/console/job_frame.h"
#include "vantor-server/server/build_stamps.h"
#include "vantor-server/server/vantor_server.h"
#include "vantor-server/tasks/task_commands.h"
#include "zavt/console_args.h"
#include "zavt/log.h"
#include "zavt/tcp_print.h"

namespace {

using vantor::db::PgResult;

constexpr const char* kAllTables = "-all";
constexpr const char* kPublicTables =
    "SELECT table_name FROM information_schema.tables WHERE table_schema = 'public' AND "
    "table_type = 'BASE TABLE';";

// The names of the public base tables in catalogue order; a list that
// cannot be read ends the job with exit code 0 (nothing was done).
std::vector<std::string> publicTables(cBD& db, const char* job, int channel) {
  PgResult tables;
  const int rows = db.exec2(kPublicTables, tables.slot());
  if (rows < 0) JOB_TablesNotListed(db, job, channel, 0);
  std::vector<std::string> names(static_cast<size_t>(rows));
  for (int row = 0; row < rows; ++row) db.GetValue(tables.get(), row, 0, &names[row]);
  return names;
}

// The opening both index jobs share: without `option` the job ends with 0;
// otherwise it prints its heading and the argument after the option (a
// table name or "-all"; "" when the option comes last) and returns it.
const char* indexJobArgument(int argc, char** argv, const char* option, const char* heading,
                             const char* job) {
  const int at = u_CMD_Arg_Check(argc, argv, option);
  if (at <= 0) JOB_Exit(0, job, __LINE__);
  const char* argument = at + 1 < argc ? argv[at + 1] : "";
  u_tcp_fprintf(kConsoleChannel, "\r\n\r\n%s", heading);
  u_tcp_fprintf(kConsoleChannel, "\r\n%s: %s", heading, argument);
  return argument;
}

void refuseTable(const char* job, int channel, const char* name) {
  LOGE("%s: ERRO: \"%s\" não é uma tabela do banco de dados: nada foi feito", job,
       vantor::log::Excerpt(name).c_str());
  u_tcp_fprintf(channel, "\r\nERRO: %s NAO E UMA TABELA DO BANCO DE DADOS", name);
}

// The reindex task of one table, on `db`'s connection for the check. 0
// queued (or pending already), 1 refused or failed.
int queueReindex(cVantorServer* server, cBD& db, int channel, const char* name) {
  constexpr const char* kJob = "VANTOR_reindexTable";
  // The name alone, as the task list shows it; it names the public table
  // checked here on the runner's connection too. The runner runs the
  // statement only in the form TASK_ReindexStatement gives it.
  if (!JOB_IsPublicTable(db, name)) {
    refuseTable(kJob, channel, name);
    return 1;
  }
  const std::string statement = TASK_ReindexStatement(name);
  return server->DB_TASKS_Add_PGBD_SQL(statement.c_str(), statement.c_str(), 0) < 0 ? 1 : 0;
}

// The dropped indexes come back at the next start: its index check runs
// only while the stored index stamp differs from the build's, so the stamp
// is removed (a database without the configuration table has none). One
// that cannot be removed ends the job with 1 and why.
void clearIndexStamp(cBD& db, const char* job) {
  if (db.ConfigDelete(vantor::build::kStampSection, vantor::build::kTableIndexVersionKey) ==
          cBD::kOk ||
      vantor::db::IsUndefinedTable(db.LastSqlState())) {
    LOGI("%s: marca dos índices apagada: o próximo início põe na fila os índices que faltam", job);
    return;
  }
  const std::string reason = vantor::log::Excerpt(db.GetError());
  LOGE("%s: ERRO: a marca dos índices não pôde ser apagada: %s", job, reason.c_str());
  u_tcp_fprintf(kConsoleChannel,
                "\r\nERRO: A MARCA DOS INDICES NAO FOI APAGADA, ELES NAO SERAO RECRIADOS AO "
                "REINICIAR: %s",
                reason.c_str());
  JOB_Exit(1, job, __LINE__);
}

}  // namespace

int deleteIndex(const char* name) {
  constexpr const char* kJob = "deleteIndex";
  const auto config = JOB_Config();
  cBD list(config->ConnInfo().c_str(), kJob);
  cBD drop(config->ConnInfo().c_str(), kJob);
  std::string table, literal;
  if (!JOB_IsPublicTable(list, name) || !JOB_QuotedTable(list, name, table) ||
      list.SqlLiteral(name, literal) != cBD::kOk) {
    refuseTable(kJob, kConsoleChannel, name != nullptr ? name : "");
    return 1;
  }

  PgResult indexes;
  const std::string query =
      "SELECT indexname FROM pg_indexes WHERE schemaname='public' AND tablename=" + literal;
  const int rows = list.exec2(query.c_str(), indexes.slot());
  if (rows < 0) u_tcp_fprintf(kConsoleChannel, "\r\nERROR: %s", list.GetError());
  for (int row = 0; row < rows; ++row) {
    std::string index, quoted;
    list.GetValue(indexes.get(), row, 0, &index);
    int result = -1;
    if (drop.SqlIdentifier(index, quoted) == cBD::kOk)
      result = drop.exec2(("DROP INDEX IF EXISTS public." + quoted + ";").c_str());
    u_tcp_fprintf(kConsoleChannel, "\r\nAPAGANDO: %s.%s\t\t[%d]", name, index.c_str(), result);
  }
  u_tcp_fprintf(kConsoleChannel, "\r\nFinalizando!\r\n");
  if (list.exec2(("VACUUM FULL " + table + ";").c_str()) < 0)
    u_tcp_fprintf(kConsoleChannel, "ERRO: %s", list.GetError());
  u_tcp_fprintf(kConsoleChannel, "\r\nPRONTO: %s", name);
  return 0;
}

int VANTOR_DeleteTableIndices(int argc, char** argv) {
  constexpr const char* kJob = "VANTOR_DeleteTableIndices";
  const auto config = JOB_Config();
  cVantorServer server(0);
  const char* argument =
      indexJobArgument(argc, argv, "-delete-table-indexes", "DELETE TABLE INDEXES", kJob);

  cBD db(config->ConnInfo().c_str(), kJob);
  if (std::string(argument) != kAllTables) {
    if (deleteIndex(argument) != 0) JOB_Exit(1, kJob, __LINE__);
  } else {
    server.VANTOR_DeleteTempTables();
    for (const std::string& table : publicTables(db, kJob, kConsoleChannel))
      deleteIndex(table.c_str());
    u_tcp_fprintf(kConsoleChannel, "\r\n");
  }
  clearIndexStamp(db, kJob);
  u_tcp_fprintf(kConsoleChannel, "\r\nPronto!\r\n");
  JOB_Exit(0, kJob, __LINE__);
}

int VANTOR_reindexTable(cVantorServer* server, int channel, const char* name) {
  constexpr const char* kJob = "VANTOR_reindexTable";
  if (server == nullptr || name == nullptr) return 1;
  u_tcp_fprintf(channel, "\r\n\r\nREINDEX");
  u_tcp_fprintf(channel, "\r\nREINDEX: %s", name);
  cBD db(server->config->ConnInfo().c_str(), kJob);
  if (std::string(name) != kAllTables) return queueReindex(server, db, channel, name);

  u_tcp_fprintf(channel, "\r\n\r\nREINDEX Banco de dados");
  for (const std::string& table : publicTables(db, kJob, channel))
    if (queueReindex(server, db, channel, table.c_str()) != 0) return 1;
  u_tcp_fprintf(channel, "\r\n");
  return 0;
}

int VANTOR_ReindexTable(int argc, char** argv) {
  constexpr const char* kJob = "VANTOR_ReindexTable";
  const auto config = JOB_Config();
  cVantorServer server(0);
  const char* argument = indexJobArgument(argc, argv, "-reindex", "REINDEX", kJob);

  if (std::string(argument) != kAllTables) {
    if (VANTOR_reindexTable(&server, kConsoleChannel, argument) != 0) JOB_Exit(1, kJob, __LINE__);
  } else {
    u_tcp_fprintf(kConsoleChannel, "\r\n\r\nREINDEX Banco de dados");
    cBD db(config->ConnInfo().c_str(), kJob);
    // The database by its quoted name: older servers want it named. Its
    // result is not looked at; the queued tasks do the work that counts.
    std::string database;
    PgResult current;
    if (db.exec2("SELECT current_database()", current.slot()) > 0) {
      db.GetValue(current.get(), 0, 0, &database);
      std::string quoted;
      if (db.SqlIdentifier(database, quoted) == cBD::kOk)
        (void)db.exec2(("REINDEX DATABASE " + quoted).c_str());
    }
    for (const std::string& table : publicTables(db, kJob, kConsoleChannel))
      VANTOR_reindexTable(&server, kConsoleChannel, table.c_str());
    u_tcp_fprintf(kConsoleChannel, "\r\n");
  }
  u_tcp_fprintf(kConsoleChannel, "\r\nCOMANDOS AGENDADOS...");
  JOB_Exit(0, kJob, __LINE__);
}
