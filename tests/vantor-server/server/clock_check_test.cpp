// The clock check: time sources on loopback, the clock-setting command
// through a test runner (no test changes the machine's clock), on the manual
// clock, so the machine's time and a source's agree to the second.
#include "vantor-server/server/clock_check.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <regex>

#include "platform/program_runner.h"
#include "support/manual_clock.h"
#include "support/ntp_responder.h"
#include "support/test_support.h"
#include "tools/http/http_server.h"
#include "tools/pki/test_pki.h"
#include "vantor-server/server/vantor_server.h"
#include "vantor-server/support/server_test_support.h"
#include "zavt/settings.h"

namespace {

using vantor::platform::Command;
using vantor::platform::CommandResult;
using vantor::platform::ScopedCommandRunner;
using vantor::test::LogCapture;
using vantor::test::NtpResponder;
using vantor::test::StatusJournal;
using vantor::http::HttpServer;
using Request = vantor::http::Request;
using Reply = vantor::http::Reply;

// Records the commands the program runs instead of running them.
struct RecordingRunner {
  std::mutex mutex;
  std::vector<std::vector<std::string>> commands;
  std::function<void()> onRun;

  vantor::platform::CommandRunner runner() {
    return [this](const Command& c) {
      {
        std::lock_guard lock(mutex);
        commands.push_back(c.argv);
      }
      if (onRun) onRun();
      CommandResult r;
      r.started = true;
      r.exited = true;
      r.exitCode = 0;
      return r;
    };
  }
  std::vector<std::vector<std::string>> all() {
    std::lock_guard lock(mutex);
    return commands;
  }
};

std::string localText(int64_t unixSeconds) {
  ZAVT::sDateTime dt;
  dt.SetFromTimeT(static_cast<time_t>(unixSeconds));
  return dt.GetDateTimeDBFormat();
}

class ClockCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    vantor::test::resetServerSettings(name);
    dir_ = vantor::test::freshDir("clock-" + name);
    vantor::test::setTimeZone("America/Sao_Paulo");
    // A loopback responder answers at once; the margin is for loaded test
    // machines.
    vantor::Settings::instance().set("ntp_timeout_ms", "3000");
  }
  // A cloud time service on loopback with a certificate of a test CA, which
  // the check is told to trust.
  std::unique_ptr<HttpServer> cloud(HttpServer::Handler handler) {
    const auto tls = vantor::pki::WriteServerChain(dir_);
    EXPECT_TRUE(tls.ok()) << tls.error;
    auto server = std::make_unique<HttpServer>(std::move(handler));
    EXPECT_TRUE(server->setCertificate(tls.certFile, tls.keyFile));
    EXPECT_TRUE(server->start());
    auto& s = vantor::Settings::instance();
    s.set("time_service_host", "127.0.0.1:" + std::to_string(server->port()));
    s.set("time_service_ca_file", tls.caFile);
    return server;
  }
  // First: the objects of a test pause on it.
  vantor::test::ManualClock clock_;
  std::string dir_;
};

TEST_F(ClockCheck, OutsideTheMinus03ZoneNoSourceIsAsked) {
  vantor::test::setTimeZone("UTC");
  NtpResponder ntp(0);
  std::atomic<int> cloudAsked{0};
  auto service = cloud([&](const Request&) {
    ++cloudAsked;
    return Reply{};
  });
  vantor::Settings::instance().set("ntp_server", ntp.address());
  vantor::Settings::instance().set("set_clock", "1");
  cVantorServer server(3);
  StatusJournal journal(server);
  LogCapture log;

  server.CheckDateTime();

  EXPECT_EQ(log.count("GMT diferente -03 ignorando teste de relogio"), 1u);
  EXPECT_TRUE(log.contains("The time zone is 'UTC'."));
  EXPECT_EQ(ntp.requests(), 0);
  EXPECT_EQ(cloudAsked.load(), 0);
  EXPECT_TRUE(journal.writes().empty());
}

TEST_F(ClockCheck, FifteenSecondsAheadIsAccepted) {
  NtpResponder ntp(15);
  vantor::Settings::instance().set("ntp_server", ntp.address());
  vantor::Settings::instance().set("set_clock", "1");
  RecordingRunner runner;
  ScopedCommandRunner scoped(runner.runner());
  cVantorServer server(3);
  StatusJournal journal(server);
  LogCapture log;

  server.CheckDateTime();

  EXPECT_EQ(ntp.requests(), 1);
  EXPECT_TRUE(log.contains("The time zone is '-03'."));
  EXPECT_TRUE(log.contains("dif: 15")) << ::testing::PrintToString(log.lines());
  EXPECT_TRUE(runner.all().empty());
  EXPECT_TRUE(journal.writes().empty());
}

