// The console's resynchronisation requests end to end: the job, in a
// process of its own, leaves its marker row; a server on that database
// carries it out, and the hub and the database agree afterwards.
#include <gtest/gtest.h>

#include <string>

#include "console_job_runner.h"
#include "utils/cBD.h"
#include "vantor-server/server/vantor_server.h"
#include "vantor-server/support/sinc_fixture.h"

namespace {

using vantor::test::ConsoleJobRunner;

class ConsoleResyncTest : public vantor::test::SincTest {
 protected:
  void SetUp() override {
    SincTest::SetUp();
    if (HasFatalFailure()) return;
    {
      cBD setup(db_->c_str(), "setup");
      ASSERT_EQ(setup.CheckTableConfig(), 0);
    }
    // What the hub holds before: a person with two cards, a visitor with
    // one, all synchronised.
    addUser(1, 1, "0");
    addCard(11, 1, "0", 1001);
    addCard(12, 1, "0", 1002);
    addUser(2, 2, "0", 0, "Visita");
    addCard(21, 2, "0", 2001);
    // The rows above took their ids by hand; the markers take theirs from
    // the sequence.
    sql("SELECT setval(pg_get_serial_sequence('tblusuarios', 'id'), 100)");
    ASSERT_TRUE(settle());
    ASSERT_EQ(value("SELECT count(*) FROM tblmidias WHERE sinc='1'"), "3");
  }

  std::string markers() {
    return value("SELECT coalesce(string_agg(sinc || '/' || coalesce(vagas::text, 'null'), ','), "
                 "'') FROM tblusuarios WHERE nome='#USO SISTEMA#'");
  }
};

TEST_F(ConsoleResyncTest, EachJobLeavesItsMarkerAndTheServerCarriesItOut) {
  struct Case {
    const char* option;
    const char* out;
    const char* marker;
    int mode;
  };
  const Case cases[] = {
      {"-resinc", "\r\nResincronizando...", "8/null", 8},
      {"-resinc-all", "\nResincronizando tudo...\n\r\nPronto\n\n\r\n", "3/null", 3},
  };
  ConsoleJobRunner runner(::testing::UnitTest::GetInstance()->current_test_info()->name(),
                          db_->conn());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.option);
    const auto r = runner.run({c.option});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(markers(), c.marker);

    ASSERT_EQ(server_->tkSincBdCommand_CheckResinc(), 0);
    EXPECT_EQ(server_->tick.lastResyncMode.load(), c.mode);
    EXPECT_EQ(markers(), "");
    ASSERT_TRUE(settle());
    expectInvariant();
    EXPECT_EQ(value("SELECT count(*) FROM tblmidias WHERE sinc='1'"), "3");
  }
}

// A request that cannot be written is named on the console, in place of
// the closing text, with the database's reason, and the job ends with 1.
TEST(ConsoleResyncRequest, AFailedRequestIsNamedAndEndsWithOne) {
  ConsoleJobRunner runner("resync-unreachable", "host=127.0.0.1 port=1 dbname=x connect_timeout=2");
  struct Case {
    const char* option;
    const char* out;
  };
  const Case cases[] = {
      {"-resinc",
       "\r\nResincronizando...\r\nvantor-server: -resinc: the partial resynchronisation was not "
       "requested: "},
      {"-resinc-all",
       "\nResincronizando tudo...\n\r\nvantor-server: -resinc-all: the full resynchronisation was "
       "not requested: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.option);
    const auto r = runner.run({c.option});
    EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
    EXPECT_TRUE(r.out.starts_with(c.out)) << r.out;
    EXPECT_EQ(r.out.find("Pronto"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("port 1"), std::string::npos) << r.out;  // libpq's reason
    EXPECT_EQ(r.out.find("dbname"), std::string::npos) << r.out;  // never the connection text
  }
}

}  // namespace
