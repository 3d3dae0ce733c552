// The task runner of one server against the test PostgreSQL, on the manual
// clock: the one-time work after start-up, the due rows of a pass, and the
// cadence of the four groups of periodic checks.
#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "support/manual_clock.h"
#include "support/ntp_responder.h"
#include "support/scoped_state.h"
#include "utils/cBD.h"
#include "vantor-server/console/console_jobs.h"
#include "vantor-server/server/vantor_server.h"
#include "vantor-server/support/schema_test_support.h"
#include "vantor-server/support/server_test_support.h"
#include "vantor-server/tasks/check_groups.h"
#include "vantor-server/tasks/index_definitions.h"
#include "vantor-server/tasks/task_record.h"
#include "zavt/settings.h"
#include "zavt/task_cmd_cipher.h"
#include "zavt/tcp_print.h"

namespace {

using vantor::test::LogCapture;
using vantor::test::ManualClock;
using vantor::test::NtpResponder;
using vantor::test::PgContent;

constexpr int64_t kSecond = 1000;
constexpr int64_t kMinute = 60 * kSecond;

class TaskRunnerTest : public vantor::test::SchemaTest {
 protected:
  void SetUp() override {
    vantor::test::setTimeZone("UTC");
    start(PgContent::kTemplate);
    vantor::test::useNetworkTimeForChecks(ntp_.address());
  }

  // The one-time work, as the slot's workers reach it.
  void oneTimeWork() { ASSERT_EQ(server_->RunOneTimeStartupTasks(), 0); }

  // The server's clock `seconds` from now, as a timestamp literal.
  static std::string at(int seconds) {
    RTCTime now{};
    RTCGetTime(&now);
    RTCTime then{};
    RTCTimeFromTimeT(RTCTimeToTimeT(now) + seconds, 0, &then);
    char text[32];
    cBD::Time2String(&then, text);
    return std::string("'") + text + "'";
  }

  // A pending task of `type`, due `startIn` seconds from now, with the
  // plain `command` stored as the queue stores it; its id. Written straight
  // into the table, as any program of the suite may.
  int addTask(int type, int startIn, int dependency = 0, const std::string& command = "x") {
    return std::stoi(value(
        "INSERT INTO tbltasks (tipo, descricao, cmd, statuscode, qtdeexecucoes, dependencyid, "
        "dt_iniciar_em) VALUES (" +
        std::to_string(type) + ", 't', " + literal(ZAVT_VANTOR_Encrypt_Task_CMD(command)) +
        ", -1, 0, " + std::to_string(dependency) + ", " + at(startIn) + ") RETURNING id"));
  }
  static std::string literal(std::string text) {
    for (size_t q = text.find('\''); q != std::string::npos; q = text.find('\'', q + 2))
      text.insert(q, 1, '\'');
    return "'" + text + "'";
  }
  // The statement of the index set's entry `name`, as the index check queues it.
  static std::string indexStatement(const std::string& name) {
    for (int n = 0; n < vantor::indexes::kIndexDefinitionCount; ++n)
      if (name == vantor::indexes::IndexDefinitionTable[n].index)
        return vantor::indexes::IndexDefinitionTable[n].statement;
    ADD_FAILURE() << name;
    return "";
  }
  std::string indexThere(const std::string& name) {
    return value("SELECT count(*) FROM pg_indexes WHERE indexname='" + name + "'");
  }
  // The runs of a task in its log, oldest first: "retcode/retdesc".
  std::string runs(int id) {
    return value("SELECT coalesce(string_agg(retcode || '/' || trim(retdesc), ' | ' ORDER BY "
                 "id), '') FROM tbltasks_log WHERE tkid=" + std::to_string(id));
  }
  std::string task(int id, const std::string& column) {
    return value("SELECT " + column + " FROM tbltasks WHERE id=" + std::to_string(id));
  }
  // The task left the queue refused, with one run in its log that says why.
  void expectRefusedOnce(int id) {
    const std::string reason = "Recusada: comando que este servidor nao enfileira, nao executada";
    EXPECT_EQ(task(id, "statuscode || '/' || retcode || '/' || qtdeexecucoes || '/' || "
                       "trim(status)"),
              "1/1/0/" + reason);
    EXPECT_EQ(runs(id), "1/" + reason);
  }

