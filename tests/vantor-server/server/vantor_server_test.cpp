/*
 * Builds real server objects from the process-wide settings and checks what construction leaves
 * behind: pending flags, status records, timers, folders, the log and the hub address. The
 * settings have to be in place before a server is constructed, because the constructor reads them
 * and, in one mode, asks a devices service over HTTP for the hub. A local HTTP server plays that
 * service here. The later tests write to status channels directly, or record exchanges on the hub
 * handle, and read copies back, so no hub is needed.
 */
#include "vantor-server/server/vantor_server.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "hub-sdk/kordex_cmd.h"
#include "support/free_port.h"
#include "support/manual_clock.h"
#include "support/test_support.h"
#include "tools/http/http_server.h"
#include "vantor-server/server/hub_link_status.h"
#include "vantor-server/server/log_setup.h"
#include "vantor-server/support/server_test_support.h"
#include "zavt/settings.h"
#include "zavt/system.h"
#include "zavt/time_seam.h"
#include "zavt/zavt_vantor.h"

namespace {

namespace fs = std::filesystem;
using vantor::test::LogCapture;
using vantor::http::HttpServer;

// Resets the shared settings before each test, passing the running test's name, so that values set
// by one test do not steer the server built in the next.
class ServerObject : public ::testing::Test {
 protected:
  void SetUp() override {
    vantor::test::resetServerSettings(
        ::testing::UnitTest::GetInstance()->current_test_info()->name());
  }
};

TEST_F(ServerObject, NewServerHasEveryFlagPendingAndOnlyTheStartingTaskRecord) {
  vantor::Settings::instance().set("client_name", "Condomínio Azul");
  vantor::Settings::instance().set("hub_address", "10.20.30.40");
  cVantorServer server(12);

  EXPECT_EQ(server.clientId, 12);
  EXPECT_EQ(server.slot, 0);
  EXPECT_EQ(server.eventRoad.events, nullptr);
  // Pending is the value 3, not merely non-zero; a step that has gone through sets its flag to 0.
  for (const PendingFlag* flag :
       {&server.startupSteps.pendingStartup, &server.startupSteps.pendingMaintenance,
        &server.startupSteps.pendingTaskTables, &server.migration.pendingMediaUpgrade,
        &server.startupSteps.pendingTableCheck, &server.startupSteps.pendingBuildVersion,
        &server.startupSteps.pendingOneTimeTasks, &server.startupSteps.pendingDatabaseName})
    EXPECT_EQ(flag->load(), 3);
  EXPECT_EQ(server.running.resync.load(), 0);
  EXPECT_EQ(server.integrity.duplicateCheckRunning.load(), 0);
  EXPECT_EQ(server.eventRoad.dataVersion, 20230523);
  EXPECT_EQ(server.eventRoad.localCountDate.day, 255);  // "never": the first count rebuild runs
  EXPECT_EQ(server.eventRoad.localCountDate.year, 0);
  EXPECT_STREQ(server.taskRunner.activityText, "");
  EXPECT_STREQ(server.syncPass.syncText, "");

  const auto task = server.task.Copy();
  // The exact size matters as much as the values: ret, func, line, desc and date are the whole
  // record, so a key added at construction fails here.
  ASSERT_EQ(task.size(), 5u);
  EXPECT_EQ(task.at("ret"), 3);
  EXPECT_EQ(task.at("func"), "cVantorServer");
  EXPECT_EQ(task.at("line"), 1148);
  EXPECT_EQ(task.at("desc"), "Iniciando");
  EXPECT_EQ(task.at("date").get<std::string>().size(), 19u);  // "YYYY-MM-DD hh:mm:ss"
  for (const StatusChannel* ch : {&server.kordex, &server.sinc, &server.hist, &server.startup,
                                  &server.tasklong, &server.evtonline})
    EXPECT_TRUE(ch->Copy().empty()) << ch->name();

  const auto info = server.CopyChannel(server.info);
  // The name comes from the client_name setting and the id from the constructor argument.
  EXPECT_EQ(info.at("cliente"), (nlohmann::json{{"id", 12}, {"nome", "Condomínio Azul"}}));
  EXPECT_EQ(info.at("config").value("hub_address", ""), "10.20.30.40");
  EXPECT_EQ(info.at("startuptime").get<std::string>().size(), 19u);
  EXPECT_EQ(info.size(), 3u);

  // The configuration object holds the hub handle, built for the hub address.
  ASSERT_NE(server.config, nullptr);
  // The handle is borrowed from the configuration object and is not freed here.
  cKORDEX_CMD* hub = server.config->HubHandle();
  ASSERT_NE(hub, nullptr);
  EXPECT_STREQ(hub->hubAddress, "10.20.30.40");
  EXPECT_EQ(hub->clientId, 12);

  // Four timers of type 4, not yet loaded.
  for (const hal_timer* t : {&server.syncPass.TimerSincData, &server.eventRoad.TimerSincHistorico,
                             &server.tick.TimerCloseConn, &server.tick.tcheckConn}) {
    EXPECT_EQ(HAL_Timer_GetType(t->word(), 0), 4);
    EXPECT_TRUE(t->Stopped());
  }

  // The history folders exist under the data folder.
  const std::string data = vantor::Settings::instance().get("data_dir");
  // The client id is the last part of both paths, which keeps the history files of two clients
  // under one data folder apart.
  EXPECT_EQ(server.Path_Uploaded(), data + "/vantor-server/uploaded/12");
  EXPECT_EQ(server.Path_UploadedProcessed(), data + "/vantor-server/uploadedp/12");
  EXPECT_TRUE(fs::is_directory(server.Path_Uploaded()));
  EXPECT_TRUE(fs::is_directory(server.Path_UploadedProcessed()));
}

TEST_F(ServerObject, ASecondServerDoesNotSetUpTheLogAgain) {
  // The log may already have been set up by an earlier test in the same process, so its name need
  // not contain 21; the test only requires that there is one and that it stays.
  cVantorServer first(21);
  const std::string fileName = LogFileName();
  ASSERT_FALSE(fileName.empty());
  // Capturing starts after the first server exists, so a set-up line written on its behalf cannot
  // be mistaken for one from the second.
  LogCapture log;
  cVantorServer second(22);

  EXPECT_EQ(LogFileName(), fileName);
  EXPECT_FALSE(log.contains("Init. Log file"));
  EXPECT_TRUE(log.contains("clienteid: 22 kordexip: "));  // the second server logs into it
  EXPECT_FALSE(fs::exists(vantor::Settings::instance().get("log_dir") + "/22-vantor-server.log"));
}

TEST_F(ServerObject, HistoryFolderCheckReportsMissingFoldersAndCreatesNothing) {
  cVantorServer server(5);
  // Removed after construction, because the constructor creates both folders. Only this one may
  // then be reported, and the check must not bring it back.
  fs::remove_all(server.Path_UploadedProcessed());
  LogCapture log;
  server.SincHistorico_Process_Master_UploadedData_Init();

  EXPECT_TRUE(log.contains("Iniciando"));
  EXPECT_FALSE(log.contains("FALHA, DIRETORIO NAO EXISTE: " + server.Path_Uploaded()));
  EXPECT_EQ(log.count("FALHA, DIRETORIO NAO EXISTE: " + server.Path_UploadedProcessed()), 1u);
  EXPECT_FALSE(fs::exists(server.Path_UploadedProcessed()));
}

// Measured on the manual clock: the pause moves that clock by 5000 ms, so the test sees the full
// length without spending it.
TEST_F(ServerObject, RetryPauseTakesFiveSeconds) {
  vantor::test::ManualClock clock;
  const int64_t before = clock.nowMs();
  cVantorServer::RetryPause();
  EXPECT_EQ(clock.nowMs() - before, 5000);
}

// Devices service ------------------------------------------------------------------

struct DevicesCase {
  const char* name;
  int status;
  std::string body;
  // Either the address from the reply or, when the reply is unusable, the configured one.
  std::string expectedHub;
};

// A port after the address is accepted, but a path or query is not. The status counts too: the
// last case sends a perfectly good body with a 500 and the configured hub stays.
TEST_F(ServerObject, InNuvem2TheDevicesServiceNamesTheHubOnlyWithAWellFormedAddress) {
  const std::string configured = "192.168.0.9";
  const std::vector<DevicesCase> cases = {
      {"address", 200, R"({"cliente": {"kordex_ip": "10.1.2.3"}})", "10.1.2.3"},
      {"address and port", 200, R"({"cliente": {"kordex_ip": "hub.local:8443", "kordex_GID": 4,
        "vpns": [{"devid": 3}, {"devid": 4, "ip": "x"}]}})", "hub.local:8443"},
      {"no cliente", 200, R"({"ret": 0})", configured},
      {"cliente not an object", 200, R"({"cliente": "10.1.2.3"})", configured},
      {"no kordex_ip", 200, R"({"cliente": {"nome": "x"}})", configured},
      {"empty kordex_ip", 200, R"({"cliente": {"kordex_ip": ""}})", configured},
      {"kordex_ip not a text", 200, R"({"cliente": {"kordex_ip": 10}})", configured},
      {"malformed kordex_ip", 200, R"({"cliente": {"kordex_ip": "10.1.2.3/x?y=1"}})", configured},
      {"not JSON", 200, "<html>", configured},
      {"server error", 500, R"({"cliente": {"kordex_ip": "10.1.2.3"}})", configured},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Stays -1 unless a GET for the expected path arrives with a clienteid header, so finding 33
    // later proves that the constructor really asked, even in the cases where the answer is
    // discarded.
    std::atomic<int> seenClient{-1};
    HttpServer devices([&](const vantor::http::Request& r) {
      if (r.path == "/cwsdevs/DevicesConInfo.ZAVT" && r.method == "GET" &&
          r.headers.count("clienteid"))
        seenClient = std::stoi(r.headers.at("clienteid"));
      vantor::http::Reply reply;
      reply.status = c.status;
      reply.body = c.body;
      return reply;
    });
    ASSERT_TRUE(devices.start());
    // The port is known only once the service has started, and the server reads it while being
    // constructed; hence start, settings, server, in this order.
    auto& s = vantor::Settings::instance();
    s.set("devices_service_port", std::to_string(devices.port()));
    s.set("server_mode", "nuvem2");
    s.set("hub_address", configured);

