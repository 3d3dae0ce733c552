// The start-up sequence and the synchronisation tick of one server, against
// the test PostgreSQL.
#include <gtest/gtest.h>
#include <map>

#include <string>
#include <vector>

#include "hub-sdk/kordex_cmd.h"
#include "support/free_port.h"
#include "support/pg_test.h"
#include "support/scoped_state.h"
#include "support/test_support.h"
#include "vantor-server/server/vantor_server.h"
#include "vantor-server/support/server_test_support.h"
#include "zavt/options.h"
#include "zavt/timer_service.h"
#include "zavt/u_thread.h"
#include "zavt/zavt_vantor.h"

namespace {

using vantor::test::LogCapture;
using vantor::test::PgDatabase;
using vantor::test::StatusJournal;

class SincTickTest : public ::testing::Test {
 protected:
  void SetUp() override {
    vantor::test::setTimeZone("UTC");
    ASSERT_TRUE(HAL_Timer_StartTick());
  }
  void settings(const std::string& conninfo) {
    vantor::test::resetServerSettings(
        ::testing::UnitTest::GetInstance()->current_test_info()->name(), conninfo);
  }
  // The start-up looks at the task tables once the retry stopwatch, started
  // with the server, shows more than 4 s.
  static void pastTheTaskTablesWait(cVantorServer& server) {
    server.startupSteps.watchRetry.Start();
    ZAVT::sThread::Sleep(5000);
  }
  // A server whose start-up and one-time tasks are done.
  static void started(cVantorServer& server) {
    server.startupSteps.pendingStartup = 0;
    server.startupSteps.pendingOneTimeTasks = 0;
  }
};

std::vector<std::string> channelsOf(const StatusJournal& journal) {
  std::vector<std::string> out;
  for (const auto& w : journal.writes()) out.push_back(w.channel);
  return out;
}

int tickKordexWrites(const StatusJournal& journal) {
  int n = 0;
  for (const auto& w : journal.writes())
    if (w.channel == "kordex" && w.func() == "tkSincBdCommand") ++n;
  return n;
}

// Start-up sequence -------------------------------------------------------------

TEST_F(SincTickTest, StartupSequenceWritesItsStepsInOrderAndClearsTheFlag) {
  PgDatabase db("startup_seq");
  ASSERT_TRUE(db.ok());
  settings(db.conn());
  cVantorServer server(21);
  pastTheTaskTablesWait(server);
  StatusJournal journal(server);
  LogCapture log;

  server.Sinc_CheckAndExecute();

  // The start-up maintenance ran first (its own tests follow its records);
  // from the sequence's first record on, the duplicate check writes its
  // progress into "task"; the task tables' records are left aside (their
  // lines follow the code).
  EXPECT_EQ(server.startupSteps.pendingMaintenance.load(), kPendingDone);
  std::vector<std::string> records;
  std::map<std::string, int> lastLine;
  bool sequence = false;
  for (const auto& w : journal.writes()) {
    sequence = sequence || w.func() == "Sinc_CheckAndExecute";
    if (!sequence || w.func() == "DB_TASKS_CheckTable" || w.func() == "DB_TASKS_Init" ||
        w.line() < 0)
      continue;
    auto [last, first] = lastLine.try_emplace(w.channel, w.line());
    if (!first && last->second == w.line()) continue;
    last->second = w.line();
    records.push_back(w.channel + ":" + std::to_string(w.line()));
  }
  const std::vector<std::string> expected = {
      "sinc:1051", "sinc:1062", "sinc:1069", "sinc:1076", "task:862",  "task:884",
      "task:905",  "task:955",  "task:546",  "task:1131", "task:1248", "sinc:1085",
      "sinc:1094", "hist:1383", "sinc:1389"};
  EXPECT_EQ(records, expected);
  EXPECT_EQ(server.startupSteps.pendingTaskTables.load(), kPendingDone);
  const std::vector<std::string> descs = {
      "Verificando tabelas [1049]", "Verificando tabelas [1050]", "Verificando tabelas [1057]",
      "Verificando tabelas [1060]", "Verificando tabelas [1068]", "Verificando tabelas [1082]"};
  size_t step = 0;
  for (const auto& w : journal.writes()) {
    if (w.func() != "Sinc_CheckAndExecute") continue;
    ASSERT_LT(step, descs.size());
    EXPECT_EQ(w.ret(), 3);
    EXPECT_EQ(w.desc(), descs[step++]);
  }
  EXPECT_EQ(step, descs.size());
  EXPECT_EQ(server.startupSteps.pendingStartup.load(), 0);
  EXPECT_TRUE(log.contains("clienteid: 21"));

  // Done once: later calls do nothing.
  const size_t writes = journal.writes().size();
  server.Sinc_CheckAndExecute();
  EXPECT_EQ(journal.writes().size(), writes);
}

// While the database does not answer, the sequence waits: `task` says so
// on every try, with the database's reason; the log once.
TEST_F(SincTickTest, StartupSequenceWaitsForTheDatabase) {
  settings("host=127.0.0.1 port=" + std::to_string(vantor::test::unusedTcpPort()) +
           " dbname=nada user=zavusr connect_timeout=5");
  cVantorServer server(22);
  StatusJournal journal(server);
  LogCapture log;
  for (int attempt = 0; attempt < 3; ++attempt) server.Sinc_CheckAndExecute();
  ASSERT_EQ(journal.writes().size(), 3u);
  for (const auto& w : journal.writes()) {
    EXPECT_EQ(w.channel, "task");
    EXPECT_EQ(w.ret(), 40);
    EXPECT_EQ(w.func(), "Sinc_CheckAndExecute");
    EXPECT_EQ(w.line(), 1045);
    EXPECT_EQ(w.desc().rfind("Aguardando o banco de dados: connection to server at", 0), 0u)
        << w.desc();
  }
  EXPECT_EQ(log.countAtLeast("", spdlog::level::warn), 1u) << log.text();
  EXPECT_EQ(log.count("clienteid: 22 inicialização: banco de dados: connection to server at",
                      spdlog::level::err),
            1u);
  EXPECT_EQ(server.startupSteps.pendingStartup.load(), 3);
}

// Media past their validity date are disabled and queued once the sequence
// reaches its validity step.
TEST_F(SincTickTest, StartupSequenceRunsTheValidityCheck) {
  PgDatabase db("startup_validity");
  ASSERT_TRUE(db.ok());
  vantor::test::runSql(db.conn(),
                       "INSERT INTO tblmidias (id, user_id, sinc, habilitado, enb_validade, "
                       "data_validade) VALUES (1, 1, '1', 1, 1, NOW() - interval '1 day')");
  settings(db.conn());
  cVantorServer server(23);
  pastTheTaskTablesWait(server);
  server.Sinc_CheckAndExecute();
  auto rows = vantor::test::runSql(db.conn(), "SELECT sinc, habilitado FROM tblmidias");
  ASSERT_TRUE(rows.ok) << rows.error;
  EXPECT_EQ(rows.at(0, 0), "0");
  EXPECT_EQ(rows.at(0, 1), "2");
}

// Synchronisation tick ----------------------------------------------------------

TEST_F(SincTickTest, TickWhileStartingWritesOnlyItsWaitingRecord) {
  settings("");
  cVantorServer server(24);
  StatusJournal journal(server);
  EXPECT_EQ(server.tkSincBdCommand(), 0);
  EXPECT_EQ(journal.records(), std::vector<std::string>{"sinc:1117"});
  EXPECT_EQ(server.sinc.Get("desc"), "Aguardando inicialização [1114]");
  EXPECT_EQ(server.sinc.Get("func"), "tkSincBdCommand");
  EXPECT_EQ(server.startupSteps.oneTimeTasksGate.runs(), 0);
}

TEST_F(SincTickTest, TickDuringTheDuplicateCheckWritesOnlyItsWaitingRecord) {
  settings("");
  cVantorServer server(25);
  started(server);
  server.integrity.duplicateCheckRunning = 1;  // one run in progress
  StatusJournal journal(server);
  LogCapture log;

  EXPECT_EQ(server.tkSincBdCommand(), 0);

  EXPECT_EQ(channelsOf(journal), std::vector<std::string>{"sinc"});
  EXPECT_EQ(journal.records(), std::vector<std::string>{"sinc:1145"});
  EXPECT_EQ(server.sinc.Get("desc"), "Aguardando checagem de duplicados [1142]");
  EXPECT_TRUE(log.contains("Pulando sinc pois está verificando midias duplicadas"));
  EXPECT_EQ(server.tick.tcheckConn.lastLoad(), 0u);  // no resynchronisation check was made
  EXPECT_FALSE(log.contains("clienteid: 25"));  // the data step did not run
}

// While the one-time tasks run on worker C the tick takes its waiting path;
// after them it runs.
TEST_F(SincTickTest, TickWaitsWhileTheOneTimeTasksRunElsewhere) {
  PgDatabase db("tick_onetime");
  ASSERT_TRUE(db.ok());
  settings(db.conn());
  cVantorServer server(26);
  server.startupSteps.pendingStartup = 0;
  server.syncPass.TimerSincData = 600000;  // the data pass has tests of its own
  StatusJournal journal(server);

  int inside = -1;
  server.startupSteps.oneTimeTasksGate.Run(server.startupSteps.pendingOneTimeTasks, [&] {
    inside = server.tkSincBdCommand();
    server.startupSteps.pendingOneTimeTasks = 0;
    return 0;
  });
  EXPECT_EQ(inside, 0);
  EXPECT_EQ(journal.records(), std::vector<std::string>{"sinc:1129"});
  EXPECT_EQ(server.sinc.Get("desc"), "Aguardando inicialização [1126]");

  EXPECT_EQ(server.tkSincBdCommand(), 0);
  EXPECT_EQ(server.sinc.Get("line"), 1173);
  EXPECT_EQ(server.startupSteps.oneTimeTasksGate.runs(), 1);
}

TEST_F(SincTickTest, FirstTickMarksTheHubAndChecksResyncTheSecondLeavesTheDate) {
  PgDatabase db("tick_kordex");
  ASSERT_TRUE(db.ok());
  settings(db.conn());
  cVantorServer server(27);
  started(server);
  // The data step has tests of its own (sync/sinc_data_test.cpp); this one
  // is about the hub's record and the resynchronisation check.
  vantor::test::ScopedValue dataStepOff(options.dis_sinc_data, 1);
  server.config->HubHandle()->RecordExchange(KORDEX_EXCHANGE_ANSWERED, "");
  server.kordex.WriteRecord(39, "tkSincBdCommand_Sinc03", 1, "x");
  StatusJournal journal(server);
  LogCapture log;

  EXPECT_EQ(server.tkSincBdCommand(), 0);
  const auto records = journal.records();
  ASSERT_GE(records.size(), 2u);
  EXPECT_EQ(records[0], "kordex:1166");
  EXPECT_EQ(records[1], "sinc:1173");
  auto kordex = server.kordex.Copy();
  EXPECT_EQ(kordex.at("ret"), 37);
  EXPECT_EQ(kordex.at("desc"), "Conectado");
  EXPECT_EQ(kordex.at("func"), "tkSincBdCommand");
  const std::string since = kordex.at("last_connection_date").get<std::string>();
  EXPECT_EQ(since.size(), 19u);
  // The check ran (the timer was out) and the next one waits 15 s.
  EXPECT_EQ(server.tick.tcheckConn.lastLoad(), 15000u);
  EXPECT_TRUE(log.contains("clienteid: 27 END"));

  EXPECT_EQ(server.tkSincBdCommand(), 0);
  EXPECT_EQ(tickKordexWrites(journal), 1);  // the second tick leaves the channel alone
  EXPECT_EQ(server.kordex.Get("last_connection_date"), since);
}

// The channel follows the hub's last exchange both ways: a hub that stops
// answering while the channel says "connected" is shown not connected, with
// the reason, on the next tick; once it answers again, connected.
TEST_F(SincTickTest, TheHubRecordFollowsTheLastExchangeBothWays) {
  PgDatabase db("tick_kordex_follow");
  ASSERT_TRUE(db.ok());
  settings(db.conn());
  cVantorServer server(29);
  started(server);
  vantor::test::ScopedValue dataStepOff(options.dis_sinc_data, 1);
  cKORDEX_CMD* hub = server.config->HubHandle();

  hub->RecordExchange(KORDEX_EXCHANGE_ANSWERED, "");
  EXPECT_EQ(server.tkSincBdCommand(), 0);
  ASSERT_EQ(server.kordex.Get("ret"), 37);
  const std::string since = server.kordex.Get("last_connection_date").get<std::string>();

  hub->RecordExchange(KORDEX_EXCHANGE_NO_REPLY, "ERRO OU NAO CONECTADO");
  EXPECT_EQ(server.tkSincBdCommand(), 0);
  auto kordex = server.kordex.Copy();
  EXPECT_EQ(kordex.at("ret"), 39);
  EXPECT_EQ(kordex.at("line"), 1166);
  EXPECT_NE(kordex.at("desc").get<std::string>().find("ERRO OU NAO CONECTADO"),
            std::string::npos)
      << kordex.at("desc");
  // The date of the last answer stays what it was.
  EXPECT_EQ(kordex.at("last_connection_date"), since);

  hub->RecordExchange(KORDEX_EXCHANGE_ANSWERED, "");
  EXPECT_EQ(server.tkSincBdCommand(), 0);
  EXPECT_EQ(server.kordex.Get("ret"), 37);
  EXPECT_EQ(server.kordex.Get("desc"), "Conectado");
}

// A hub that has never answered is not called connected by the tick.
TEST_F(SincTickTest, TickDoesNotClaimAHubThatNeverAnswered) {
  PgDatabase db("tick_nohub");
  ASSERT_TRUE(db.ok());
  settings(db.conn());
  cVantorServer server(28);
  started(server);

  EXPECT_EQ(server.tkSincBdCommand(), 0);
  auto kordex = server.kordex.Copy();
  EXPECT_EQ(kordex.at("ret"), 39);
  EXPECT_EQ(kordex.at("line"), 1166);
  EXPECT_NE(kordex.at("desc"), "Conectado");
  EXPECT_EQ(kordex.count("last_connection_date"), 0u);
}

}  // namespace
