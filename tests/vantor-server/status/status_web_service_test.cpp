// The status routes over real HTTP, against a container with the
// installation's server.
#include "vantor-server/status/status_web_service.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/free_port.h"
#include "support/ntp_responder.h"
#include "support/pg_test.h"
#include "support/raw_http_client.h"
#include "support/test_support.h"
#include "vantor-server/server/vantor_server.h"
#include "vantor-server/server/vantor_server_multi.h"
#include "vantor-server/support/server_test_support.h"
#include "zavt/settings.h"
#include "zavt/timer_service.h"

namespace {

using nlohmann::json;
using vantor::test::PgDatabase;
using vantor::test::RawHttpReply;
using vantor::test::RawHttpRequest;

const json kNotFound = {{"error", "Cliente não encontrado"}, {"id", 0}, {"ret", 1}};

class StatusRoutesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    vantor::test::setTimeZone("UTC");  // the clock check then asks no time source
    ASSERT_TRUE(HAL_Timer_StartTick());
    ASSERT_TRUE(db_.ok());
    vantor::test::resetServerSettings(
        ::testing::UnitTest::GetInstance()->current_test_info()->name(),
        db_.conn() + " password=h14-not-for-replies");
    auto& s = vantor::Settings::instance();
    s.set("client_id", "7");
    s.set("client_name", "Condomínio Sete");
    s.set("status_listen", "127.0.0.1");
    s.set("status_port", std::to_string(vantor::test::unusedTcpPort()));
  }

  // The container never frees its servers (the process keeps them to the
  // end); a test does, once no web thread can reach them any more.
  void TearDown() override {
    service_.reset();
    for (cVantorServer* server : multi_.Servers()) delete server;
  }

  // The routes answer before the first server exists.
  void startRoutes() {
    ASSERT_EQ(service_->Start(&multi_), 0);
    port_ = service_->ListeningPort();
    ASSERT_NE(port_, 0);
  }

  RawHttpReply get(const std::string& target,
                   std::vector<std::pair<std::string, std::string>> headers = {}) {
    RawHttpRequest request;
    request.target = target;
    request.headers = std::move(headers);
    return vantor::test::rawHttp(port_, request);
  }

  static json body(const RawHttpReply& reply) { return json::parse(reply.body, nullptr, false); }

  PgDatabase db_{"status_routes"};
  cVantorServerMulti multi_;
  std::unique_ptr<cStatusWebService> service_ = std::make_unique<cStatusWebService>();
  int port_ = 0;
};

TEST_F(StatusRoutesTest, EveryRequestIsClientNotFoundUntilTheServerIsAdded) {
  startRoutes();
  for (const char* route : {"/vsws/Status.ZAVT", "/vsws/Info.ZAVT"}) {
    const auto reply = get(route);
    ASSERT_TRUE(reply.ok) << reply.error;
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(body(reply), kNotFound) << route << ": " << reply.body;
  }
}

// While the clock check holds the server's start (the machine's clock is 40 s
// off and the server may not set it), the routes already show the server
// and what holds it; the workers take it up only once its start has ended.
TEST_F(StatusRoutesTest, TheServerIsShownWhileItsClockCheckHoldsItsStart) {
  vantor::test::setTimeZone("America/Sao_Paulo");
  vantor::test::NtpResponder ntp(-40);
  vantor::Settings::instance().set("ntp_server", ntp.address());
  // Every comparison must get its answer: one that came too late would read
  // as no source at all and let the start go on. A loopback responder
  // answers at once; the time-out is far above that on two loaded cores.
  vantor::Settings::instance().set("ntp_timeout_ms", "10000");
  startRoutes();
  std::thread start([&] { multi_.AddServer(0); });

  json held = json::object();
  const bool shown = vantor::test::waitFor([&] {
    const json answer = body(get("/vsws/Status.ZAVT"));
    if (answer.is_object()) held = answer;
    return held.value("sinc", json::object()).value("line", 0) == 1502;
  });
  const bool startEnded = !multi_.StartedServers().empty();
  ntp.setOffset(0);  // someone corrects the clock
  start.join();
  ASSERT_TRUE(shown) << held.dump();
  EXPECT_EQ(held.value("clienteid", json()), 7);
  EXPECT_EQ(held["sinc"].value("desc", ""), "ERRO: Verifique o relógio do sistema");
  EXPECT_FALSE(startEnded);

  EXPECT_EQ(multi_.StartedServers().size(), 1u);
  EXPECT_EQ(body(get("/vsws/Status.ZAVT")).value("clienteid", json()), 7);
}