    cVantorServer server(33);
    EXPECT_EQ(seenClient.load(), 33);
    EXPECT_EQ(server.config->HubAddress(), c.expectedHub);
    // The handle must carry the same address as the configuration, or commands would go to a
    // different hub than the one reported.
    EXPECT_STREQ(server.config->HubHandle()->hubAddress, c.expectedHub.c_str());
  }
}

// In nuvem1 the port of a working service is set on purpose: zero requests then show that the mode
// alone prevents the question. The second half switches the mode on but points to a port where
// nobody listens, and the failed request falls back to the configured address.
TEST_F(ServerObject, OutsideNuvem2OrWithoutTheServiceTheConfiguredHubStays) {
  std::atomic<int> asked{0};
  HttpServer devices([&](const vantor::http::Request&) {
    ++asked;
    vantor::http::Reply reply;
    reply.body = R"({"cliente": {"kordex_ip": "10.1.2.3"}})";
    return reply;
  });
  ASSERT_TRUE(devices.start());
  auto& s = vantor::Settings::instance();
  s.set("hub_address", "192.168.0.9");
  s.set("devices_service_port", std::to_string(devices.port()));
  s.set("server_mode", "nuvem1");
  {
    cVantorServer server(34);
    EXPECT_EQ(server.config->HubAddress(), "192.168.0.9");
  }
  EXPECT_EQ(asked.load(), 0);

  s.set("server_mode", "nuvem2");
  s.set("devices_service_port", std::to_string(vantor::test::unusedTcpPort()));
  cVantorServer server(35);
  EXPECT_EQ(server.config->HubAddress(), "192.168.0.9");
}