TEST_F(ClockCheck, SixteenSecondsAheadIsReportedEverywhereAndTheClockIsSet) {
  NtpResponder ntp(16);
  vantor::Settings::instance().set("ntp_server", ntp.address());
  vantor::Settings::instance().set("set_clock", "1");
  RecordingRunner runner;
  int64_t sentWhenSet = 0;
  // Setting the clock brings the machine to the source's time: the source
  // then reads as the machine does.
  runner.onRun = [&] {
    sentWhenSet = ntp.lastSent();
    ntp.setOffset(0);
  };
  ScopedCommandRunner scoped(runner.runner());
  cVantorServer server(3);
  StatusJournal journal(server);
  LogCapture log;

  server.CheckDateTime();

  const auto commands = runner.all();
  ASSERT_EQ(commands.size(), 1u) << ::testing::PrintToString(log.lines());
  ASSERT_EQ(commands[0].size(), 3u);
  EXPECT_EQ(commands[0][0], "date");
  EXPECT_EQ(commands[0][1], "-s");
  EXPECT_EQ(commands[0][2], localText(sentWhenSet));
  EXPECT_TRUE(std::regex_match(commands[0][2],
                               std::regex(R"([0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2})")));

  EXPECT_TRUE(log.contains("dif: 16"));
  EXPECT_TRUE(log.contains("diferenca maior que 15 segundos"));
  EXPECT_LT(log.find("TENTANDO SETAR A DATA"), log.find("SETANDO A DATA", log.find("TENTANDO") + 1));
  EXPECT_EQ(ntp.requests(), 2);  // compared again after the pause

  // The error in every channel: the whole record in sinc, text and code in
  // the others; the hub never answered, so kordex does not claim 37.
  const std::string text = "ERRO: Verifique o relógio do sistema";
  const auto sinc = server.sinc.Copy();
  EXPECT_EQ(sinc.at("ret"), 3);
  EXPECT_EQ(sinc.at("func"), "CheckDateTime");
  EXPECT_EQ(sinc.at("line"), 1502);
  EXPECT_EQ(sinc.at("desc"), text);
  EXPECT_EQ(server.kordex.Get("desc"), text);
  EXPECT_EQ(server.kordex.Get("ret"), 39);
  for (const StatusChannel* ch : {&server.startup, &server.hist, &server.info, &server.evtonline}) {
    EXPECT_EQ(ch->Get("desc"), text) << ch->name();
    EXPECT_EQ(ch->Get("ret"), 3) << ch->name();
  }
  // The channels were written in the order sinc, kordex, startup, hist,
  // info, evtonline.
  std::vector<std::string> order;
  for (const auto& w : journal.writes()) order.push_back(w.channel);
  EXPECT_EQ(order, (std::vector<std::string>{"sinc", "kordex", "startup", "hist", "info",
                                             "evtonline"}));
}

TEST_F(ClockCheck, WithoutPermissionToSetTheClockTheCheckWaitsUntilTheClockAgrees) {
  NtpResponder ntp(-40);
  vantor::Settings::instance().set("ntp_server", ntp.address());
  RecordingRunner runner;
  ScopedCommandRunner scoped(runner.runner());
  cVantorServer server(3);
  LogCapture log;

  std::thread fix([&] {
    // Someone corrects the clock while the check waits.
    vantor::test::waitFor([&] { return ntp.requests() >= 2; });
    ntp.setOffset(0);
  });
  server.CheckDateTime();
  fix.join();

  EXPECT_TRUE(runner.all().empty());
  EXPECT_FALSE(log.contains("TENTANDO SETAR A DATA"));
  // The first answer was 40 s off, so the check asked again; whether the
  // second answer or a later one came after the correction is the
  // scheduler's choice.
  EXPECT_GE(ntp.requests(), 2);
  EXPECT_EQ(server.sinc.Get("line"), 1502);
}

TEST_F(ClockCheck, NoSourceWithoutPermissionGivesUpAtOnce) {
  cVantorServer server(3);
  StatusJournal journal(server);
  LogCapture log;
  server.CheckDateTime();
  EXPECT_TRUE(log.contains("Nao foi possivel conferir com servidor em nuvem"));
  EXPECT_TRUE(journal.writes().empty());
}

