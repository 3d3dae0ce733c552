// The client library's record of a task's outcome, against the test
// PostgreSQL (whose template holds the task tables).
#include <gtest/gtest.h>

#include <string>

#include "support/pg_test.h"
#include "utils/task_status.h"
#include "zavt/settings.h"

namespace {

using vantor::test::sqlValue;

TEST(TaskStatus, FinishesTheTaskAndClosesItsNewestRunWithTheDetail) {
  vantor::test::PgDatabase db("task_status");
  ASSERT_TRUE(db.ok());
  vantor::Settings::instance().set("db_conninfo", db.conn());
  ZAVT::zavt_vantor config(1, true);
  auto rows = vantor::test::runSql(
      db.conn(),
      "INSERT INTO tbltasks (id, statuscode, retcode) VALUES (5, 0, 0), (6, 0, 0);"
      // An older run cut short (the process ended), then the run in progress.
      "INSERT INTO tbltasks_log (id, tkid, retcode, statuscode, retdesc) VALUES"
      " (1, 5, -1, 0, 'Iniciando...'), (2, 5, -1, 0, 'Iniciando...'), (3, 6, -1, 0, 'Iniciando...')");
  ASSERT_TRUE(rows.ok) << rows.error;

  const std::string detail = "ERROR: column \"it's\" does not exist " + std::string(1100, 'x');
  EXPECT_EQ(ZAVT_VANTOR_Task_Save_Status(config, 5, 0, 1, "Coluna não existe. Ignorando",
                                         detail.c_str(), nullptr),
            0);
  EXPECT_EQ(sqlValue(db.conn(), "SELECT statuscode || '/' || retcode || '/' || status || '/' || "
                                "(dt_status IS NOT NULL AND data_edicao IS NOT NULL) "
                                "FROM tbltasks WHERE id=5"),
            "1/0/Coluna não existe. Ignorando/true");
  // The run in progress holds the outcome and the detail, cut to its column.
  EXPECT_EQ(sqlValue(db.conn(), "SELECT retcode || '/' || statuscode || '/' || "
                                "(dt_termino IS NOT NULL) || '/' || length(retdesc) FROM "
                                "tbltasks_log WHERE id=2"),
            "0/1/true/1024");
  EXPECT_EQ(sqlValue(db.conn(), "SELECT retdesc LIKE 'Coluna não existe. Ignorando: ERROR: "
                                "column \"it s\" does not exist xx%' FROM tbltasks_log WHERE id=2"),
            "t");
  // The older run and the other task's are left as they were.
  EXPECT_EQ(sqlValue(db.conn(), "SELECT string_agg(statuscode::text, ',' ORDER BY id) "
                                "FROM tbltasks_log WHERE id IN (1, 3)"),
            "0,0");
  EXPECT_EQ(sqlValue(db.conn(), "SELECT statuscode FROM tbltasks WHERE id=6"), "0");

  // Without a detail the run holds the outcome alone.
  EXPECT_EQ(ZAVT_VANTOR_Task_Save_Status(config, 6, 0, 1, "Pronto!", "", nullptr), 0);
  EXPECT_EQ(sqlValue(db.conn(), "SELECT trim(retdesc) FROM tbltasks_log WHERE id=3"), "Pronto!");
}

TEST(TaskStatus, UnreachableDatabaseIsAFailure) {
  vantor::Settings::instance().set("db_conninfo",
                                   "host=127.0.0.1 port=1 dbname=x user=x connect_timeout=5");
  ZAVT::zavt_vantor config(1, true);
  EXPECT_EQ(ZAVT_VANTOR_Task_Save_Status(config, 5, 0, 1, "Pronto!", "", nullptr), 1);
}

}  // namespace
