// The statistics tables and counts against the test PostgreSQL.
#include "vantor-server/tasks/statistics.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "support/pg_test.h"
#include "utils/cBD.h"
#include "vantor-server/server/vantor_server.h"
#include "vantor-server/support/server_test_support.h"

namespace {

using vantor::test::PgDatabase;
using vantor::test::StatusJournal;

// Fixture that gives each test its own PgDatabase and a server for client 81. The tests run the
// statistics functions on a cBD connection of their own and read the results back through value(),
// which queries the same database by its connection string.
class StatisticsTest : public ::testing::Test {
 protected:
  // The settings receive the database's connection string before the server is built. A failed
  // ASSERT here keeps the test body from running.
  void SetUp() override {
    ASSERT_TRUE(db_.ok());
    vantor::test::resetServerSettings("statistics", db_.conn());
    server_ = std::make_unique<cVantorServer>(81);
  }
  std::string value(const std::string& q) { return vantor::test::sqlValue(db_.conn(), q); }
  // The ASSERT returns from this helper only: a failed statement marks the test failed, but its
  // body goes on.
  void sql(const std::string& q) {
    auto r = vantor::test::runSql(db_.conn(), q);
    ASSERT_TRUE(r.ok) << r.error;
  }

  // Declared before server_, so it is destroyed after it.
  PgDatabase db_{"statistics"};
  std::unique_ptr<cVantorServer> server_;
};

TEST_F(StatisticsTest, TheTypesAreInsertedOnceInTheirOrder) {
  cBD db(db_.c_str(), "StatisticsTest");
  StatusJournal journal(*server_);
  ASSERT_EQ(checkStatsTables(server_.get(), &db), 0);
  std::string codes;
  for (const StatType& t : StatTypes()) codes += (codes.empty() ? "" : ",") + std::to_string(t.code);
  // Inserted in the table's order, which the rows' physical order keeps.
  EXPECT_EQ(value("SELECT string_agg(tipo::text, ',' ORDER BY ctid) FROM tblstats_tp"), codes);
  // IS DISTINCT FROM also counts a NULL forceupdate, which <> would pass over.
  EXPECT_EQ(value("SELECT count(*) FROM tblstats_tp WHERE forceupdate IS DISTINCT FROM 1"), "0");
  EXPECT_EQ(value("SELECT nome||'|'||descricao FROM tblstats_tp WHERE tipo=79"),
            "pessoas|Sexo feminino idade 91+");
  EXPECT_EQ(journal.records(), std::vector<std::string>{"startup:3201"});

  // On the filled table a second call must add no row.
  ASSERT_EQ(checkStatsTables(server_.get(), &db), 0);
  EXPECT_EQ(value("SELECT count(*) FROM tblstats_tp"), std::to_string(StatTypes().size()));
}

// One counter row per built-in type, dated with the database's time; a
// type the table does not know gets none.
TEST_F(StatisticsTest, EachTypeGetsOneCounterRow) {
  cBD db(db_.c_str(), "StatisticsTest");
  ASSERT_EQ(checkStatsTables(server_.get(), &db), 0);
  sql("INSERT INTO tblstats_tp (tipo, nome, forceupdate) VALUES (999, 'outra', 1)");
  sql("INSERT INTO tblusuarios (tipo, nome) VALUES (1, 'A'), (1, 'B'), (2, 'V')");
  // Ana's birth date is relative to NOW(), so she is 35 whenever the test runs and falls in the
  // 31-40 band of type 67. Rui has no birth date.
  sql("INSERT INTO tblmidias (tipo, tipocadastro, sexo, nome, nascimento) VALUES "
      "(8, 1, 'F', 'Ana', NOW() - INTERVAL '35 years'), (4, 1, 'M', 'Rui', NULL)");
  StatusJournal journal(*server_);

  ASSERT_EQ(generateStats(server_.get(), &db), 0);

  EXPECT_EQ(value("SELECT count(*) FROM tblstats"), std::to_string(StatTypes().size()));
  // Together with the total above, this rules out two rows for one type.
  EXPECT_EQ(value("SELECT count(DISTINCT tipo) FROM tblstats"), std::to_string(StatTypes().size()));
  EXPECT_EQ(value("SELECT count(*) FROM tblstats WHERE tipo=999"), "0");
  auto counted = [&](int code) {
    return value("SELECT contador FROM tblstats WHERE tipo=" + std::to_string(code));
  };
  EXPECT_EQ(counted(1), "2");
  EXPECT_EQ(counted(2), "1");
  EXPECT_EQ(counted(50), "1");
  EXPECT_EQ(counted(51), "1");
  EXPECT_EQ(counted(67), "1");  // female, 31-40
  EXPECT_EQ(counted(100), "1");
  EXPECT_EQ(value("SELECT count(*) FROM tblstats_tp WHERE tipo<>999 AND lastdate IS NULL"), "0");
  // The check before this one excludes a NULL lastdate, for which <> would yield NULL and hide the
  // row.
  EXPECT_EQ(value("SELECT count(*) FROM tblstats s JOIN tblstats_tp t USING (tipo) WHERE "
                  "s.data <> t.lastdate"),
            "0");
  EXPECT_EQ(server_->startup.Get("desc"), "Gerando");
  EXPECT_EQ(server_->startup.Get("func"), "generateStats");
}

}  // namespace