TEST_F(StatusRoutesTest, StatusOfTheDefaultClientHoldsItsSixChannels) {
  startRoutes();
  ASSERT_EQ(multi_.AddServer(0), 0);
  cVantorServer* server = multi_.FindServer(7);
  ASSERT_NE(server, nullptr);
  server->tasklong.WriteRecord(kStatusWaiting, "h14", 5, "longa");

  const auto reply = get("/vsws/Status.ZAVT");
  ASSERT_TRUE(reply.ok) << reply.error;
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.header("Server"), "ZAVORUM");
  const json status = body(reply);
  ASSERT_TRUE(status.is_object()) << reply.body;

  std::vector<std::string> keys;
  for (const auto& item : status.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"clienteid", "evtonline", "hist", "kordex", "sinc",
                                            "task", "tasklong"}));
  EXPECT_TRUE(status["clienteid"].is_number_integer()) << reply.body;
  EXPECT_EQ(status["clienteid"], 7);
  // Each channel is the server's own, whole.
  EXPECT_EQ(status["task"], server->task.ToJson());
  EXPECT_EQ(status["task"].value("func", ""), "cVantorServer");
  EXPECT_EQ(status["task"].value("line", 0), 1148);
  EXPECT_EQ(status["task"].value("desc", ""), "Iniciando");
  EXPECT_EQ(status["sinc"].value("desc", ""), "Iniciando [1573]");
  EXPECT_EQ(status["kordex"].value("func", ""), "SincStart");
  EXPECT_EQ(status["hist"].value("line", 0), 1581);
  EXPECT_EQ(status["evtonline"].value("line", 0), 1593);
  EXPECT_EQ(status["tasklong"].value("desc", ""), "longa");
}

