// The eventbus program as a process of its own, as the demo and the
// end-to-end tests run it: an event-bus client of this process greets it,
// publishes, and the admin interface shows, resets and changes what it does.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <csignal>
#include <mutex>
#include <regex>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/raw_http_client.h"
#include "support/test_support.h"
#include "zavt/events_client.h"

namespace {

using nlohmann::json;
using vantor::test::ChildProcess;
using vantor::test::waitFor;

std::string eventbusPath() { return vantor::test::binaryDir() + "/tools/eventbus/eventbus"; }

struct AdminReply {
  int status = 0;
  json body;
};

AdminReply admin(int port, const std::string& method, const std::string& target,
                 const std::string& body = "") {
  vantor::test::RawHttpRequest request;
  request.method = method;
  request.target = target;
  request.body = body;
  if (!body.empty()) request.headers.push_back({"Content-Type", "application/json"});
  const vantor::test::RawHttpReply r = vantor::test::rawHttp(port, request);
  EXPECT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.header("Content-Type"), "application/json");
  return {r.status, json::parse(r.body, nullptr, false)};
}

// The journal's entries of one kind, as the admin interface lists them.
std::vector<json> journal(int adminPort, const std::string& kind) {
  std::vector<json> out;
  const AdminReply r = admin(adminPort, "GET", "/journal");
  if (!r.body.is_object() || !r.body["entries"].is_array()) return out;
  for (const json& e : r.body["entries"])
    if (e.value("kind", "") == kind) out.push_back(e);
  return out;
}

struct StatusLog {
  static void record(ZAVT::cEvents*, void* user, u_string text) {
    auto* log = static_cast<StatusLog*>(user);
    std::lock_guard lock(log->mutex);
    log->texts.push_back(text);
  }
  int count(const std::string& text) {
    std::lock_guard lock(mutex);
    int n = 0;
    for (const std::string& t : texts) n += t == text;
    return n;
  }
  std::mutex mutex;
  std::vector<std::string> texts;
};

TEST(EventBusProcess, JournalsTheServerIdentityAndMessagesAndObeysItsAdmin) {
  ChildProcess bus;
  std::string error;
  ASSERT_TRUE(bus.start({eventbusPath(), "--address", "127.0.0.1", "--port", "0", "--admin-port", "0"},
                        {}, &error))
      << error;
  std::vector<std::string> listen, adminUrl;
  ASSERT_TRUE(bus.waitForOutput(std::regex("eventbus: listening on 127\\.0\\.0\\.1:(\\d+)\n"), &listen))
      << bus.out() << bus.err();
  ASSERT_TRUE(bus.waitForOutput(
      std::regex("eventbus: admin interface on http://127\\.0\\.0\\.1:(\\d+)/\n"), &adminUrl))
      << bus.out() << bus.err();
  const int busPort = std::stoi(listen[1]);
  const int adminPort = std::stoi(adminUrl[1]);

  // Bad modes are refused with a reason; a good one applies to the next
  // connection.
  EXPECT_EQ(admin(adminPort, "PUT", "/mode", R"({"greeting": "shout"})").status, 400);
  EXPECT_EQ(admin(adminPort, "PUT", "/mode", "not json").status, 400);
  EXPECT_EQ(admin(adminPort, "GET", "/nothing").status, 404);
  const AdminReply mode = admin(adminPort, "PUT", "/mode", R"({"greeting": "welcome-without-newline"})");
  EXPECT_EQ(mode.status, 200);
  EXPECT_EQ(mode.body, json({{"greeting", "welcome-without-newline"}, {"closeAfterBytes", 0}}));

  StatusLog status;
  auto* client = new ZAVT::cEvents;
  client->setId("vantor-server.exe", 3);
  client->setCallBackStatusChange(&status, StatusLog::record);
  client->connectJsonMode("127.0.0.1", busPort);
  EXPECT_TRUE(waitFor([&] { return status.count("Error, no welcome") >= 1; }));

  // A reset drops the connection, forgets the journal and greets normally
  // again: the client's next attempt passes.
  EXPECT_EQ(admin(adminPort, "POST", "/reset").status, 200);
  ASSERT_TRUE(waitFor([&] { return client->connected.load(); }));
  client->publish("SYSEVENT", "SAVECAPACITY", nullptr, nullptr);
  ASSERT_TRUE(waitFor([&] { return journal(adminPort, "message").size() == 1; }));
  const std::vector<json> identities = journal(adminPort, "identity");
  ASSERT_EQ(identities.size(), 1u);
  EXPECT_EQ(identities[0]["json"].value("name", ""), "vantor-server.exe");
  EXPECT_EQ(identities[0]["json"].value("clientid", 0), 3);
  EXPECT_EQ(journal(adminPort, "message")[0]["json"],
            json({{"msg", "SAVECAPACITY"}, {"topic", "SYSEVENT"}}));
  // ?since= gives only what came after.
  const AdminReply all = admin(adminPort, "GET", "/journal");
  const AdminReply later = admin(adminPort, "GET", "/journal?since=" + all.body["next"].dump());
  EXPECT_EQ(later.body["entries"], json::array());

  // The program prints its journal as it goes.
  EXPECT_TRUE(bus.waitForOutput(std::regex("message \\{\"msg\": \"SAVECAPACITY\", \"topic\": \"SYSEVENT\"\\}")))
      << bus.out();

  ZAVT::tkcEvtCtrlDelete(client->controller, client);
  EXPECT_EQ(bus.stop(SIGTERM, vantor::test::kStopGuard), 0);
}

}  // namespace
