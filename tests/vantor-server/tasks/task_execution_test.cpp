// Running started tasks against the test PostgreSQL: how each outcome of an
// SQL task finishes it or keeps it for a retry, recorded in its run log, and
// a program task's argument vector.
#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "platform/platform_init.h"
#include "platform/program_runner.h"
#include "support/manual_clock.h"
#include "vantor-server/server/vantor_server.h"
#include "vantor-server/support/schema_test_support.h"
#include "vantor-server/support/server_test_support.h"
#include "vantor-server/tasks/task_record.h"

namespace {

using vantor::platform::Command;
using vantor::platform::CommandResult;
using vantor::platform::ScopedCommandRunner;
using vantor::test::PgContent;

// 2024-06-01 12:00:00 UTC: the time every run of these tests reads.
constexpr std::time_t kNow = 1717243200;
constexpr const char* kNowText = "2024-06-01 12:00:00";
// 5 minutes later on that clock: when a failed task is due again.
constexpr const char* kRetryText = "2024-06-01 12:05:00";

class TaskExecutionTest : public vantor::test::SchemaTest {
 protected:
  void SetUp() override {
    vantor::test::setTimeZone("UTC");
    start(PgContent::kTemplate);
    sql("CREATE TABLE alvo (id integer, nome text)");
  }

  // Queues a task and starts it as the runner does: status code 0, one more
  // run, the record read back with its stored command and no run-log row.
  tpDBTASK startedTask(int type, const std::string& description, const std::string& command) {
    const int id =
        type == kTaskSql
            ? server_->DB_TASKS_Add_PGBD_SQL(description.c_str(), command.c_str(), 0)
            : server_->DB_TASKS_Add_Shell(description.c_str(), command.c_str(), 0);
    EXPECT_GT(id, 0) << description;
    return started(id);
  }
  tpDBTASK started(int id) {
    auto row = vantor::test::runSql(
        conn(), "UPDATE tbltasks SET statuscode=0, qtdeexecucoes=qtdeexecucoes+1 WHERE id=" +
                    std::to_string(id) + " RETURNING tipo, TRIM(cmd)");
    EXPECT_TRUE(row.ok) << row.error;
    tpDBTASK task{};
    task.id = static_cast<uint32_t>(id);
    task.tipo = std::stoi(row.at(0, 0));
    std::snprintf(task.cmd, sizeof task.cmd, "%s", row.at(0, 1).c_str());
    return task;
  }

