// vantor-schema-init as an operator runs it: the schema check once on one
// database, its steps on standard output, its result in the exit code and
// the reason of a failure on standard error. (Its success is also what every test database stands on:
// the test cluster's template is built with it.)
#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/pg_test.h"
#include "support/child_process.h"
#include "support/test_support.h"

namespace {

using vantor::test::PgContent;
using vantor::test::PgDatabase;
using vantor::test::kExitGuardMs;
using vantor::test::runProgram;
using vantor::test::runSql;

std::string programPath() {
  return vantor::test::binaryDir() + "/tools/schema_init/vantor-schema-init";
}

const std::vector<std::string> kScaled = {"VANTOR_TEST_TIME_SCALE=0.02"};

const std::string kScaleWarning =
    "vantor-schema-init: warning: VANTOR_TEST_TIME_SCALE=0.02: pauses are shortened for "
    "testing\n";

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Each line "vantor-schema-init: step N of TOTAL: name", N counting from 1
// and TOTAL the same on every line: the total, or 0 when a line is not one.
int stepLines(const std::vector<std::string>& lines, size_t count) {
  const std::regex step(R"(vantor-schema-init: step ([0-9]+) of ([0-9]+): [A-Za-z_0-9]+)");
  int total = 0;
  for (size_t i = 0; i < count; ++i) {
    std::smatch m;
    if (!std::regex_match(lines.at(i), m, step) || std::stoi(m[1]) != static_cast<int>(i + 1))
      return 0;
    if (total != 0 && std::stoi(m[2]) != total) return 0;
    total = std::stoi(m[2]);
  }
  return total;
}

// The client sessions the database has counted on `dbname` (written as
// each ends, before its backend leaves pg_stat_activity: the count is read
// once none is left).
int sessionsOn(const std::string& dbname) {
  const auto cluster = vantor::test::readClusterEnv();
  if (!cluster) {
    ADD_FAILURE() << "no test cluster";
    return -1;
  }
  const std::string admin = vantor::test::connectionText(*cluster, "postgres");
  const std::string of = "datname = '" + dbname + "'";
  EXPECT_TRUE(vantor::test::waitFor([&] {
    return vantor::test::sqlValue(admin, "SELECT count(*) FROM pg_stat_activity WHERE " + of +
                                             " AND backend_type = 'client backend'") == "0";
  }));
  return std::stoi(
      vantor::test::sqlValue(admin, "SELECT sessions FROM pg_stat_database WHERE " + of));
}

std::string databaseName(const std::string& conn) {
  const size_t at = conn.find("dbname=") + 7;
  return conn.substr(at, conn.find(' ', at) - at);
}

// A good run tells each step as it starts and ends with one line saying it
// is done; nothing on standard error but the test's time scale. It opens
// one database session: the steps use the one that found the database
// answering.
TEST(SchemaInitProgram, UpToDateDatabaseSucceedsWithOneLinePerStep) {
  PgDatabase db("schema_init_ok");
  ASSERT_TRUE(db.ok());
  const std::string before = vantor::test::dumpDatabase(db.conn());
  const int sessionsBefore = sessionsOn(databaseName(db.conn()));
  const auto result = runProgram({programPath(), db.conn()}, kScaled, 120000);
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.err, kScaleWarning);
  const auto lines = linesOf(result.out);
  ASSERT_GE(lines.size(), 2u) << result.out;
  const int total = stepLines(lines, lines.size() - 1);
  EXPECT_EQ(total, static_cast<int>(lines.size() - 1)) << result.out;
  EXPECT_EQ(lines.back(), "vantor-schema-init: done: all " + std::to_string(total) +
                              " steps succeeded, the database holds this build's schema");
  EXPECT_EQ(sessionsOn(databaseName(db.conn())) - sessionsBefore, 1);
  EXPECT_EQ(vantor::test::dumpDatabase(db.conn()), before);
}

// A failed step: one line naming the step and the database's reason, said
// once; the steps before it were told on standard output.
TEST(SchemaInitProgram, FailingStepIsNamedWithTheDatabasesReason) {
  PgDatabase db("schema_init_fail", PgContent::kBaseOnly);
  ASSERT_TRUE(db.ok());
  ASSERT_TRUE(runSql(db.conn(), "ALTER TABLE zavt_login RENAME TO zavt_login_antes").ok);
  const auto result = runProgram({programPath(), db.conn()}, kScaled, 120000);
  EXPECT_EQ(result.exitCode, 1);
  const auto out = linesOf(result.out);
  ASSERT_FALSE(out.empty());
  EXPECT_NE(stepLines(out, out.size()), 0) << result.out;
  EXPECT_NE(out.back().find(": CheckTable_zavtlogin"), std::string::npos) << result.out;
  const auto err = linesOf(result.err);
  ASSERT_EQ(err.size(), 2u) << result.err;
  EXPECT_EQ(err[0] + "\n", kScaleWarning);
  const std::string failed = "vantor-schema-init: step " + std::to_string(out.size()) + " of ";
  EXPECT_EQ(err[1].rfind(failed, 0), 0u) << result.err;
  EXPECT_NE(err[1].find(" (CheckTable_zavtlogin) failed: "), std::string::npos) << result.err;
  EXPECT_NE(err[1].find("zavt_login"), std::string::npos) << result.err;
  // The connection text (which may name a password) is never shown.
  EXPECT_EQ(result.err.find(db.conn()), std::string::npos);
}

// A database that does not answer: one line with libpq's reason, at once
// (no step runs, no retry pause, no word about a hub).
TEST(SchemaInitProgram, UnreachableDatabaseFailsInOneLine) {
  const auto down =
      runProgram({programPath(), "host=127.0.0.1 port=1 dbname=nada connect_timeout=5"}, kScaled,
                 120000);
  EXPECT_EQ(down.exitCode, 1) << down.err;
  EXPECT_EQ(down.out, "");
  const auto err = linesOf(down.err);
  ASSERT_EQ(err.size(), 2u) << down.err;
  EXPECT_EQ(err[1].rfind("vantor-schema-init: cannot connect to the database: ", 0), 0u)
      << down.err;
  EXPECT_NE(err[1].find("Connection refused"), std::string::npos) << down.err;
}

// No argument, more than one, or one that is no connection text: the usage
// on standard error, exit 2, and nothing is run; help is asked for: the
// usage on standard output, exit 0.
TEST(SchemaInitProgram, UsageIsChecked) {
  const std::string usage = "usage: vantor-schema-init <connection text>\n";
  const std::string notAText =
      "vantor-schema-init: the argument is not a connection text (key=value pairs, or a "
      "postgresql:// URI)\n";
  struct Case {
    std::vector<std::string> args;
    int exitCode;
    std::string out, err;
  };
  const Case cases[] = {
      {{}, 2, "", usage},
      {{"dbname=a", "dbname=b"}, 2, "", usage},
      {{"vantor"}, 2, "", notAText + usage},
      {{"host=x password"}, 2, "", notAText + usage},
      {{"--help"}, 0, usage, ""},
      {{"-h"}, 0, usage, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    std::vector<std::string> command = {programPath()};
    command.insert(command.end(), c.args.begin(), c.args.end());
    const auto result = runProgram(command, {}, kExitGuardMs);
    EXPECT_EQ(result.exitCode, c.exitCode);
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, c.err);
  }
}

}  // namespace
