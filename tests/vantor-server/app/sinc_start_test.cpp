// The server start against the test PostgreSQL.
#include <gtest/gtest.h>

#include "hub-sdk/kordex_cmd.h"
#include "support/free_port.h"
#include "support/pg_test.h"
#include "support/test_support.h"
#include "vantor-server/server/vantor_server.h"
#include "vantor-server/support/server_test_support.h"
#include "zavt/events_client.h"
#include "zavt/settings.h"
#include "zavt/timer_service.h"
#include "zavt/zavt_vantor.h"

namespace {

using vantor::test::LogCapture;
using vantor::test::PgDatabase;
using vantor::test::StatusJournal;

class SincStartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Outside the -03 zone the clock check asks no time source.
    vantor::test::setTimeZone("UTC");
    // The client library's start-up runs the timer countdown in the program.
    ASSERT_TRUE(HAL_Timer_StartTick());
  }
  void settings(const std::string& conninfo = "") {
    vantor::test::resetServerSettings(
        ::testing::UnitTest::GetInstance()->current_test_info()->name(), conninfo);
  }
};

TEST_F(SincStartTest, WritesTheRecordsInOrderAndRequeuesHalfSentPersonsAndVisitors) {
  PgDatabase db("sinc_start");
  ASSERT_TRUE(db.ok());
  vantor::test::runSql(db.conn(),
                       "INSERT INTO tblusuarios (id, tipo, nome, sinc) VALUES "
                       "(1, 1, 'pessoa', '9'), (2, 2, 'visitante', '9'), (3, 4, 'veiculo', '9'), "
                       "(4, 1, 'enviado', '1'), (5, 3, 'outro', '9');");
  settings(db.conn());
  cVantorServer server(7);
  StatusJournal journal(server);
  LogCapture log;

  server.SincStart();

  const std::vector<std::string> expected = {
      "kordex:1563", "sinc:1569", "startup:1575", "hist:1581", "info:1587",
      "evtonline:1593", "sinc:1717", "kordex:1724", "sinc:1767"};
  EXPECT_EQ(journal.records(), expected);
  for (const auto& w : journal.writes()) {
    if (w.line() == 1563 || w.line() == 1593) {
      EXPECT_EQ(w.ret(), 3);
      EXPECT_EQ(w.func(), "SincStart_01");
      EXPECT_EQ(w.desc(), "Sistema iniciando...");
    }
  }
  EXPECT_EQ(server.sinc.Get("desc"), "Iniciando [1573]");
  EXPECT_EQ(server.sinc.Get("func"), "SincStart");
  EXPECT_EQ(server.info.Get("desc"), "Sistema iniciando...");
  EXPECT_EQ(server.info.Get("line"), 1587);
  EXPECT_FALSE(server.info.Get("cliente").is_null());  // the construction's keys stay

  // The hub has not answered anything yet: the kordex record says so.
  const auto kordex = server.kordex.Copy();
  EXPECT_EQ(kordex.at("ret"), 39);
  EXPECT_EQ(kordex.at("line"), 1724);
  EXPECT_EQ(kordex.at("func"), "SincStart");
  EXPECT_NE(kordex.at("desc"), "Conectado");
  EXPECT_EQ(kordex.count("last_connection_date"), 0u);

  // Persons and visitors in state 9 are back in the queue; nothing else moved.
  auto rows = vantor::test::runSql(db.conn(), "SELECT id, sinc FROM tblusuarios ORDER BY id");
  ASSERT_TRUE(rows.ok) << rows.error;
  ASSERT_EQ(rows.rows.size(), 5u);
  EXPECT_EQ(rows.at(0, 1), "0");
  EXPECT_EQ(rows.at(1, 1), "0");
  EXPECT_EQ(rows.at(2, 1), "9");
  EXPECT_EQ(rows.at(3, 1), "1");
  EXPECT_EQ(rows.at(4, 1), "9");

  // The configured database exists: one probe clears the flag.
  EXPECT_EQ(server.startupSteps.pendingDatabaseName.load(), 0);
  EXPECT_FALSE(log.contains("ATENCAO RENOMEAR O BANCO"));
  EXPECT_TRUE(log.contains("GMT diferente -03 ignorando teste de relogio"));

  // Timers and counters.
  EXPECT_EQ(server.syncPass.errorRepeats.load(), 0);
  EXPECT_TRUE(server.tick.tcheckConn.Stopped());  // the first tick looks for resync requests
  // What each timer was loaded with: the countdowns run on while the test
  // reads, so what is left of them depends on how fast it was scheduled.
  EXPECT_EQ(server.tick.TimerCloseConn.lastLoad(), 15000u);
  EXPECT_EQ(server.syncPass.TimerSincData.lastLoad(), 50u);
  EXPECT_EQ(server.eventRoad.TimerSincHistorico.lastLoad(), 300u);
  EXPECT_TRUE(vantor::test::waitFor([&] { return server.syncPass.TimerSincData.Stopped(); }));
  EXPECT_TRUE(server.startupSteps.watchRetry.isRunning());
  EXPECT_TRUE(server.tick.watchSincTick.isRunning());
}

