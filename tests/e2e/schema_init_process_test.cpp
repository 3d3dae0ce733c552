// vantor-schema-init as an operator runs it: the schema check once on one
// database, its result in the exit code and the reason of a failure on
// standard error. (Its success is also what every test database stands on:
// the test cluster's template is built with it.)
#include <gtest/gtest.h>

#include <string>

#include "support/pg_test.h"
#include "support/child_process.h"
#include "support/test_support.h"

namespace {

using vantor::test::PgContent;
using vantor::test::PgDatabase;
using vantor::test::runProgram;
using vantor::test::runSql;

std::string programPath() {
  return vantor::test::binaryDir() + "/tools/schema_init/vantor-schema-init";
}

const std::vector<std::string> kScaled = {"VANTOR_TEST_TIME_SCALE=0.02"};

TEST(SchemaInitProgram, UpToDateDatabaseSucceedsQuietly) {
  PgDatabase db("schema_init_ok");
  ASSERT_TRUE(db.ok());
  const std::string before = vantor::test::dumpDatabase(db.conn());
  const auto result = runProgram({programPath(), db.conn()}, kScaled, 120000);
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err.find("error"), std::string::npos) << result.err;
  EXPECT_EQ(vantor::test::dumpDatabase(db.conn()), before);
}

TEST(SchemaInitProgram, FailingStepIsNamedWithTheDatabasesReason) {
  PgDatabase db("schema_init_fail", PgContent::kBaseOnly);
  ASSERT_TRUE(db.ok());
  ASSERT_TRUE(runSql(db.conn(), "ALTER TABLE zavt_login RENAME TO zavt_login_antes").ok);
  const auto result = runProgram({programPath(), db.conn()}, kScaled, 120000);
  EXPECT_EQ(result.exitCode, 1);
  // The chain's error line and the step's failure record.
  EXPECT_NE(result.err.find("error: Erro: CheckTable_zavtlogin"), std::string::npos)
      << result.err;
  EXPECT_NE(result.err.find("vantor-schema-init: CheckTable_zavtlogin (line "), std::string::npos)
      << result.err;
  EXPECT_NE(result.err.find("zavt_login"), std::string::npos) << result.err;
  // The connection text (which may name a password) is never shown.
  EXPECT_EQ(result.err.find(db.conn()), std::string::npos);
}

TEST(SchemaInitProgram, UnreachableDatabaseFailsAndUsageIsChecked) {
  const auto down =
      runProgram({programPath(), "host=127.0.0.1 port=1 dbname=nada connect_timeout=5"}, kScaled,
                 120000);
  EXPECT_EQ(down.exitCode, 1) << down.err;

  // No argument, or one that is no connection text: the usage, and nothing
  // is run.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, {"--help"}, {"-h"}, {"vantor"}, {"dbname=a", "dbname=b"}}) {
    std::vector<std::string> command = {programPath()};
    command.insert(command.end(), args.begin(), args.end());
    const auto usage = runProgram(command, {}, 30000);
    EXPECT_EQ(usage.exitCode, 2) << ::testing::PrintToString(args);
    EXPECT_EQ(usage.err, "usage: vantor-schema-init <connection text>\n")
        << ::testing::PrintToString(args);
  }
}

}  // namespace
