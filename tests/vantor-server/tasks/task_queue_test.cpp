// Queuing tasks against the test PostgreSQL: one pending task per type and
// description, the row as the runner will read it, and texts too long for
// the task's fields.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "support/free_port.h"
#include "utils/cBD.h"
#include "vantor-server/server/vantor_server.h"
#include "vantor-server/support/schema_test_support.h"
#include "vantor-server/support/server_test_support.h"
#include "vantor-server/tasks/task_record.h"
#include "zavt/task_cmd_cipher.h"

namespace {

using vantor::test::LogCapture;
using vantor::test::PgContent;

constexpr const char* kIndexCommand =
    "CREATE INDEX CONCURRENTLY IF NOT EXISTS tblmidias_idx_nome ON tblmidias USING btree (nome);";

class TaskQueueTest : public vantor::test::SchemaTest {
 protected:
  void SetUp() override { start(PgContent::kTemplate); }
  std::string count(const std::string& where) {
    return value("SELECT count(*) FROM tbltasks WHERE " + where);
  }
};

TEST_F(TaskQueueTest, APendingTaskIsQueuedOnceAndAgainOnceFinished) {
  const int first = server_->DB_TASKS_Add_PGBD_SQL("CREATE INDEX: [29]", kIndexCommand, 0);
  ASSERT_GT(first, 0);
  EXPECT_EQ(server_->DB_TASKS_Add_PGBD_SQL("CREATE INDEX: [29]", kIndexCommand, 0), 0);
  EXPECT_EQ(count("true"), "1");

  // The row as the runner reads it: new, due from now, the command stored
  // enciphered, nothing run yet, and the eight audit columns filled.
  const std::string id = std::to_string(first);
  EXPECT_EQ(value("SELECT tipo || '/' || statuscode || '/' || qtdeexecucoes || '/' || "
                  "dependencyid || '/' || retcode || '/' || periodicidade || '/' || intervalo || "
                  "'/' || coalesce(status, 'null') FROM tbltasks WHERE id=" + id),
            "1/-1/0/0/0/0/0/");
  EXPECT_EQ(value("SELECT cmd FROM tbltasks WHERE id=" + id),
            ZAVT_VANTOR_Encrypt_Task_CMD(kIndexCommand));
  EXPECT_EQ(count("id=" + id + " AND dt_iniciar_em <= now() + interval '1 minute' AND "
                  "dt_iniciar_em > now() - interval '1 hour' AND dt_terminar_em IS NULL AND "
                  "dt_status IS NULL"),
            "1");
  EXPECT_EQ(count("id=" + id + " AND data_criacao IS NOT NULL AND criado_por_id IS NOT NULL AND "
                  "criado_por IS NOT NULL AND criado_em IS NOT NULL AND data_edicao IS NOT NULL "
                  "AND editado_por_id IS NOT NULL AND editado_por IS NOT NULL AND "
                  "editado_em IS NOT NULL"),
            "1");

  // Started by the runner, it is still pending.
  sql("UPDATE tbltasks SET statuscode=0 WHERE id=" + id);
  EXPECT_EQ(server_->DB_TASKS_Add_PGBD_SQL("CREATE INDEX: [29]", kIndexCommand, 0), 0);
  // The key is type and description: a program task of that description
  // is another task.
  EXPECT_GT(server_->DB_TASKS_Add_Shell("CREATE INDEX: [29]", "true", 0), first);

  sql("UPDATE tbltasks SET statuscode=1 WHERE id=" + id);
  const int again = server_->DB_TASKS_Add_PGBD_SQL("CREATE INDEX: [29]", kIndexCommand, 0);
  EXPECT_GT(again, first);
  EXPECT_EQ(count("tipo=1"), "2");
}

// The description is compared in the form it is stored in (single quotes
// become blanks); the command is stored exactly, quotes and backslashes
// included.
TEST_F(TaskQueueTest, QuotesInDescriptionAndCommand) {
  const std::string command = "UPDATE tblmidias SET obs='it''s \\n João' WHERE obs=''";
  const int id = server_->DB_TASKS_Add_PGBD_SQL("reindex 'x';", command.c_str(), 0);
  ASSERT_GT(id, 0);
  EXPECT_EQ(value("SELECT descricao FROM tbltasks WHERE id=" + std::to_string(id)),
            "reindex  x ;");
  EXPECT_EQ(ZAVT_VANTOR_Decrypt_Task_CMD(
                value("SELECT cmd FROM tbltasks WHERE id=" + std::to_string(id))),
            command);
  EXPECT_EQ(server_->DB_TASKS_Add_PGBD_SQL("reindex 'x';", command.c_str(), 0), 0);
  EXPECT_EQ(server_->DB_TASKS_Add_PGBD_SQL("reindex  x ;", command.c_str(), 0), 0);
  EXPECT_EQ(count("true"), "1");
}

// A text longer than the task's field is refused and logged, never stored
// cut: a cut command would run as another command.
TEST_F(TaskQueueTest, TextsLongerThanTheirFieldsAreRefused) {
  struct Case {
    std::string description;
    std::string command;
    bool queued;
  };
  const Case cases[] = {
      {std::string(99, 'd'), "SELECT 1", true},
      {std::string(97, 'd') + "é", "SELECT 2", true},  // 99 bytes
      {std::string(100, 'd'), "SELECT 3", false},
      {std::string(98, 'd') + "é", "SELECT 4", false},  // 100 bytes
      {"longest command", "SELECT '" + std::string(2047 - 10, 'c') + "';", true},
      {"too long command", "SELECT '" + std::string(2048 - 10, 'c') + "';", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command.substr(0, 10));
    LogCapture log;
    const int id = server_->DB_TASKS_Add_PGBD_SQL(c.description.c_str(), c.command.c_str(), 0);
    if (c.queued) {
      ASSERT_GT(id, 0);
      EXPECT_EQ(value("SELECT descricao FROM tbltasks WHERE id=" + std::to_string(id)),
                c.description);
      EXPECT_EQ(ZAVT_VANTOR_Decrypt_Task_CMD(
                    value("SELECT cmd FROM tbltasks WHERE id=" + std::to_string(id))),
                c.command);
    } else {
      EXPECT_EQ(id, -1);
      EXPECT_TRUE(log.contains("clienteid: 29 Erro ao criar tarefa", spdlog::level::err));
      EXPECT_TRUE(log.contains("tarefa recusada", spdlog::level::err));
    }
  }
  EXPECT_EQ(count("true"), "3");
}

// Given a connection, the writer borrows it: the caller's connection stays
// open and usable.
TEST_F(TaskQueueTest, WriterOnTheCallersConnection) {
  cBD lender(conn().c_str(), "test");
  ASSERT_EQ(lender.BD_ExecCountQuery("SELECT 1"), 1);
  tpDBTASK task{};
  task.tipo = kTaskSql;
  task.statusCode = kTaskNew;
  task.dependencyID = 12;
  std::snprintf(task.descricao, sizeof task.descricao, "%s", "reindex table tblmidias;");
  std::snprintf(task.cmd, sizeof task.cmd, "%s", "reindex table tblmidias;");
  EXPECT_EQ(server_->DB_TASK_AddOrUpdate(&lender, &task), 0);
  EXPECT_GT(task.id, 0u);
  EXPECT_TRUE(lender.ConnectionUsable());
  EXPECT_EQ(lender.BD_ExecCountQuery("SELECT count(*) FROM tbltasks WHERE dependencyid=12"), 1);
}

TEST_F(TaskQueueTest, UnreachableDatabaseFailsTheQueuing) {
  vantor::test::resetServerSettings(
      "task_queue_down", "host=127.0.0.1 port=" + std::to_string(vantor::test::unusedTcpPort()) +
                             " dbname=nada connect_timeout=5");
  cVantorServer server(31);
  LogCapture log;
  EXPECT_EQ(server.DB_TASKS_Add_PGBD_SQL("CREATE INDEX: [1]", "SELECT 1", 0), -1);
  EXPECT_TRUE(log.contains("clienteid: 31 Erro ao criar tarefa", spdlog::level::err));
  EXPECT_TRUE(log.contains("clienteid: 31 ERRO: ", spdlog::level::err));
}

}  // namespace