TEST_F(StatusRoutesTest, TheClientIsNamedByHeaderThenQueryThenDefault) {
  startRoutes();
  ASSERT_EQ(multi_.AddServer(0), 0);
  struct Case {
    const char* name;
    std::string target;
    std::vector<std::pair<std::string, std::string>> headers;
    bool found;
  };
  const std::vector<Case> cases = {
      {"header names the client", "/vsws/Status.ZAVT", {{"clienteid", "7"}}, true},
      {"query names the client", "/vsws/Status.ZAVT?clienteid=7", {}, true},
      {"header 0 falls back to the query", "/vsws/Status.ZAVT?clienteid=7", {{"clienteid", "0"}},
       true},
      {"a header that is no number falls back", "/vsws/Status.ZAVT", {{"clienteid", "sete"}},
       true},
      {"query 0 is the own client", "/vsws/Status.ZAVT?clienteid=0", {}, true},
      {"header wins over the query", "/vsws/Status.ZAVT?clienteid=12", {{"clienteid", "7"}}, true},
      {"unknown id in the header", "/vsws/Status.ZAVT", {{"clienteid", "12"}}, false},
      {"unknown id in the query", "/vsws/Status.ZAVT?clienteid=12", {}, false},
      {"negative id", "/vsws/Status.ZAVT?clienteid=-7", {}, false},
      // 2^32 + 7: an id beyond the int range names no client (it once
      // wrapped round to 7).
      {"id beyond the int range in the header", "/vsws/Status.ZAVT", {{"clienteid", "4294967303"}},
       false},
      {"id beyond the int range in the query", "/vsws/Status.ZAVT?clienteid=4294967303", {},
       false},
      {"unknown id on the info route", "/vsws/Info.ZAVT?clienteid=12", {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto reply = get(c.target, c.headers);
    ASSERT_TRUE(reply.ok) << reply.error;
    EXPECT_EQ(reply.status, 200);
    const json answer = body(reply);
    if (c.found) {
      EXPECT_EQ(answer.value("clienteid", json()), 7) << reply.body;
    } else {
      EXPECT_EQ(answer, kNotFound) << reply.body;
    }
  }
}

TEST_F(StatusRoutesTest, InfoShowsIdentityAndConfigurationButNoSecret) {
  startRoutes();
  ASSERT_EQ(multi_.AddServer(0), 0);
  const auto reply = get("/vsws/Info.ZAVT");
  ASSERT_TRUE(reply.ok) << reply.error;
  const json answer = body(reply);
  ASSERT_TRUE(answer.contains("info")) << reply.body;
  ASSERT_EQ(answer.size(), 1u) << reply.body;
  const json& info = answer["info"];
  EXPECT_EQ(info["cliente"], (json{{"id", 7}, {"nome", "Condomínio Sete"}}));
  EXPECT_TRUE(info["config"].is_object());
  EXPECT_TRUE(info.contains("startuptime")) << reply.body;
  // Neither the connection text nor its password leave the process.
  const std::string text = reply.body;
  EXPECT_EQ(text.find("h14-not-for-replies"), std::string::npos) << text;
  EXPECT_EQ(text.find("password"), std::string::npos) << text;
  EXPECT_EQ(text.find("sslrootcert"), std::string::npos) << text;
}

TEST_F(StatusRoutesTest, OtherMethodsAreNotAnsweredByTheRoutes) {
  startRoutes();
  ASSERT_EQ(multi_.AddServer(0), 0);
  RawHttpRequest post;
  post.method = "POST";
  post.target = "/vsws/Status.ZAVT";
  post.body = "{}";
  for (const char* route : {"/vsws/Status.ZAVT", "/vsws/Info.ZAVT"}) {
    post.target = route;
    const auto reply = vantor::test::rawHttp(port_, post);
    ASSERT_TRUE(reply.ok) << reply.error;
    EXPECT_EQ(reply.status, 405) << route;
    EXPECT_EQ(reply.header("Allow"), "GET, HEAD") << route;
    EXPECT_EQ(reply.body.find("clienteid"), std::string::npos) << reply.body;
  }
}

// Web threads copy the channels while workers write whole records: every
// reply must show records whole (a record's "desc" always names its own
// "line").
TEST_F(StatusRoutesTest, ConcurrentRequestsSeeOnlyWholeRecords) {
  startRoutes();
  ASSERT_EQ(multi_.AddServer(0), 0);
  cVantorServer* server = multi_.FindServer(0);
  ASSERT_NE(server, nullptr);

  std::atomic<bool> stop{false};
  std::vector<std::thread> writers;
  for (int w = 0; w < 3; ++w) {
    writers.emplace_back([&, w] {
      for (int i = 0; !stop.load(); ++i) {
        const int line = w * 1000000 + i;
        StatusChannel& channel = w == 0 ? server->task : w == 1 ? server->sinc : server->evtonline;
        channel.WriteRecord(kStatusWaiting, "writer", line, "record " + std::to_string(line));
      }
    });
  }
  std::atomic<int> answered{0}, torn{0}, failed{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 6; ++r) {
    readers.emplace_back([&] {
      for (int i = 0; i < 25; ++i) {
        const auto reply = get("/vsws/Status.ZAVT");
        const json status = body(reply);
        if (!reply.ok || !status.is_object()) {
          ++failed;
          continue;
        }
        ++answered;
        for (const char* name : {"task", "sinc", "evtonline"}) {
          const json& record = status[name];
          if (record.value("func", "") != "writer") continue;
          if (record.value("desc", "") != "record " + std::to_string(record.value("line", -1)))
            ++torn;
        }
      }
    });
  }
  for (auto& t : readers) t.join();
  stop = true;
  for (auto& t : writers) t.join();
  EXPECT_EQ(failed.load(), 0);
  EXPECT_EQ(answered.load(), 150);
  EXPECT_EQ(torn.load(), 0);
}

}  // namespace