TEST_F(ClockCheck, NoSourceWithPermissionReportsAndTriesAgain) {
  vantor::Settings::instance().set("set_clock", "1");
  std::atomic<int> asked{0};
  auto service = cloud([&](const Request&) {
    Reply reply;
    if (++asked == 1) {
      reply.status = 500;
      return reply;
    }
    reply.body = nlohmann::json{{"dt", ZAVT::DateTime_Now().GetDateTimeDBFormat()}}.dump();
    return reply;
  });
  RecordingRunner runner;
  ScopedCommandRunner scoped(runner.runner());
  cVantorServer server(3);
  StatusJournal journal(server);

  server.CheckDateTime();

  EXPECT_EQ(asked.load(), 2);
  EXPECT_EQ(journal.records().front(), "sinc:1460");
  EXPECT_EQ(server.sinc.Get("desc"), "ERRO: Não consegui conferir a data/hora com os servidores");
  EXPECT_EQ(server.evtonline.Get("desc"),
            "ERRO: Não consegui conferir a data/hora com os servidores");
  EXPECT_TRUE(runner.all().empty());
}

// GetDateTimeFromServer ----------------------------------------------------------------

TEST_F(ClockCheck, NetworkTimeComesFirstAndTheCloudIsNotAsked) {
  NtpResponder ntp(100);
  vantor::Settings::instance().set("ntp_server", ntp.address());
  std::atomic<int> cloudAsked{0};
  auto service = cloud([&](const Request&) {
    ++cloudAsked;
    return Reply{};
  });
  ZAVT::sDateTime dt;
  EXPECT_EQ(GetDateTimeFromServer(dt), 0);
  EXPECT_TRUE(dt.isValid());
  EXPECT_EQ(dt.GetDateTimeDBFormat(), localText(ntp.lastSent()));
  EXPECT_EQ(cloudAsked.load(), 0);
}

struct CloudCase {
  const char* name;
  int status;
  std::string body;
  int expected;
  std::string expectedTime;
};

TEST_F(ClockCheck, WithoutNetworkTimeTheCloudReplyDecides) {
  const std::vector<CloudCase> cases = {
      {"dt given", 200, R"({"dt": "2031-07-08 09:10:11"})", 0, "2031-07-08 09:10:11"},
      {"dt in the other form", 200, R"({"dt": "08/07/2031 09:10:11", "x": 1})", 0,
       "2031-07-08 09:10:11"},
      {"dt missing", 200, R"({"ret": 0})", 1, ""},
      {"dt null", 200, R"({"dt": null})", 1, ""},
      {"dt not a date", 200, R"({"dt": "amanha"})", 1, ""},
      {"dt a number", 200, R"({"dt": 20310708})", 1, ""},
      {"not JSON", 200, "dt=2031-07-08", 1, ""},
      {"server error", 503, R"({"dt": "2031-07-08 09:10:11"})", 1, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path;
    auto service = cloud([&](const Request& r) {
      path = r.path;
      Reply reply;
      reply.status = c.status;
      reply.body = c.body;
      return reply;
    });
    ZAVT::sDateTime dt;
    EXPECT_EQ(GetDateTimeFromServer(dt), c.expected);
    EXPECT_EQ(path, "/cws/system/GetDateTime.ZAVT");
    if (c.expected == 0) {
      EXPECT_EQ(dt.GetDateTimeDBFormat(), c.expectedTime);
    }
  }
}

TEST_F(ClockCheck, ACloudServiceWithAnUntrustedCertificateIsNotBelieved) {
  std::atomic<int> served{0};
  auto service = cloud([&](const Request&) {
    ++served;
    Reply reply;
    reply.body = R"({"dt": "2031-07-08 09:10:11"})";
    return reply;
  });
  vantor::Settings::instance().set("time_service_ca_file", "");  // the system's CAs only
  ZAVT::sDateTime dt;
  EXPECT_EQ(GetDateTimeFromServer(dt), 1);
  EXPECT_EQ(served.load(), 0);
  // The service's connection thread counts the refused handshake on its own
  // time, possibly after the client has already given up.
  EXPECT_TRUE(vantor::test::waitFor([&] { return service->handshakeFailures() >= 1; }));
}

}  // namespace