// Status channels --------------------------------------------------------------------

TEST(StatusChannels, RecordsKeepEarlierKeysAndReplaceTheirOwn) {
  // The channel uses the caller's mutex, so the mutex is declared first and outlives it.
  std::mutex lock;
  StatusChannel ch("sinc", lock, nullptr);
  ch.Set("last_connection_date", "2024-01-01 00:00:00");
  ch.WriteRecord(3, "SincStart", 1717, "Iniciando [1520]");
  ch.WriteRecord(0, "SincData", 1, "ok");
  const auto m = ch.Copy();
  EXPECT_EQ(m.at("ret"), 0);
  EXPECT_EQ(m.at("func"), "SincData");
  EXPECT_EQ(m.at("line"), 1);
  EXPECT_EQ(m.at("desc"), "ok");
  EXPECT_EQ(m.at("last_connection_date"), "2024-01-01 00:00:00");
  EXPECT_TRUE(ch.Get("nothing").is_null());
  // Five keys of the record plus last_connection_date make six. It also shows that asking for the
  // missing key did not insert it.
  EXPECT_EQ(ch.ToJson().size(), 6u);
}

// A route copying a channel while a worker writes records must never see one
// record's "line" with another record's "desc".
TEST(StatusChannels, ACopyNeverHoldsHalfARecord) {
  std::mutex lock;
  StatusChannel ch("sinc", lock, nullptr);
  // Written before the thread starts, so that the first copy already has the keys that at() would
  // otherwise throw on.
  ch.WriteRecord(3, "a", 1, "one");
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    for (int i = 0; !stop; ++i) {
      // The two records differ in all four compared fields, so a mixture of them shows whichever
      // field was overtaken.
      if (i % 2 == 0)
        ch.WriteRecord(3, "a", 1, "one");
      else
        ch.WriteRecord(0, "b", 2, "two");
    }
  });
  // Mismatches are counted and judged after the join: leaving the test early would destroy a
  // thread that is still joinable, which ends the process.
  int mixed = 0;
  for (int i = 0; i < 5000; ++i) {
    const auto m = ch.Copy();
    const bool first = m.at("line") == 1;
    if (m.at("desc") != (first ? "one" : "two") || m.at("func") != (first ? "a" : "b") ||
        m.at("ret") != (first ? 3 : 0))
      ++mixed;
  }
  stop = true;
  writer.join();
  EXPECT_EQ(mixed, 0);
}