  // A task and its runs after a run, read in one query.
  struct Outcome {
    std::string state;              // "statuscode/retcode/status"
    std::vector<std::string> runs;  // oldest first, "retcode/statuscode/retdesc"
    std::string runTimes;           // "dt_inicio/dt_termino" of the newest run
    std::string startAt;            // dt_iniciar_em
  };
  Outcome outcome(uint32_t id) {
    const std::string task = std::to_string(id);
    auto row = vantor::test::runSql(
        conn(),
        "SELECT statuscode || '/' || coalesce(retcode::text, '') || '/' || coalesce(status, ''),"
        " (SELECT string_agg(retcode || '/' || statuscode || '/' || trim(retdesc), E'\\x01'"
        "   ORDER BY id) FROM tbltasks_log WHERE tkid=t.id),"
        " (SELECT dt_inicio || '/' || dt_termino FROM tbltasks_log WHERE tkid=t.id"
        "   ORDER BY id DESC LIMIT 1),"
        " dt_iniciar_em::text"
        " FROM tbltasks t WHERE id=" + task);
    EXPECT_TRUE(row.ok) << row.error;
    Outcome out;
    out.state = row.at(0, 0);
    std::string runs = row.at(0, 1);
    for (size_t at = 0; !runs.empty();) {
      const size_t end = runs.find('\x01', at);
      out.runs.push_back(runs.substr(at, end - at));
      if (end == std::string::npos) break;
      at = end + 1;
    }
    out.runTimes = row.at(0, 2);
    out.startAt = row.at(0, 3);
    return out;
  }
};

// Each outcome of an SQL task, told apart by the failure's SQLSTATE and
// never by its message: what the statement creates is there already, or
// what it names is not, finishes the task; any other failure keeps it for a
// retry 5 minutes later on the server's clock.
TEST_F(TaskExecutionTest, SqlTaskOutcomes) {
  vantor::test::ManualClock clock(kNow);
  struct Case {
    const char* what;
    const char* command;
    const char* status;  // null: kept for a retry
    const char* detail;  // a text the finishing run's detail must hold
  };
  const Case cases[] = {
      {"runs", "CREATE INDEX alvo_idx_nome ON alvo USING btree (nome)", "Pronto!", nullptr},
      {"already there", "CREATE INDEX alvo_idx_nome ON alvo USING btree (nome)",
       "Já existe. Pronto!", nullptr},
      {"column added before", "ALTER TABLE alvo ADD COLUMN nome text", "Já existe. Pronto!",
       nullptr},
      {"missing column", "CREATE INDEX alvo_idx_x ON alvo USING btree (nao_existe)",
       "Coluna não existe. Ignorando", "nao_existe"},
      {"missing table", "UPDATE nao_existe SET x = 1", "Coluna não existe. Ignorando",
       "nao_existe"},
      {"missing function", "SELECT nao_existe(1)", "Coluna não existe. Ignorando", "nao_existe"},
      {"two statements as one text", "INSERT INTO alvo VALUES (1, 'a'); INSERT INTO alvo VALUES (2, 'b')",
       "Pronto!", nullptr},
      {"another failure", "INSERT INTO alvo (id) VALUES ('x')", nullptr, "integer"},
      // The words of the outcomes that finish a task, in another failure.
      {"words without the state", "DO $$ BEGIN RAISE EXCEPTION 'index already exists'; END $$",
       nullptr, "already exists"},
      {"words without the state 2",
       "DO $$ BEGIN RAISE EXCEPTION 'column does not exist'; END $$", nullptr, "does not exist"},
      // A database that is not there: the statement never ran.
      {"missing database", "ALTER DATABASE nao_existe SET search_path TO public", nullptr,
       "nao_existe"},
      // The connection is lost in the middle (no answer at all).
      {"lost connection", "SELECT pg_terminate_backend(pg_backend_pid())", nullptr, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    tpDBTASK task = startedTask(kTaskSql, c.what, c.command);
    const int result = server_->tktasks_01(&task);
    const Outcome after = outcome(task.id);
    const std::vector<std::string>& ran = after.runs;
    ASSERT_EQ(ran.size(), 1u);
    if (c.status != nullptr) {
      EXPECT_GE(result, 0);
      EXPECT_EQ(after.state, std::string("1/0/") + c.status);
      EXPECT_EQ(ran[0].rfind(std::string("0/1/") + c.status, 0), 0u) << ran[0];
      if (c.detail != nullptr) {
        EXPECT_NE(ran[0].find(c.detail), std::string::npos) << ran[0];
      } else {
        EXPECT_EQ(ran[0], std::string("0/1/") + c.status);
      }
    } else {
      EXPECT_LT(result, 0);
      EXPECT_EQ(after.state, "0/0/");
      EXPECT_EQ(ran[0].rfind("1/1/", 0), 0u) << ran[0];
      EXPECT_GT(ran[0].size(), 4u);
      EXPECT_NE(ran[0].find(c.detail), std::string::npos) << ran[0];
      EXPECT_EQ(after.startAt, kRetryText);
    }
    // The run started and ended at the time of the clock.
    EXPECT_EQ(after.runTimes, std::string(kNowText) + "/" + kNowText);
  }
  EXPECT_EQ(value("SELECT string_agg(id || nome, ',' ORDER BY id) FROM alvo"), "1a,2b");
}

// Every attempt of a task that keeps failing leaves a run of its own.
TEST_F(TaskExecutionTest, EachRetryLeavesItsOwnRun) {
  tpDBTASK task = startedTask(kTaskSql, "falha", "INSERT INTO alvo (id) VALUES ('x')");
  EXPECT_LT(server_->tktasks_01(&task), 0);
  task = started(static_cast<int>(task.id));
  EXPECT_LT(server_->tktasks_01(&task), 0);
  const Outcome failed = outcome(task.id);
  EXPECT_EQ(failed.runs.size(), 2u);
  for (const std::string& run : failed.runs) EXPECT_EQ(run.rfind("1/1/", 0), 0u) << run;
  EXPECT_EQ(value("SELECT qtdeexecucoes FROM tbltasks WHERE id=" + std::to_string(task.id)), "2");
  EXPECT_EQ(failed.state, "0/0/");

  // Once the cause is gone, the next attempt finishes it.
  sql("ALTER TABLE alvo ALTER COLUMN id TYPE text");
  task = started(static_cast<int>(task.id));
  EXPECT_EQ(server_->tktasks_01(&task), 0);
  const Outcome done = outcome(task.id);
  EXPECT_EQ(done.state, "1/0/Pronto!");
  EXPECT_EQ(done.runs.back(), "0/1/Pronto!");
}

// A program task runs its command line as one program with its words as
// arguments, never through a shell.
TEST_F(TaskExecutionTest, ProgramTaskRunsItsArgumentVector) {
  ASSERT_EQ(PLT_Init_LowLevel(), 0);
  struct Case {
    const char* command;
    std::vector<std::string> argv;
    bool started;
    int exitCode;
    const char* state;  // the task afterwards
    const char* run;    // its run
  };
  const Case cases[] = {
      {"prog a b", {"prog", "a", "b"}, true, 0, "1/0/", "0/1/RESULT_OK"},
      {"prog  $(touch x);rm  *", {"prog", "$(touch", "x);rm", "*"}, true, 0, "1/0/",
       "0/1/RESULT_OK"},
      // It ran and failed: finished, with the failure recorded.
      {"falha 1", {"falha", "1"}, true, 3, "1/3/", "1/1/Terminou com o codigo 3"},
      // It did not start: it stays due.
      {"ausente", {"ausente"}, false, -1, "0/0/", "1/1/Programa nao iniciado: ausente"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    std::vector<Command> seen;
    ScopedCommandRunner runner([&](const Command& cmd) {
      seen.push_back(cmd);
      CommandResult r;
      r.started = c.started;
      r.exited = c.started;
      r.exitCode = c.exitCode;
      return r;
    });
    tpDBTASK task = startedTask(kTaskShell, c.command, c.command);
    EXPECT_EQ(server_->tktasks_02(&task), c.started ? c.exitCode : -1);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].argv, c.argv);
    EXPECT_TRUE(seen[0].program.empty());
    const Outcome after = outcome(task.id);
    EXPECT_EQ(after.state, c.state);
    EXPECT_EQ(after.runs, std::vector<std::string>{c.run});
  }
}

}  // namespace
