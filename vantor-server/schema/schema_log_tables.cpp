// Schema steps of the tables that record what happened: the system log
// zavt_logs with its type names zavt_logs_tipos, and the statistics tables
// tblstats_tp and tblstats. The server writes no rows into the log; the
// suite's clients do, and the periodic clean-up trims it and the statistics
// to 180 days.
#include "vantor-server/schema/schema_step.h"
#include "vantor-server/schema/schema_steps.h"
#include "vantor-server/server/vantor_server.h"

namespace {

// PostgreSQL names the id sequence of a log table zavt_logs_id_seq1 when
// zavt_logs_id_seq was already taken, i.e. when the table was made again over
// a sequence left behind. Such a table is dropped with both sequences and
// made anew below, so that its sequence is zavt_logs_id_seq again.
constexpr const char* kStaleLogSequence =
    "select relname, relnamespace from pg_class join pg_catalog.pg_namespace n ON n.oid = "
    "pg_class.relnamespace where n.nspname='public' and relname='zavt_logs_id_seq1';";

constexpr const char* kDropStaleLogTable =
    "DROP TABLE IF EXISTS zavt_logs CASCADE;"
    "DROP SEQUENCE IF EXISTS zavt_logs_id_seq CASCADE;"
    "DROP SEQUENCE IF EXISTS zavt_logs_id_seq1 CASCADE;";

constexpr const char* kCreateLogTable =
    "CREATE TABLE zavt_logs ("
    " id SERIAL,"
    " id_login bigint DEFAULT 0,"
    " tipo integer DEFAULT 0,"
    " login TEXT,"
    " nome TEXT,"
    " local TEXT,"
    " desc_abreviada TEXT,"
    " descricao text,"
    " datahora timestamp with time zone);";

constexpr const char* kCreateLogTypeTable =
    "CREATE TABLE zavt_logs_tipos (id SERIAL, tipodesc varchar(50));";

// The user and medium a log line is about; older tables also get the text
// and time types of today's table.
constexpr const char* kAddUserAndMediaColumns =
    "ALTER TABLE zavt_logs"
    " ADD COLUMN IF NOT EXISTS uid bigint,"
    " ADD COLUMN IF NOT EXISTS mid bigint,"
    " ALTER COLUMN login TYPE TEXT,"
    " ALTER COLUMN nome TYPE TEXT,"
    " ALTER COLUMN local TYPE TEXT,"
    " ALTER COLUMN desc_abreviada TYPE TEXT,"
    " ALTER COLUMN datahora TYPE timestamp with time zone;"
    "CREATE INDEX IF NOT EXISTS zavt_logs_idx_datahora ON zavt_logs USING btree (datahora);"
    "CREATE INDEX IF NOT EXISTS zavt_logs_idx_tipo ON zavt_logs USING btree (tipo);"
    "CREATE INDEX IF NOT EXISTS zavt_logs_idx_uid ON zavt_logs USING btree (uid);"
    "CREATE INDEX IF NOT EXISTS zavt_logs_idx_mid ON zavt_logs USING btree (mid);"
    "CREATE INDEX IF NOT EXISTS zavt_logs_idx_login ON zavt_logs USING btree (login);"
    "CREATE INDEX IF NOT EXISTS zavt_logs_idx_local ON zavt_logs USING btree (local);";

constexpr const char* kAddActionColumn =
    "ALTER TABLE zavt_logs ADD COLUMN IF NOT EXISTS acao bigint;"
    "CREATE INDEX IF NOT EXISTS zavt_logs_idx_acao ON zavt_logs USING btree (acao);";

}  // namespace

int CheckTable_zavtlogs(cVantorServer* server) {
  SchemaStep step(*server, "CheckTable_zavtlogs");
  step.Progress(__LINE__);

  ZAVT::DataReader& reader = step.reader();
  reader.exec(kStaleLogSequence);
  // A failed look-up yields no row: nothing is dropped.
  if (reader.HasRows() && step.Run({.runner = SchemaRunner::kReader,
                                    .fix = kDropStaleLogTable,
                                    .failLine = __LINE__}) != 0)
    return 1;

  if (!step.ProbePasses({.probe = "select id from zavt_logs limit 1 offset 0"})) {
    if (step.Run({.fix = kCreateLogTable, .failLine = __LINE__}) != 0) return 1;
    // The type names come with a new log table only; one that is missing
    // beside an existing log table stays missing.
    if (!step.ProbePasses(
            {.runner = SchemaRunner::kReader, .probe = "SELECT id FROM zavt_logs_tipos LIMIT 1;"}) &&
        step.Run({.fix = kCreateLogTypeTable, .failLine = __LINE__}) != 0)
      return 1;
    step.CloseConnection();
  }

  return step.Run({
      {.runner = SchemaRunner::kReaderId,
       .probe = "SELECT uid FROM zavt_logs LIMIT 1",
       .fix = kAddUserAndMediaColumns,
       .failLine = __LINE__},
      {.runner = SchemaRunner::kReaderId,
       .probe = "SELECT acao FROM zavt_logs LIMIT 1",
       .fix = kAddActionColumn,
       .failLine = __LINE__},
  });
}

int CheckTable_stats_tp(cVantorServer* server) {
  SchemaStep step(*server, "CheckTable_stats_tp");
  step.Progress(__LINE__);
  // The types table stands for both: tblstats is made only together with it.
  if (step.ProbePasses({.probe = "SELECT tipo FROM tblstats_tp LIMIT 1 OFFSET 0"})) return 0;
  return step.Run({
      {.fix = "CREATE TABLE tblstats_tp ("
              " tipo INTEGER,"
              " grafico INTEGER,"
              " forceupdate INTEGER,"
              " nome varchar(100),"
              " descricao varchar(255),"
              " lastdate timestamp without time zone);",
       .failLine = __LINE__},
      {.fix = "CREATE TABLE tblstats ("
              " tipo INTEGER,"
              " grafico INTEGER,"
              " contador BIGINT,"
              " data timestamp without time zone);",
       .failLine = __LINE__},
  });
}