  // The groups one pass ran, in order.
  std::vector<std::string> pass() {
    LogCapture log;
    server_->DoTasks();
    std::vector<std::string> ran;
    for (const std::string& line : log.lines()) {
      const size_t at = line.find("verificacoes de ");
      if (at != std::string::npos) ran.push_back(line.substr(at + 16));
    }
    return ran;
  }

  ManualClock clock_;
  NtpResponder ntp_{0};
};

// Each group, with the clock moved exactly to its period since the
// stopwatches started, does not run; once its stopwatch shows more (a whole
// second, or a whole minute for the long ones) it runs, in the table's order
// with the others due then, and the next pass runs none. (The groups that
// ran at the period restarted their stopwatches there.)
TEST_F(TaskRunnerTest, EachGroupRunsOncePastItsPeriodInTheTablesOrder) {
  oneTimeWork();
  struct Case {
    const char* group;
    int64_t periodMs;
    int64_t unitMs;
    std::vector<std::string> ranPast;  // every group due then, in order
  };
  const Case cases[] = {
      {"30s", 30 * kSecond, kSecond, {"30s"}},
      {"90s", 90 * kSecond, kSecond, {"90s"}},
      {"15min", 15 * kMinute, kMinute, {"30s", "15min"}},
      // Also: 11 minutes after the one-time work, one pass runs it and the
      // next does not.
      {"10min", 10 * kMinute, kMinute, {"30s", "10min"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.group);
    StartCheckGroupWatches(*server_);
    clock_.advanceMs(c.periodMs);
    for (const std::string& g : pass()) EXPECT_NE(g, c.group);
    clock_.advanceMs(c.unitMs);
    EXPECT_EQ(pass(), c.ranPast);
    EXPECT_EQ(pass(), std::vector<std::string>{});
  }
}

// The 90-second group waits while the index check runs, however long; its
// stopwatch keeps counting, so the first pass after the check runs it.
TEST_F(TaskRunnerTest, TheNinetySecondGroupWaitsForTheIndexCheck) {
  oneTimeWork();
  server_->running.indexCheck = 1;
  clock_.advanceMs(20 * kMinute);
  EXPECT_EQ(pass(), (std::vector<std::string>{"30s", "15min", "10min"}));
  server_->running.indexCheck = 0;
  EXPECT_EQ(pass(), std::vector<std::string>{"90s"});
}

// The groups do the work of their checks: the 30-second one puts a user
// left in state '4' back in the send queue, the 90-second one cleans old
// finished tasks up, the 10-minute one closes a visit open for 11 days.
TEST_F(TaskRunnerTest, TheGroupsDoTheirChecksWork) {
  vantor::Settings::instance().set("client_id", "29");  // the clean-up's database
  oneTimeWork();
  sql("INSERT INTO tblusuarios (id, tipo, nome, sinc) VALUES (7, 1, 'Ana', '4')");
  sql("INSERT INTO tbltasks (tipo, descricao, statuscode, data_criacao) VALUES (1, 'velha', 1, "
      "NOW() - INTERVAL '61 days')");
  sql("INSERT INTO tblvisitas (id, saida_status, data_entrada) VALUES (1, 0, NOW() - INTERVAL "
      "'11 days')");

  clock_.advanceMs(31 * kSecond);
  pass();
  EXPECT_EQ(value("SELECT sinc FROM tblusuarios WHERE id=7"), "0");
  EXPECT_EQ(value("SELECT count(*) FROM tbltasks WHERE descricao='velha'"), "1");

  clock_.advanceMs(60 * kSecond);
  pass();
  EXPECT_EQ(value("SELECT count(*) FROM tbltasks WHERE descricao='velha'"), "0");
  EXPECT_EQ(value("SELECT saida_status FROM tblvisitas WHERE id=1"), "0");

  clock_.advanceMs(10 * kMinute);
  pass();
  EXPECT_EQ(value("SELECT saida_status FROM tblvisitas WHERE id=1"), "6");
}

// A pass with every group due works on the task worker's kept connection
// alone. The server's own connection text leads nowhere, so any check that
// opened a connection of its own would fail (and say so); the work is done
// all the same, and the database sees one session of the server's.
TEST_F(TaskRunnerTest, APassWithEveryGroupDueOpensNoConnectionBeyondTheKeptOne) {
  auto& settings = vantor::Settings::instance();
  settings.set("db_conninfo", "host=127.0.0.1 port=1 dbname=nada connect_timeout=2");
  settings.set("client_id", "30");
  cVantorServer server(30);
  server.taskRunner.taskConnection = std::make_unique<cBD>(conn().c_str(), "test");
  server.startupSteps.pendingOneTimeTasks = kPendingDone;
  StartCheckGroupWatches(server);
  sql("INSERT INTO tblusuarios (id, tipo, nome, sinc) VALUES (7, 1, 'Ana', '7')");
  sql("INSERT INTO tblmidias (id, user_id, tipo, sinc, habilitado, enb_validade, data_validade) "
      "VALUES (5, 7, 1, '1', '1', 1, NOW() - INTERVAL '1 day')");
  sql("INSERT INTO tblvisitas (id, saida_status, data_entrada) VALUES (1, 0, NOW() - INTERVAL "
      "'11 days')");
  sql("INSERT INTO tblvantors (id, tipo, localvantor, midia_tipo, midia_ns32_0, id_midia_bd) "
      "VALUES (1, 1, 'Botoeira', 16, 5, 0)");
  clock_.advanceMs(16 * kMinute);

  LogCapture log;
  server.DoTasks();
  EXPECT_EQ(log.count("verificacoes de"), 4u);
  EXPECT_EQ(log.countAtLeast("", spdlog::level::warn), 0u) << log.text();
  EXPECT_EQ(value("SELECT sinc FROM tblusuarios WHERE id=7"), "0");
  EXPECT_EQ(value("SELECT habilitado FROM tblmidias WHERE id=5"), "2");
  EXPECT_EQ(value("SELECT saida_status FROM tblvisitas WHERE id=1"), "6");
  EXPECT_EQ(value("SELECT tipo FROM tblvantors WHERE id=1"), "29");
  const int kept = PQbackendPID(server.taskRunner.taskConnection->Connect(0, 2));
  EXPECT_EQ(value("SELECT string_agg(pid::text, ',') FROM pg_stat_activity WHERE datname="
                  "current_database() AND application_name='vantor-server'"),
            std::to_string(kept));
}

// Due rows: one whose start time is a minute ahead starts only once the
// clock has passed it (a later hour of the same day holds it back as well);
// a task whose dependency is pending waits 5 minutes with the reason, and
// starts once the dependency has finished.
TEST_F(TaskRunnerTest, DueRowsStartAtTheirTimeAndWaitForTheirDependency) {
  oneTimeWork();
  // A reindex of a view fails for good (not a table): its task stays
  // pending, retried.
  sql("CREATE VIEW vista AS SELECT 1 AS um");
  const int later = addTask(kTaskSql, 60, 0, "reindex table \"tblmidias\";");
  const int first = addTask(kTaskSql, -60, 0, "reindex table \"vista\";");
  const int second = addTask(kTaskSql, -60, first, "reindex table \"tblusuarios\";");

  pass();
  EXPECT_EQ(task(later, "statuscode || '/' || qtdeexecucoes"), "-1/0");
  EXPECT_EQ(task(first, "statuscode || '/' || qtdeexecucoes"), "0/1");
  EXPECT_EQ(task(second, "qtdeexecucoes"), "0");
  EXPECT_EQ(task(second, "trim(status)"),
            "Aguardando tarefa: " + std::to_string(first) + " terminar.");
  EXPECT_EQ("'" + task(second, "dt_iniciar_em") + "'", at(5 * 60));

  clock_.advanceMs(59 * kSecond);
  pass();
  EXPECT_EQ(task(later, "qtdeexecucoes"), "0");
  clock_.advanceMs(kSecond);
  pass();
  EXPECT_EQ(task(later, "statuscode || '/' || qtdeexecucoes || '/' || trim(status)"),
            "1/1/Pronto!");

  sql("UPDATE tbltasks SET statuscode=1 WHERE id=" + std::to_string(first));
  clock_.advanceMs(4 * kMinute);
  pass();
  EXPECT_EQ(task(second, "statuscode || '/' || qtdeexecucoes || '/' || trim(status)"),
            "1/1/Pronto!");
}

// A failing SQL task is put off 5 minutes on the server's clock: the passes
// before that leave it alone (one run in its log), the first pass after
// runs it again.
TEST_F(TaskRunnerTest, AFailingTaskRunsAgainOnlyFiveMinutesLater) {
  oneTimeWork();
  sql("CREATE VIEW vista AS SELECT 1 AS um");  // no table: its reindex fails
  const int id = server_->DB_TASKS_Add_PGBD_SQL("falha", "reindex table \"vista\";", 0);
  ASSERT_GT(id, 0);
  pass();
  EXPECT_EQ(task(id, "statuscode || '/' || qtdeexecucoes"), "0/1");
  for (int i = 0; i < 4; ++i) {
    clock_.advanceMs(74 * kSecond);  // 4 min 56 s in all
    pass();
  }
  clock_.advanceMs(3 * kSecond);
  pass();
  EXPECT_EQ(task(id, "qtdeexecucoes"), "1");
  EXPECT_EQ(value("SELECT count(*) FROM tbltasks_log WHERE tkid=" + std::to_string(id)), "1");
  clock_.advanceMs(kSecond);
  pass();
  EXPECT_EQ(task(id, "qtdeexecucoes"), "2");
  EXPECT_EQ(value("SELECT count(*) FROM tbltasks_log WHERE tkid=" + std::to_string(id)), "2");
}

// Two servers of one database, each with a data folder of its own (as two
// processes that serve different clients): each runs every index task the
// other queued, with the statement as the index check queues it.
TEST_F(TaskRunnerTest, TwoServersOfOneDatabaseRunTheIndexTasksEachOtherQueued) {
  auto& settings = vantor::Settings::instance();
  const std::string folderA = settings.get("data_dir");
  const std::string folderB = folderA + "-b";
  cVantorServer other(30);
  other.startupSteps.pendingOneTimeTasks = kPendingDone;
  StartCheckGroupWatches(other);
  oneTimeWork();
  struct Server {
    cVantorServer* server;
    std::string folder;
  };
  const Server a{server_.get(), folderA}, b{&other, folderB};
  const auto queue = [&](const Server& by, const char* index) {
    vantor::test::ScopedSetting folder("data_dir", by.folder);
    sql(std::string("DROP INDEX IF EXISTS ") + index);
    const std::string description = std::string("CREATE INDEX: [") + index + "]";
    EXPECT_GT(by.server->DB_TASKS_Add_PGBD_SQL(description.c_str(),
                                               indexStatement(index).c_str(), 0),
              0);
  };
  const auto run = [&](const Server& by) {
    vantor::test::ScopedSetting folder("data_dir", by.folder);
    by.server->DoTasks();
  };
  queue(a, "tblusuarios_idx_doc");
  run(b);
  queue(b, "tblfotos_idx_vid");
  run(a);
  for (const char* index : {"tblusuarios_idx_doc", "tblfotos_idx_vid"}) {
    SCOPED_TRACE(index);
    EXPECT_EQ(indexThere(index), "1");
    EXPECT_EQ(value(std::string("SELECT statuscode || '/' || trim(status) FROM tbltasks WHERE "
                                "descricao='CREATE INDEX: [") + index + "]'"),
              "1/Pronto!");
  }
}

// The reindex job's task runs (the table's name quoted, as the job writes
// it), and so does a reindex an earlier build queued with the name
// unquoted. (The index check's tasks: the test above, and the index check's
// own tests.)
TEST_F(TaskRunnerTest, TheReindexJobsTasksRun) {
  oneTimeWork();
  sql("CREATE TABLE \"Mais \"\"Uma\"\"\" (id int PRIMARY KEY)");
  ASSERT_EQ(VANTOR_reindexTable(server_.get(), kConsoleChannel, "Mais \"Uma\""), 0);
  const int earlier = addTask(kTaskSql, -60, 0, "reindex table tblmidias;");

  const std::string before = value("SELECT pg_relation_filenode('\"Mais \"\"Uma\"\"_pkey\"')");
  pass();
  EXPECT_EQ(value("SELECT string_agg(trim(descricao) || '=' || statuscode || '/' || trim(status), "
                  "',' ORDER BY id) FROM tbltasks"),
            "reindex table \"Mais \"\"Uma\"\"\";=1/Pronto!,t=1/Pronto!");
  // The reindex wrote the table's index anew.
  EXPECT_NE(value("SELECT pg_relation_filenode('\"Mais \"\"Uma\"\"_pkey\"')"), before);
  EXPECT_EQ(task(earlier, "qtdeexecucoes"), "1");
}

// An SQL row the server will not run is refused once, whoever wrote it and
// whatever its size: its command is none of the server's (one another
// program's role wrote, one of the server's changed afterwards, one longer
// than any the server queues). Each leaves the queue with the reason as its
// status and one run in the log that says why, and no pass takes it again;
// a pass logs its refusals in one line. A row another role wrote with a
// statement of the server's runs.
TEST_F(TaskRunnerTest, EverySqlRowButTheServersOwnStatementsIsRefusedOnce) {
  oneTimeWork();
  const std::string role = "outro_programa_" + std::to_string(::getpid());
  sql("DO $$ BEGIN IF NOT EXISTS (SELECT 1 FROM pg_roles WHERE rolname='" + role +
      "') THEN CREATE ROLE " + role + "; END IF; END $$;"
      "GRANT INSERT ON tbltasks TO " + role + "; GRANT USAGE ON SEQUENCE tbltasks_id_seq TO " +
      role);
  const auto asOther = [&](const std::string& description, const std::string& command) {
    sql("SET ROLE " + role + "; INSERT INTO tbltasks (tipo, descricao, cmd, statuscode, "
        "qtdeexecucoes, dt_iniciar_em) VALUES (1, '" + description + "', " +
        literal(ZAVT_VANTOR_Encrypt_Task_CMD(command)) + ", -1, 0, " + at(-60) + "); RESET ROLE");
    return value("SELECT id FROM tbltasks WHERE descricao='" + description + "'");
  };
  sql("DROP INDEX IF EXISTS tblusuarios_idx_doc");
  const std::string foreign = asOther("de fora", "CREATE TABLE h AS SELECT current_user AS quem");
  const std::string ownStatement =
      asOther("de fora, do servidor", indexStatement("tblusuarios_idx_doc"));
  sql("REVOKE ALL ON tbltasks FROM " + role + "; REVOKE ALL ON SEQUENCE tbltasks_id_seq FROM " +
      role + "; DROP ROLE " + role);
  const int changed = server_->DB_TASKS_Add_PGBD_SQL("mudada", "reindex table \"tblmidias\";", 0);
  sql("UPDATE tbltasks SET cmd=" +
      literal(ZAVT_VANTOR_Encrypt_Task_CMD("CREATE TABLE h2 (id int)")) + " WHERE id=" +
      std::to_string(changed));
  const int tooLong = addTask(kTaskSql, -60, 0, std::string(2048, 'x'));
  const int longest = addTask(kTaskSql, -60, 0, std::string(2047, 'x'));

  LogCapture log;
  pass();
  const size_t firstPass = log.count("recusadas", spdlog::level::warn);
  pass();
  for (const std::string& id : {foreign, std::to_string(changed), std::to_string(tooLong),
                                 std::to_string(longest)}) {
    SCOPED_TRACE(id);
    expectRefusedOnce(std::stoi(id));
  }
  EXPECT_EQ(firstPass, 1u) << log.text();
  EXPECT_EQ(log.count("recusadas", spdlog::level::warn), 1u) << log.text();
  for (const char* table : {"h", "h2"})
    EXPECT_EQ(value(std::string("SELECT to_regclass('") + table + "') IS NULL"), "t") << table;
  EXPECT_EQ(task(std::stoi(ownStatement), "statuscode || '/' || trim(status)"), "1/Pronto!");
  EXPECT_EQ(indexThere("tblusuarios_idx_doc"), "1");
}

// A pass takes the oldest due rows up to its bound; the rest wait for the
// next pass.
TEST_F(TaskRunnerTest, APassTakesABoundedNumberOfRowsOldestFirst) {
  oneTimeWork();
  sql("INSERT INTO tbltasks (tipo, descricao, cmd, statuscode, qtdeexecucoes, dt_iniciar_em) "
      "SELECT 1, 'de fora', 'x', -1, 0, " + at(-60) + " FROM generate_series(1, " +
      std::to_string(kTaskDueRowsPerPass + 10) + ")");
  const int own = addTask(kTaskSql, -60, 0, "reindex table \"tblmidias\";");
  const std::string pending = "SELECT count(*) FROM tbltasks WHERE statuscode<=0";
  pass();
  EXPECT_EQ(value(pending), "11");
  EXPECT_EQ(task(own, "qtdeexecucoes"), "0");
  pass();
  EXPECT_EQ(value(pending), "0");
  EXPECT_EQ(task(own, "trim(status)"), "Pronto!");
}

// Program rows and rows without action are neither the server's to run nor
// to refuse: another program of the suite may run them. Written straight
// into the table with every column set, as that program would, a pass's
// worth of them ahead of everything else, they are not read, started,
// counted against the pass's bound or refused: after several passes each is
// due with every column as written, and without a run in the log. The SQL
// rows behind them are reached on the first pass: the server's own statement
// runs, a foreign one is refused once.
TEST_F(TaskRunnerTest, ProgramAndNoActionRowsAreLeftDueAndUntouched) {
  oneTimeWork();
  sql("INSERT INTO tbltasks (tipo, dependencyid, descricao, status, cmd, statuscode, retcode, "
      "periodicidade, intervalo, qtdeexecucoes, dt_iniciar_em, dt_terminar_em, dt_status, "
      "criado_por, data_criacao, versao) SELECT CASE WHEN n % 2 = 0 THEN " +
      std::to_string(kTaskShell) + " ELSE " + std::to_string(kTaskNoAction) +
      " END, 0, 'outro programa', 'na fila dele', 'touch /tmp/nunca', CASE WHEN n % 4 < 2 THEN " +
      std::to_string(kTaskNew) + " ELSE " + std::to_string(kTaskStarted) + " END, 0, 5, 10, 3, " +
      at(-60) + ", " + at(3600) + ", " + at(-120) + ", 'outro', " + at(-120) +
      ", 2 FROM generate_series(1, " + std::to_string(kTaskDueRowsPerPass) + ") AS n");
  sql("CREATE TABLE como_escritas AS SELECT * FROM tbltasks");
  const int own = addTask(kTaskSql, -60, 0, "reindex table \"tblmidias\";");
  const int foreign = addTask(kTaskSql, -60, 0, "CREATE TABLE h AS SELECT 1 AS um");

  pass();
  EXPECT_EQ(task(own, "statuscode || '/' || trim(status)"), "1/Pronto!");
  for (int i = 0; i < 3; ++i) {
    clock_.advanceMs(6 * kMinute);
    pass();
  }
  // The rows as written that are not in the table as they were: how many,
  // and the first.
  EXPECT_EQ(value("SELECT count(*) || ' ' || coalesce(min(m::text), '') FROM (SELECT * FROM "
                  "como_escritas EXCEPT SELECT * FROM tbltasks) m"),
            "0 ");
  EXPECT_EQ(value("SELECT count(*) FROM tbltasks_log l JOIN tbltasks t ON t.id=l.tkid WHERE "
                  "t.tipo<>" + std::to_string(kTaskSql)),
            "0");
  expectRefusedOnce(foreign);
  EXPECT_EQ(value("SELECT to_regclass('h') IS NULL"), "t");
}

// Before the one-time work the runner does nothing, not even connect.
TEST_F(TaskRunnerTest, NothingRunsBeforeTheOneTimeWork) {
  const int due = addTask(kTaskSql, -60, 0, "reindex table \"tblmidias\";");
  clock_.advanceMs(20 * kMinute);
  EXPECT_EQ(pass(), std::vector<std::string>{});
  EXPECT_EQ(task(due, "qtdeexecucoes"), "0");
  EXPECT_FALSE(server_->taskRunner.taskConnection);
}

// Workers B and C reaching the one-time work at once: the first runs it,
// the other is turned away while it runs (here: from inside its record);
// the stopwatches are not running before it and are after, and a later
// call writes nothing.
TEST_F(TaskRunnerTest, TheOneTimeWorkRunsOnceAndStartsTheStopwatches) {
  std::atomic<int> other{-1};
  std::atomic<bool> watchesBefore{true};
  std::atomic<int> records{0};
  std::atomic<int> writes{0};
  server_->SetStatusObserver([&](const std::string& channel, const StatusChannel::Map& record) {
    ++writes;
    const auto func = record.find("func");
    if (channel != "task" || func == record.end() || func->second != "DoTasks_OneTime_WhenStartup")
      return;
    ++records;
    EXPECT_EQ(record.at("desc"), "Verificando tabelas [805]");
    EXPECT_EQ(record.at("ret"), 3);
    if (other.load() == -1) {
      watchesBefore =
          server_->taskRunner.watch30s.isRunning() || server_->taskRunner.watch10min.isRunning();
      std::thread c([&] { other = server_->RunOneTimeStartupTasks(); });
      c.join();
    }
  });
  EXPECT_EQ(server_->RunOneTimeStartupTasks(), 0);
  EXPECT_EQ(other.load(), kOneTimeBusy);
  EXPECT_FALSE(watchesBefore.load());
  EXPECT_TRUE(
      server_->taskRunner.watch10min.isRunning() && server_->taskRunner.watch30s.isRunning() &&
      server_->taskRunner.watch90s.isRunning() && server_->taskRunner.watch15min.isRunning());
  EXPECT_EQ(server_->startupSteps.pendingOneTimeTasks.load(), kPendingDone);
  EXPECT_EQ(server_->startupSteps.oneTimeTasksGate.runs(), 1);
  EXPECT_EQ(records.load(), 1);

  const int written = writes.load();
  EXPECT_EQ(server_->RunOneTimeStartupTasks(), 0);
  EXPECT_EQ(server_->DoTasks_OneTime_WhenStartup(), 0);
  EXPECT_EQ(writes.load(), written);
  EXPECT_EQ(server_->startupSteps.oneTimeTasksGate.runs(), 1);
  server_->SetStatusObserver({});
}

}  // namespace
