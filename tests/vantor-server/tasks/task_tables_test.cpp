// The task queue's tables against the test PostgreSQL: made on a database
// without them, completed from the layouts an older database may hold, and
// the start-up step that waits for the retry stopwatch before it looks.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>
#include <string>

#include "support/manual_clock.h"
#include "vantor-server/server/vantor_server.h"
#include "vantor-server/support/schema_test_support.h"
#include "vantor-server/support/server_test_support.h"
#include "zavt/task_cmd_cipher.h"

namespace {

using vantor::test::LogCapture;
using vantor::test::PgContent;
using vantor::test::StatusJournal;

const std::string kTasksLayout =
    "id integer not null default nextval('tbltasks_id_seq'::regclass), tipo integer, "
    "dependencyid bigint, descricao text, status text, cmd text, statuscode integer, "
    "retcode integer, periodicidade integer, intervalo integer, qtdeexecucoes integer, "
    "dt_iniciar_em timestamp without time zone, dt_terminar_em timestamp without time zone, "
    "dt_status timestamp without time zone, criado_por_id integer, criado_por text, "
    "criado_em text, data_criacao timestamp without time zone, editado_por_id integer, "
    "editado_por text, editado_em text, data_edicao timestamp without time zone, fname text, "
    "versao integer";
const std::string kTaskLogLayout =
    "id integer not null default nextval('tbltasks_log_id_seq'::regclass), tkid bigint, "
    "retdesc character(1024), retcode integer, statuscode integer, "
    "dt_inicio timestamp without time zone, dt_termino timestamp without time zone, "
    "dt_status timestamp without time zone";
const std::set<std::string> kTaskIndexes = {
    "tbltasks_idx_id",           "tbltasks_idx_tipo",          "tbltasks_idx_statuscode",
    "tbltasks_idx_retcode",      "tbltasks_idx_periodicidade", "tbltasks_idx_intervalo",
    "tbltasks_idx_qtdeexecucoes", "tbltasks_idx_dt_iniciar_em", "tbltasks_idx_dt_status",
    "tbltasks_idx_criado_em",    "tbltasks_idx_criado_por_id"};
const std::set<std::string> kTaskLogIndexes = {
    "tbltasks_log_idx_id",        "tbltasks_log_idx_tkid",      "tbltasks_log_idx_statuscode",
    "tbltasks_log_idx_retcode",   "tbltasks_log_idx_dt_status", "tbltasks_log_idx_dt_inicio",
    "tbltasks_log_idx_dt_termino"};

int checkTaskTables(cVantorServer* server) { return server->DB_TASKS_CheckTable(); }

class TaskTablesTest : public vantor::test::SchemaTest {
 protected:
  // The names of `table`'s indexes that are plain btrees on the column the
  // name ends with.
  std::set<std::string> singleColumnIndexes(const std::string& table) {
    std::istringstream names(value(
        "SELECT string_agg(i.relname, ',') FROM pg_index x JOIN pg_class i ON i.oid = x.indexrelid "
        "JOIN pg_class t ON t.oid = x.indrelid JOIN pg_am m ON m.oid = i.relam "
        "JOIN pg_attribute a ON a.attrelid = t.oid AND a.attnum = x.indkey[0] "
        "WHERE t.relname = '" + table + "' AND m.amname = 'btree' AND x.indnatts = 1 "
        "AND i.relname = t.relname || '_idx_' || a.attname"));
    std::set<std::string> out;
    for (std::string name; std::getline(names, name, ',');) out.insert(name);
    return out;
  }
  std::string owners() {
    return value("SELECT string_agg(DISTINCT tableowner, ',') FROM pg_tables "
                 "WHERE tablename IN ('tbltasks', 'tbltasks_log')");
  }
  // The failure records (ret 40) the journal saw in the task channel.
  static size_t failureRecords(const StatusJournal& journal) {
    size_t n = 0;
    for (const auto& w : journal.writes())
      if (w.channel == "task" && w.ret() == 40) ++n;
    return n;
  }
};

class FreshTaskTablesTest : public TaskTablesTest,
                            public ::testing::WithParamInterface<PgContent> {};

TEST_P(FreshTaskTablesTest, TablesAreMadeAndARerunChangesNothing) {
  start(GetParam());
  runSteps({checkTaskTables});

  EXPECT_EQ(layouts({"tbltasks", "tbltasks_log"}),
            (std::map<std::string, std::string>{{"tbltasks", kTasksLayout},
                                                {"tbltasks_log", kTaskLogLayout}}));
  EXPECT_EQ(singleColumnIndexes("tbltasks"), kTaskIndexes);
  EXPECT_EQ(singleColumnIndexes("tbltasks_log"), kTaskLogIndexes);
  EXPECT_EQ(owners(), "zavusr");

  expectRerunChangesNothing({checkTaskTables}, {{"DB_TASKS_CheckTable", 1}});
}

INSTANTIATE_TEST_SUITE_P(Contents, FreshTaskTablesTest,
                         ::testing::Values(PgContent::kBaseOnly, PgContent::kTemplate),
                         vantor::test::contentTestName);

// A table whose id default came from a second sequence, tbltasks_id_seq1 (a
// serial column made while tbltasks_id_seq was left over), is an old layout:
// it is dropped with both sequences and made anew, empty.
TEST_F(TaskTablesTest, OldLayoutWithASecondSequenceIsMadeAnew) {
  start(PgContent::kBaseOnly);
  sql("CREATE SEQUENCE tbltasks_id_seq;"
      "CREATE TABLE tbltasks (id serial, descricao text);"
      "INSERT INTO tbltasks (descricao) VALUES ('velha')");
  ASSERT_TRUE(hasRelation("tbltasks_id_seq1"));

  runSteps({checkTaskTables});
  EXPECT_FALSE(hasRelation("tbltasks_id_seq1"));
  EXPECT_EQ(layouts({"tbltasks"}).at("tbltasks"), kTasksLayout);
  EXPECT_EQ(value("SELECT count(*) FROM tbltasks"), "0");
  EXPECT_EQ(singleColumnIndexes("tbltasks"), kTaskIndexes);
}

// The table as an older server made it: texts of fixed length, no fname or
// versao. Its rows stay, their texts without the padding, and a pending
// task in it still keeps its twin out of the queue; a task of that
// description with another command is another task.
TEST_F(TaskTablesTest, TableOfTheCreatedTypesIsUpgradedWithItsRows) {
  start(PgContent::kBaseOnly);
  sql("CREATE TABLE tbltasks (id serial NOT NULL, tipo integer, dependencyID bigint,"
      " descricao character(100), status character(1024), cmd character(4096),"
      " statusCode integer, retcode integer, periodicidade integer, intervalo integer,"
      " qtdeExecucoes integer, dt_iniciar_em timestamp, dt_terminar_em timestamp,"
      " dt_status timestamp, criado_por_id INTEGER, criado_por varchar(255),"
      " criado_em varchar(255), data_criacao timestamp, editado_por_id INTEGER,"
      " editado_por varchar(255), editado_em varchar(255), data_edicao timestamp);"
      "INSERT INTO tbltasks (tipo, descricao, cmd, statuscode, dt_iniciar_em)"
      " VALUES (1, 'CREATE INDEX: [7]', '" + ZAVT_VANTOR_Encrypt_Task_CMD("SELECT 1") +
      "', -1, now())");

  runSteps({checkTaskTables});
  EXPECT_EQ(layouts({"tbltasks", "tbltasks_log"}),
            (std::map<std::string, std::string>{{"tbltasks", kTasksLayout},
                                                {"tbltasks_log", kTaskLogLayout}}));
  EXPECT_EQ(value("SELECT '[' || descricao || ']' FROM tbltasks"), "[CREATE INDEX: [7]]");
  EXPECT_EQ(server_->DB_TASKS_Add_PGBD_SQL("CREATE INDEX: [7]", "SELECT 1", 0), 0);
  EXPECT_EQ(value("SELECT count(*) FROM tbltasks"), "1");
  EXPECT_EQ(server_->DB_TASKS_Add_PGBD_SQL("CREATE INDEX: [7]", "SELECT 2", 0), 2);
  EXPECT_EQ(value("SELECT count(*) FROM tbltasks"), "2");
}

// The signature column an earlier build added is left as it is: the chain
// neither needs nor removes it (removing it would lock the table and fail
// the writes of an earlier server still running on the database), and
// tasks are queued beside it.
TEST_F(TaskTablesTest, TheSignatureColumnOfAnEarlierBuildIsLeftUnused) {
  start(PgContent::kBaseOnly);
  runSteps({checkTaskTables});
  sql("ALTER TABLE tbltasks ADD COLUMN assinatura TEXT");
  expectRerunChangesNothing({checkTaskTables}, {{"DB_TASKS_CheckTable", 1}});
  EXPECT_EQ(layouts({"tbltasks"}).at("tbltasks"), kTasksLayout + ", assinatura text");
  EXPECT_GT(server_->DB_TASKS_Add_PGBD_SQL("reindex table \"tbltasks\";",
                                           "reindex table \"tbltasks\";", 0),
            0);
}

// A missing id sequence is made again and becomes the default of id; it
// starts after the highest id in the table.
TEST_F(TaskTablesTest, MissingSequenceIsMadeAndBecomesTheDefaultOfId) {
  start(PgContent::kBaseOnly);
  runSteps({checkTaskTables});
  for (const char* description : {"a", "b", "c"})
    ASSERT_GT(server_->DB_TASKS_Add_PGBD_SQL(description, "SELECT 1", 0), 0);
  sql("ALTER TABLE tbltasks ALTER COLUMN id DROP DEFAULT; DROP SEQUENCE tbltasks_id_seq");
  ASSERT_FALSE(hasRelation("tbltasks_id_seq"));

  runSteps({checkTaskTables});
  EXPECT_EQ(layouts({"tbltasks"}).at("tbltasks"), kTasksLayout);
  EXPECT_EQ(server_->DB_TASKS_Add_PGBD_SQL("d", "SELECT 1", 0), 4);
}

// Without its table nothing else can be made: the failure is only logged
// (no record, no pause) and the step answers 1.
TEST_F(TaskTablesTest, TableThatCannotBeMadeIsLoggedOnly) {
  start(PgContent::kBaseOnly);
  sql("CREATE VIEW tbltasks AS SELECT 1 AS numero");
  LogCapture log;
  StatusJournal journal(*server_);
  EXPECT_EQ(server_->DB_TASKS_CheckTable(), 1);
  EXPECT_EQ(failureRecords(journal), 0u);
  EXPECT_TRUE(log.contains("clienteid: 29 Erro criando tbltasks ", spdlog::level::err));
  EXPECT_FALSE(hasRelation("tbltasks_log"));
}

// Any later piece that fails writes its record with the database's reason;
// what was made before stays.
TEST_F(TaskTablesTest, RunLogThatCannotBeMadeIsRecorded) {
  start(PgContent::kBaseOnly);
  sql("CREATE VIEW tbltasks_log AS SELECT 1 AS numero");
  LogCapture log;
  EXPECT_EQ(server_->DB_TASKS_CheckTable(), 1);
  const auto task = server_->task.ToJson();
  EXPECT_EQ(task.value("ret", 0), 40);
  EXPECT_EQ(task.value("func", std::string()), "DB_TASKS_CheckTable");
  EXPECT_NE(task.value("desc", std::string()).find("tbltasks_log"), std::string::npos) << task;
  EXPECT_TRUE(log.contains("clienteid: 29 Erro criando tbltasks_log ", spdlog::level::err));
  EXPECT_TRUE(hasRelation("tbltasks_id_seq"));
}

// The start-up step: nothing before the retry stopwatch shows 5 s, then the
// tables once.
TEST_F(TaskTablesTest, StartupStepWaitsForTheRetryStopwatchThenMakesTheTablesOnce) {
  vantor::test::ManualClock clock;
  start(PgContent::kBaseOnly);
  StatusJournal journal(*server_);
  server_->startupSteps.watchRetry.Start();
  clock.advanceMs(4999);
  EXPECT_EQ(server_->DB_TASKS_Init(), 53);
  EXPECT_FALSE(hasRelation("tbltasks"));
  EXPECT_EQ(server_->task.Get("desc"), "Verificando tarefas [1090]");
  EXPECT_EQ(server_->task.Get("func"), "DB_TASKS_Init");

  clock.advanceMs(1);
  EXPECT_EQ(server_->DB_TASKS_Init(), 0);
  EXPECT_TRUE(hasRelation("tbltasks"));
  EXPECT_TRUE(hasRelation("tbltasks_log"));
  EXPECT_EQ(server_->startupSteps.pendingTaskTables.load(), kPendingDone);

  const size_t writes = journal.writes().size();
  EXPECT_EQ(server_->DB_TASKS_Init(), 0);
  EXPECT_EQ(journal.writes().size(), writes);
}

// A failure keeps the step pending and restarts the stopwatch: the next try
// waits 5 s again.
TEST_F(TaskTablesTest, StartupStepFailureRestartsTheWait) {
  vantor::test::ManualClock clock;
  start(PgContent::kBaseOnly);
  sql("CREATE VIEW tbltasks AS SELECT 1 AS numero");
  server_->startupSteps.watchRetry.Start();
  clock.advanceMs(5000);
  LogCapture log;
  EXPECT_EQ(server_->DB_TASKS_Init(), 1);
  EXPECT_TRUE(log.contains("clienteid: 29 inicialização: Erro ao criar a tabela",
                           spdlog::level::err));
  EXPECT_EQ(server_->startupSteps.pendingTaskTables.load(), kPendingSet);
  EXPECT_EQ(server_->DB_TASKS_Init(), 53);

  sql("DROP VIEW tbltasks");
  clock.advanceMs(5000);
  EXPECT_EQ(server_->DB_TASKS_Init(), 0);
  EXPECT_EQ(server_->startupSteps.pendingTaskTables.load(), kPendingDone);
}

}  // namespace