// Hub link state in the kordex channel -----------------------------------------------

TEST_F(ServerObject, KordexSaysConnectedOnlyAfterTheHubAnswered) {
  // The state comes from the last exchange recorded on the hub handle, not from the text passed
  // in.
  cVantorServer server(40);
  cKORDEX_CMD* hub = server.config->HubHandle();

  server.WriteKordexLinkState("ERRO: Verifique o relógio do sistema");
  auto m = server.kordex.Copy();
  EXPECT_EQ(m.at("ret"), 39);
  EXPECT_EQ(m.at("desc"), "ERRO: Verifique o relógio do sistema");
  EXPECT_EQ(m.count("last_connection_date"), 0u);  // never connected: no date claimed

  // Recording an answered exchange by hand stands for a real reply; no network is used.
  hub->RecordExchange(KORDEX_EXCHANGE_ANSWERED, "");
  HubLinkStatus link = HubLinkStatusOf(hub);
  EXPECT_EQ(link.ret, 37);
  EXPECT_EQ(link.desc, "Conectado");
  // Even with an error text as argument the channel reports 37, and only now does it gain a
  // connection date.
  server.WriteKordexLinkState("x");
  m = server.kordex.Copy();
  EXPECT_EQ(m.at("ret"), 37);
  EXPECT_EQ(m.at("last_connection_date").get<std::string>().size(), 19u);

  // One exchange without a reply is enough to go from 37 back to 39, and the cause is carried into
  // the description. A null handle also counts as not connected.
  hub->RecordExchange(KORDEX_EXCHANGE_NO_REPLY, "connection refused");
  link = HubLinkStatusOf(hub);
  EXPECT_EQ(link.ret, 39);
  EXPECT_NE(link.desc.find("connection refused"), std::string::npos);
  EXPECT_EQ(HubLinkStatusOf(nullptr).ret, 39);
}

}  // namespace
