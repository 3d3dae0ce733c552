// Outages met by the synchronisation worker (the tick, its pass and the
// resynchronisation check), on the manual clock: the hub and the database
// down for ten passes each are told once when they go, once more when the
// reason changes, and once when they answer again; the status records stay
// what each failure writes.
#include <gtest/gtest.h>

#include <string>

#include "hub-sdk/kordex_sdk.h"
#include "hub_fault_rules.h"
#include "support/log_capture.h"
#include "support/manual_clock.h"
#include "support/pg_test.h"
#include "vantor-server/server/cadences.h"
#include "vantor-server/server/vantor_server.h"
#include "vantor-server/support/server_test_support.h"
#include "vantor-server/support/sinc_fixture.h"
#include "zavt/zavt_vantor.h"

namespace {

using vantor::test::LogCapture;
using vantor::test::StatusJournal;

class SincOutageTest : public vantor::test::SincTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(SincTest::SetUp());
    server_->startupSteps.pendingStartup = 0;
    server_->startupSteps.pendingOneTimeTasks = 0;
  }

  // Status records of the "sinc" channel written at `line` with `ret`.
  static int records(const StatusJournal& journal, int ret, int line) {
    int n = 0;
    for (const auto& w : journal.writes())
      n += w.channel == "sinc" && w.ret() == ret && w.line() == line;
    return n;
  }

  // The test database, seen from the cluster's maintenance database.
  std::string admin() const {
    return vantor::test::connectionText(*vantor::test::readClusterEnv(), "postgres");
  }
  void adminSql(const std::string& statement) {
    const auto r = vantor::test::runSql(admin(), statement);
    ASSERT_TRUE(r.ok) << r.error << "\n" << statement;
  }
  // No new session is let in and every open one ends: the database is
  // down for the server, whose connection text stays the same.
  void takeTheDatabaseDown() {
    adminSql("ALTER DATABASE " + name_ + " ALLOW_CONNECTIONS false");
    adminSql("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE datname='" + name_ +
             "'");
  }

  vantor::test::ManualClock clock_;
  std::string name_;
};

TEST_F(SincOutageTest, AHubDownForTenPassesIsToldOncePerReasonAndItsReturnOnce) {
  addUser(1, 1, "0", 0, "Ana");
  addCard(10, 1, "0", 1);
  // Both outages end each exchange at once (a refused connection, an HTTP
  // error): the hub's return is answered within the generous reply
  // time-out, whatever the machine's load.
  ASSERT_TRUE(hub_->setListening(false));
  LogCapture log;
  StatusJournal journal(*server_);
  // One tick, then the wait a pass cut short leaves before the next.
  auto tick = [&] {
    server_->tkSincBdCommand();
    clock_.advanceMs(vantor::cadence::kSyncPassAfterCutMs);
  };

  uint64_t failing = 0;
  for (int pass = 0; pass < 10; ++pass) {
    if (pass == 5) {
      // Another reason: the hub is there but answers every command with an
      // HTTP error.
      hubsim::FaultRule http;
      http.kind = hubsim::FaultKind::http;
      http.httpStatus = 500;
      failing = hub_->addRule(http);
      ASSERT_TRUE(hub_->setListening(true));
    }
    tick();
  }
  const std::string lines = ::testing::PrintToString(log.lines());
  EXPECT_EQ(log.countAtLeast("", spdlog::level::warn), 2u) << lines;
  EXPECT_EQ(log.countAtLeast("clienteid: 7 ", spdlog::level::warn), 2u) << lines;
  EXPECT_EQ(log.countAtLeast("Couldn't connect", spdlog::level::warn), 1u) << lines;
  EXPECT_EQ(log.countAtLeast("HTTP status 500", spdlog::level::warn), 1u) << lines;
  // Every pass still left its record.
  EXPECT_EQ(records(journal, 1, 1060), 10);
  EXPECT_EQ(server_->kordex.Get("ret"), 39);

  hub_->removeRule(failing);
  tick();
  EXPECT_EQ(value("SELECT sinc FROM tblusuarios WHERE id=1"), "1");
  EXPECT_EQ(log.countAtLeast("", spdlog::level::warn), 2u) << ::testing::PrintToString(log.lines());
  EXPECT_EQ(log.count("clienteid: 7 controladora: responde de novo; fora por 3 min 20 s",
                      spdlog::level::info),
            1u)
      << ::testing::PrintToString(log.lines());
  EXPECT_EQ(log.withoutSource(), std::vector<std::string>{});
}

TEST_F(SincOutageTest, ADatabaseDownForTenPassesIsToldOncePerReasonAndItsReturnOnce) {
  name_ = value("SELECT current_database()");
  server_->tkSincBdCommand();  // the first tick checks for requests at once
  LogCapture log;
  StatusJournal journal(*server_);
  takeTheDatabaseDown();

  for (int pass = 0; pass < 10; ++pass) {
    if (pass == 5) adminSql("ALTER DATABASE " + name_ + " RENAME TO " + name_ + "_fora");
    // The data step meets the outage between two checks for requests, and
    // the check meets it again (the tick calls it until it answers).
    server_->tick.tcheckConn = vantor::cadence::kResyncCheckPeriodMs;
    EXPECT_EQ(server_->tkSincBdCommand(), 1);
    EXPECT_EQ(server_->tkSincBdCommand_CheckResinc(), 1);
  }
  const std::string lines = ::testing::PrintToString(log.lines());
  EXPECT_EQ(log.countAtLeast("", spdlog::level::warn), 2u) << lines;
  EXPECT_EQ(log.countAtLeast("clienteid: 7 ", spdlog::level::warn), 2u) << lines;
  EXPECT_EQ(log.countAtLeast("is not currently accepting connections", spdlog::level::warn), 1u)
      << lines;
  EXPECT_EQ(log.countAtLeast("does not exist", spdlog::level::warn), 1u) << lines;
  EXPECT_EQ(records(journal, 40, 1317), 10);
  EXPECT_EQ(records(journal, 40, 988), 10);
  // Each record carries the database's reason: the last, the renamed one.
  for (const auto& w : journal.writes()) {
    if (w.channel != "sinc" || w.ret() != 40) continue;
    EXPECT_TRUE(w.desc().find("is not currently accepting connections") != std::string::npos ||
                w.desc().find("does not exist") != std::string::npos)
        << w.desc();
  }
  EXPECT_NE(server_->sinc.Get("desc").get<std::string>().find("does not exist"), std::string::npos)
      << server_->sinc.ToJson();

  adminSql("ALTER DATABASE " + name_ + "_fora RENAME TO " + name_);
  adminSql("ALTER DATABASE " + name_ + " ALLOW_CONNECTIONS true");
  server_->tick.tcheckConn = 0;
  EXPECT_EQ(server_->tkSincBdCommand(), 0);
  EXPECT_EQ(log.countAtLeast("", spdlog::level::warn), 2u) << ::testing::PrintToString(log.lines());
  EXPECT_EQ(log.count("clienteid: 7 sincronismo: banco de dados: responde de novo; fora por "
                      "1 min 40 s",
                      spdlog::level::info),
            1u)
      << ::testing::PrintToString(log.lines());
  EXPECT_EQ(log.withoutSource(), std::vector<std::string>{});
}

}  // namespace
