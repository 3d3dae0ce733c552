// The task queue's clean-up against the test PostgreSQL: finished tasks
// past 60 days and runs past 15 days go, pending tasks of any age stay; on
// a connection of its own or on one it is lent.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "utils/cBD.h"
#include "vantor-server/support/schema_test_support.h"
#include "vantor-server/tasks/task_clean.h"
#include "zavt/settings.h"

namespace {

using vantor::test::PgContent;

class TaskCleanTest : public vantor::test::SchemaTest,
                      public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    start(PgContent::kTemplate);
    // The server of these tests is the installation's default client.
    vantor::Settings::instance().set("client_id", "29");
    sql("INSERT INTO tbltasks (descricao, statuscode, data_criacao) VALUES"
        " ('finished 61 days', 1, now() - interval '61 days'),"
        " ('finished 59 days', 1, now() - interval '59 days'),"
        " ('new 400 days', -1, now() - interval '400 days'),"
        " ('started 400 days', 0, now() - interval '400 days');"
        "INSERT INTO tbltasks_log (retdesc, dt_status) VALUES"
        " ('16 days', now() - interval '16 days'), ('14 days', now() - interval '14 days')");
  }
};

TEST_P(TaskCleanTest, OldFinishedTasksAndOldRunsGo) {
  const bool lent = GetParam();
  std::unique_ptr<cBD> lender;
  if (lent) {
    lender = std::make_unique<cBD>(conn().c_str(), "test");
    ASSERT_EQ(lender->BD_ExecCountQuery("SELECT 1"), 1);
  }
  tasksClean(lender.get());
  EXPECT_EQ(value("SELECT string_agg(trim(descricao), ',' ORDER BY id) FROM tbltasks"),
            "finished 59 days,new 400 days,started 400 days");
  EXPECT_EQ(value("SELECT string_agg(trim(retdesc), ',') FROM tbltasks_log"), "14 days");
  if (lent) {
    EXPECT_TRUE(lender->ConnectionUsable());
  }

  // Nothing more to do: a second run changes nothing.
  tasksClean(lender.get());
  EXPECT_EQ(value("SELECT count(*) FROM tbltasks"), "3");
}

INSTANTIATE_TEST_SUITE_P(Connection, TaskCleanTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "Lent" : "OwnConnection";
                         });

}  // namespace