TEST_F(SincStartTest, KordexSaysConnectedWhenTheHubHasAnswered) {
  PgDatabase db("sinc_start_hub");
  ASSERT_TRUE(db.ok());
  settings(db.conn());
  cVantorServer server(8);
  server.config->HubHandle()->RecordExchange(KORDEX_EXCHANGE_ANSWERED, "");
  server.SincStart();
  const auto kordex = server.kordex.Copy();
  EXPECT_EQ(kordex.at("ret"), 37);
  EXPECT_EQ(kordex.at("desc"), "Conectado");
  EXPECT_EQ(kordex.at("line"), 1724);
  EXPECT_EQ(kordex.at("last_connection_date").get<std::string>().size(), 19u);
}

// Outside a local installation there is no database-name probe; a database
// the reader cannot reach is logged and the start still completes.
TEST_F(SincStartTest, AnUnreachableDatabaseIsLoggedAndTheStartCompletes) {
  settings("host=127.0.0.1 port=" + std::to_string(vantor::test::unusedTcpPort()) +
           " dbname=nada user=zavusr connect_timeout=5");
  vantor::Settings::instance().set("server_mode", "nuvem1");
  cVantorServer server(9);
  LogCapture log;
  server.SincStart();

  EXPECT_TRUE(log.contains("nao e server local"));
  EXPECT_FALSE(log.contains("Verificando banco de dados"));
  EXPECT_TRUE(log.contains("clienteid: 9 inicialização: banco de dados: ", spdlog::level::err));
  EXPECT_EQ(server.startupSteps.pendingDatabaseName.load(), 3);
  EXPECT_EQ(server.sinc.Get("line"), 1767);
}

TEST_F(SincStartTest, StartSincDataResetsTheCountersAndGivesTheMediaRecordItsBuffers) {
  settings();
  cVantorServer server(10);
  server.tick.lastResyncMode = 8;
  server.syncPass.activityCount = 41;
  server.tick.legacyEventCount = 5;
  StatusJournal journal(server);

  server.StartSincData();
  ZAVT::cEvents* bus = server.eventRoad.events.load();
  server.StartSincData();  // one event-bus client per server object

  EXPECT_EQ(journal.records(), (std::vector<std::string>{"hist:1383", "sinc:1389"}));
  EXPECT_EQ(server.hist.Get("desc"), "Iniciando [1263]");
  EXPECT_EQ(server.sinc.Get("desc"), "Iniciando [1269]");
  EXPECT_EQ(server.sinc.Get("func"), "StartSincData");
  EXPECT_EQ(server.tick.lastResyncMode.load(), 0);
  EXPECT_EQ(server.syncPass.activityCount.load(), 0);
  EXPECT_EQ(server.tick.legacyEventCount.load(), 0);
  EXPECT_STREQ(server.syncPass.syncText, "SINC. Inicializado");
  ASSERT_NE(server.syncPass.sdkMedia.data, nullptr);
  ASSERT_NE(server.syncPass.sdkMedia.groups, nullptr);
  ASSERT_NE(server.syncPass.sdkMedia.desc, nullptr);
  EXPECT_EQ(server.syncPass.sdkMedia.data[0], '\0');
  // The live events started: the bus client (whose thread meets a dead
  // address and only retries) and the hub event callback with this server.
  ASSERT_NE(bus, nullptr);
  EXPECT_EQ(server.eventRoad.events.load(), bus);
  {
    std::lock_guard lock(bus->controller->configLock);
    EXPECT_EQ(bus->controller->clientName, "vantor-server.exe");
  }
  cKORDEX_CMD* hub = server.config->HubHandle();
  EXPECT_EQ(hub->eventCallback.load(), &KORDEX_Eventos_ModoServico);
  EXPECT_EQ(hub->callbackUserData.load(), server.LiveEventUserData());
}

}  // namespace
