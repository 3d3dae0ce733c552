// The simulator's admin interface: in this process, and in a hubsim program
// run as a child, driven from here.
#include "hub_admin.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>

#include "hub_file_service.h"
#include "zavt/http_client.h"

#include "support/child_process.h"
#include "support/hub_fixture.h"
#include "support/raw_http_client.h"
#include "zavt/tcp_client.h"

namespace {

using namespace vantor::test;
using hubsim::HubSimulator;
using nlohmann::json;

const std::string kPing = bytes({'C', '2', 0, 0});

struct AdminReply {
  int status = 0;
  json body;
};

// Sends one request and checks on the way that an answer came and is labelled JSON, for refusals
// as well as successes. A failed EXPECT does not stop the caller, which must check status itself.
AdminReply admin(int port, const std::string& method, const std::string& target,
                 const std::string& body = "") {
  RawHttpRequest request;
  request.method = method;
  request.target = target;
  request.body = body;
  if (!body.empty()) request.headers.push_back({"Content-Type", "application/json"});
  RawHttpReply r = rawHttp(port, request);
  EXPECT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.header("Content-Type"), "application/json");
  // With exceptions off, a body that is not JSON becomes a discarded value, which the is_object()
  // check below then catches.
  return {r.status, json::parse(r.body, nullptr, false)};
}

// Runs the admin interface in the test's own process over the fixture's hub_, so a test can change
// something through HTTP and look at the same hub directly, or the other way round.
class HubAdminTest : public HubTest {
 protected:
  // The base class goes first because HubAdmin is built on *hub_; TearDown takes the reverse
  // order. Port 0 lets the system choose a free port, which call() reads from port().
  void SetUp() override {
    HubTest::SetUp();
    admin_ = std::make_unique<hubsim::HubAdmin>(*hub_);
    std::string error;
    ASSERT_TRUE(admin_->start("127.0.0.1", 0, &error)) << error;
    ASSERT_NE(admin_->port(), 0);
  }
  void TearDown() override {
    admin_.reset();
    HubTest::TearDown();
  }
  AdminReply call(const std::string& method, const std::string& target,
                  const std::string& body = "") {
    return admin(admin_->port(), method, target, body);
  }
  std::unique_ptr<hubsim::HubAdmin> admin_;
};

TEST_F(HubAdminTest, RulesAreAddedListedAndRemoved) {
  AdminReply added = call("POST", "/rules",
                          R"({"action": "status", "match": {"group": "C"}, "status": 7,
                              "text": "Não", "times": 1})");
  ASSERT_EQ(added.status, 200) << added.body;
  const uint64_t id = added.body.value("id", uint64_t{0});
  ASSERT_NE(id, 0u);

  ASSERT_EQ(send(kPing), KORDEX_SDK_RESULT_OK);
  KORDEX_REPLY reply(handle_.get());
  EXPECT_EQ(reply.status(), 7);
  // The hub answers in Latin-1 while the admin interface takes UTF-8: the two bytes C3 A3 of ã
  // arrive here as the single byte E3. The listing below gives UTF-8 again.
  EXPECT_EQ(reply.text(4), "N\xE3o");

  AdminReply listed = call("GET", "/rules");
  ASSERT_EQ(listed.status, 200);
  ASSERT_EQ(listed.body["rules"].size(), 1u);
  EXPECT_EQ(listed.body["rules"][0]["id"], id);
  EXPECT_EQ(listed.body["rules"][0]["hits"], 1);
  // times holds the matches left: 1 when posted, 0 after the one ping. The used-up rule stays in
  // the list, with hits at 1, until it is deleted.
  EXPECT_EQ(listed.body["rules"][0]["times"], 0);
  EXPECT_EQ(listed.body["rules"][0]["text"], "Não");

  EXPECT_EQ(call("DELETE", "/rules/" + std::to_string(id)).status, 200);
  // A second delete of the same id finds nothing; an id that is not a number also gets 404 rather
  // than 400.
  EXPECT_EQ(call("DELETE", "/rules/" + std::to_string(id)).status, 404);
  EXPECT_EQ(call("DELETE", "/rules/x").status, 404);
  EXPECT_TRUE(hub_->rules().empty());

  // A down rule from the admin interface takes the listeners down.
  ASSERT_EQ(call("POST", "/rules", R"({"action": "down"})").status, 200);
  EXPECT_FALSE(hub_->listening());
  // DELETE without an id clears the rules; with the down rule gone the listeners come back, and
  // the ping proves that they serve again.
  EXPECT_EQ(call("DELETE", "/rules").status, 200);
  EXPECT_TRUE(hub_->listening());
  EXPECT_EQ(send(kPing), KORDEX_SDK_RESULT_OK);
}

// Walks a table of requests that must fail: unreadable JSON, an unknown action and values the
// records cannot hold give 400, an unknown path 404, a known path with the wrong method 405. The €
// is refused because Latin-1 has no such character, and zz because it is not hex.
TEST_F(HubAdminTest, BadRequestsAreRefusedWithAReason) {
  struct Case {
    const char* method;
    const char* target;
    const char* body;
    int status;
  } cases[] = {
      {"POST", "/rules", "not json", 400},
      {"POST", "/rules", R"({"action": "explode"})", 400},
      {"POST", "/rules", R"({"action": "tls", "match": {"group": "U"}})", 400},
      {"PUT", "/state", R"({"users": [{"id": 0}]})", 400},
      {"PUT", "/state", R"({"users": [{"id": 1, "text": "€"}]})", 400},
      {"PUT", "/state", R"({"media": [{"id": 1, "template": "zz"}]})", 400},
      {"PUT", "/state", R"({"media": {}})", 400},
      {"GET", "/nothing", "", 404},
      {"PUT", "/journal", "", 405},
      {"GET", "/reset", "", 405},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.target + " " + c.body);
    AdminReply r = call(c.method, c.target, c.body);
    EXPECT_EQ(r.status, c.status);
    // value() throws on anything but an object, hence the ASSERT before it; a failure here ends
    // the test with later cases unchecked.
    ASSERT_TRUE(r.body.is_object());
    EXPECT_FALSE(r.body.value("error", "").empty());
  }
  EXPECT_TRUE(hub_->rules().empty());
}

TEST_F(HubAdminTest, StateRoundTripsWithLatin1Texts) {
  const char* state = R"({
    "users": [{"id": 3, "text": "José", "bytes": [1, 2, 3], "uses": 4, "vacancy": -1}],
    "media": [{"id": 9, "owner": 3, "type": 5, "enabled": 1, "first": 10, "second": 20,
               "groups": [90, 1, 4], "description": "Cartão", "template": "00ff10",
               "templatePosition": 12}]})";
  ASSERT_EQ(call("PUT", "/state", state).status, 200);
  auto user = hub_->records().user(3);
  ASSERT_TRUE(user.has_value());
  EXPECT_EQ(user->text, "Jos\xE9");
  EXPECT_EQ(user->bytes[2], 3);
  EXPECT_EQ(user->counters.vacancy, -1);
  auto media = hub_->records().media(9);
  ASSERT_TRUE(media.has_value());
  EXPECT_EQ(media->description, "Cart\xE3o");
  // Two hex digits make one byte, so 00ff10 becomes three bytes; the leading zero byte must not
  // cut the template short.
  EXPECT_EQ(media->templateBytes, bytes({0x00, 0xFF, 0x10}));
  EXPECT_EQ(media->groups[2], 4);
  // Only three groups were put; the next slot reads 0, and GET below lists all 20 slots.
  EXPECT_EQ(media->groups[3], 0);

  AdminReply got = call("GET", "/state");
  ASSERT_EQ(got.status, 200);
  EXPECT_EQ(got.body["users"][0]["text"], "José");
  EXPECT_EQ(got.body["media"][0]["description"], "Cartão");
  EXPECT_EQ(got.body["media"][0]["template"], "00ff10");
  EXPECT_EQ(got.body["media"][0]["groups"].size(), 20u);
  // What GET gives, PUT takes back unchanged.
  ASSERT_EQ(call("PUT", "/state", got.body.dump()).status, 200);
  EXPECT_EQ(call("GET", "/state").body, got.body);

  // A refused state leaves the records as they were.
  ASSERT_EQ(call("PUT", "/state", R"({"users": [{"id": 5}, {"id": -1}]})").status, 400);
  // User 5 is valid and stands before the bad id -1. A state applied entry by entry would have
  // stored it already, so its absence, with user 3 still there, shows that nothing was applied.
  EXPECT_TRUE(hub_->records().user(3).has_value());
  EXPECT_FALSE(hub_->records().user(5).has_value());
}

TEST_F(HubAdminTest, JournalIsReadSinceASequenceAndReset) {
  ASSERT_EQ(send(kPing), KORDEX_SDK_RESULT_OK);
  // Group E, command 1, selector 0 2 and id 0 0 0 17, both high byte first. The journal shows them
  // below as 2 and 17, and the raw bytes as hex, where 17 is 11.
  ASSERT_EQ(send(bytes({'E', '1', 0, 2, 0, 0, 0, 17})), KORDEX_SDK_RESULT_OK);
  AdminReply all = call("GET", "/journal");
  ASSERT_EQ(all.status, 200);
  ASSERT_EQ(all.body["entries"].size(), 2u);
  const json& e = all.body["entries"][1];
  EXPECT_EQ(e["method"], "POST");
  EXPECT_EQ(e["query"], "clienteid=7");
  EXPECT_EQ(e["body"], "45310002" "00000011");
  EXPECT_EQ(e["packet"]["group"], "E");
  EXPECT_EQ(e["packet"]["selector"], 2);
  EXPECT_EQ(e["packet"]["id"], 17);
  // A command the hub does not know still gets a reply, so send() returned OK above; the refusal
  // shows in the reply's selector and the note.
  EXPECT_EQ(e["replyPacket"]["selector"], 0xFF);
  EXPECT_EQ(e["note"], "unknown command");
  const uint64_t second = e["sequence"].get<uint64_t>();
  EXPECT_EQ(all.body["next"], second + 1);

  AdminReply since = call("GET", "/journal?since=" + std::to_string(second));
  ASSERT_EQ(since.body["entries"].size(), 1u);
  EXPECT_EQ(since.body["entries"][0]["sequence"], second);
  // since is inclusive: asking from second returned that entry, asking from second + 1 returns
  // none and leaves next where it was, so a reader can keep polling with the next it was given.
  AdminReply none = call("GET", "/journal?since=" + std::to_string(second + 1));
  EXPECT_TRUE(none.body["entries"].empty());
  EXPECT_EQ(none.body["next"], second + 1);

  EXPECT_EQ(call("DELETE", "/journal").status, 200);
  // Stays empty although admin requests came before and after the delete: they do not enter the
  // hub's journal.
  EXPECT_TRUE(call("GET", "/journal").body["entries"].empty());

  // Reset: no records, no rules, an empty journal.
  hub_->records().putUser(hubsim::HubUser{});
  ASSERT_EQ(call("POST", "/rules", R"({"action": "busy"})").status, 200);
  // Proves that the busy rule works before the reset, so the OK at the end shows the rule is gone.
  ASSERT_EQ(send(kPing), KORDEX_SDK_RESULT_BUSY);
  ASSERT_EQ(call("POST", "/reset").status, 200);
  EXPECT_TRUE(hub_->records().users().empty());
  EXPECT_TRUE(hub_->rules().empty());
  EXPECT_EQ(hub_->journal().size(), 0u);
  EXPECT_EQ(send(kPing), KORDEX_SDK_RESULT_OK);
}

// start() must fail for an address outside loopback. Binding to an address the machine does not
// have would fail too, so the message is checked to tell the two apart.
TEST(HubAdminStart, ListensOnLoopbackOnly) {
  HubSimulator hub;
  hubsim::HubAdmin admin(hub);
  std::string error;
  EXPECT_FALSE(admin.start("10.1.2.3", 0, &error));
  EXPECT_NE(error.find("loopback"), std::string::npos) << error;
}

// The hubsim program as a child process: where it listens is read from its
// output, a rule is set and the journal read through its admin interface,
// and a handle here talks to it over both transports.
TEST(HubSimulatorProgram, AdminInterfaceDrivesItFromAnotherProcess) {
  const std::string dir = freshDir("hubsim-admin-program");
  ChildProcess hubsim;
  std::string error;
  // Port 0 for each listener avoids clashes with other running tests. The real ports are known
  // only from the program's output, so the waits below come before any connection.
  ASSERT_TRUE(hubsim.start({binaryDir() + "/tools/hubsim/hubsim", "--address", "127.0.0.1",
                            "--port", "0", "--link-port", "0", "--event-port", "0",
                            "--admin-port", "0", "--dir", dir, "--quiet"},
                           {}, &error))
      << error;
  std::vector<std::string> listen, link, adminUrl, ca;
  ASSERT_TRUE(hubsim.waitForOutput(std::regex("CA file (\\S+)\n"), &ca)) << hubsim.err();
  ASSERT_TRUE(hubsim.waitForOutput(std::regex(R"(listening on https://(127\.0\.0\.1:[0-9]+) )"),
                                   &listen));
  ASSERT_TRUE(hubsim.waitForOutput(std::regex(R"(command link on 127\.0\.0\.1:([0-9]+))"), &link));
  ASSERT_TRUE(hubsim.waitForOutput(
      std::regex(R"(admin interface on http://127\.0\.0\.1:([0-9]+)/)"), &adminUrl));
  const int adminPort = std::stoi(adminUrl[1]);

  AdminReply added = admin(adminPort, "POST", "/rules",
                           R"({"action": "status", "match": {"group": "C", "command": "2"},
                               "status": 7, "text": "fora"})");
  ASSERT_EQ(added.status, 200) << added.body;

  // The child serves https with a certificate from its own CA, so the client is given that CA file
  // before the first command.
  vantor::Settings::instance().set("hub_ca_file", ca[1]);
  cKORDEX_CMD handle(3, listen[1].c_str());
  KORDEX_SDK_SetTimeOutSec(&handle, kGenerousReplySec);
  ASSERT_EQ(sendCommand(&handle, kPing), KORDEX_SDK_RESULT_OK);
  EXPECT_EQ(KORDEX_REPLY(&handle).status(), 7);
  EXPECT_EQ(KORDEX_REPLY(&handle).text(4), "fora");

  // The same hub over its command link.
  handle.commandPort = static_cast<uint16_t>(std::stoi(link[1]));
  // transport 0 sends over the command link at commandPort instead of https, which the journal
  // confirms with method LINK. The rule was posted without times and matches this second ping too.
  handle.controller->transmit.transport = 0;
  KORDEX_SDK_SetWaitConnectionTimeOut(&handle, 300000);
  ASSERT_EQ(sendCommand(&handle, kPing), KORDEX_SDK_RESULT_OK) << handle.LastExchange().error;
  EXPECT_EQ(KORDEX_REPLY(&handle).status(), 7);

  AdminReply journal = admin(adminPort, "GET", "/journal");
  ASSERT_EQ(journal.status, 200);
  ASSERT_EQ(journal.body["entries"].size(), 2u);
  const std::string note = "status (rule " + std::to_string(added.body["id"].get<int>()) + ")";
  EXPECT_EQ(journal.body["entries"][0]["method"], "POST");
  EXPECT_EQ(journal.body["entries"][0]["query"], "clienteid=3");
  EXPECT_EQ(journal.body["entries"][0]["note"], note);
  EXPECT_EQ(journal.body["entries"][1]["method"], "LINK");
  EXPECT_EQ(journal.body["entries"][1]["note"], note);
  EXPECT_EQ(journal.body["entries"][1]["packet"]["command"], "2");

  EXPECT_EQ(hubsim.stop(SIGTERM, kStopGuard), 0) << hubsim.err();
  EXPECT_NE(hubsim.out().find("hubsim: stopped"), std::string::npos) << hubsim.out();
}

// The file service serves what the admin interface puts, answers 400 to a
// request without a client id, and each switch spoils its own reply.
TEST_F(HubAdminTest, TheFileServiceServesWhatTheAdminPuts) {
  hubsim::InstallFileService(*hub_);
  // Holds both dtsend and clienteId, so that a fault switch can drop the first while the second is
  // seen to stay.
  const json envelope = {{"clienteId", 7}, {"dtsend", "2024-03-01 12:00:00"}, {"files", json::array()}};
  ASSERT_EQ(call("POST", "/files", json({{"name", "a b.json"}, {"body", envelope}}).dump()).status,
            200);
  ASSERT_EQ(call("POST", "/files", R"({"name": "raw.txt", "body": "not json"})").status, 200);
  EXPECT_EQ(call("POST", "/files", R"({"name": 3, "body": {}})").status, 400);
  EXPECT_EQ(call("GET", "/files").body["files"], json({"a b.json", "raw.txt"}));

  ZAVT::HttpClient http;
  http.SetCaFile(hub_->caFile());
  const std::string address = hub_->hubAddress();
  json reply;
  EXPECT_FALSE(http.DoGet(ZAVT::hubwire::FileListUrl(address), reply));
  // DoGet reports only success or failure, so the status is taken from the hub's journal.
  EXPECT_EQ(hub_->journal().entries().back().httpStatus, 400);

  // The header stays on http, so the later requests carry the client id too.
  http.PutHeader("clienteid", 7);
  ASSERT_TRUE(http.DoGet(ZAVT::hubwire::FileListUrl(address), reply));
  EXPECT_EQ(reply, json({{"ret", 0}, {"count", 2}, {"data", {{{"fname", "a b.json"}}, {{"fname", "raw.txt"}}}}}));
  ASSERT_TRUE(http.DoGet(ZAVT::hubwire::FileUrl(address, "a b.json"), reply));
  EXPECT_EQ(reply, envelope);
  EXPECT_EQ(http.Get(ZAVT::hubwire::FileUrl(address, "raw.txt")).body, "not json");
  EXPECT_EQ(http.Get(ZAVT::hubwire::FileUrl(address, "none.json")).status, 404);

  ASSERT_EQ(call("PUT", "/files/faults",
                 R"({"listWithoutCount": true, "downloadWithoutDtsend": true, "refuseDelete": true})")
                .status,
            200);
  // An unknown switch is refused, and the checks that follow show the three set before still in
  // force.
  EXPECT_EQ(call("PUT", "/files/faults", R"({"slow": true})").status, 400);
  ASSERT_TRUE(http.DoGet(ZAVT::hubwire::FileListUrl(address), reply));
  EXPECT_FALSE(reply.contains("count"));
  ASSERT_TRUE(http.DoGet(ZAVT::hubwire::FileUrl(address, "a b.json"), reply));
  EXPECT_FALSE(reply.contains("dtsend"));
  EXPECT_EQ(reply["clienteId"], 7);
  EXPECT_FALSE(http.DoDelete(ZAVT::hubwire::FileUrl(address, "a b.json")));
  EXPECT_EQ(call("GET", "/files").body["files"].size(), 2u);

  // A switch the body does not name is off.
  ASSERT_EQ(call("PUT", "/files/faults", R"({"listWithoutCount": true})").status, 200);
  EXPECT_TRUE(http.DoDelete(ZAVT::hubwire::FileUrl(address, "a b.json")));
  EXPECT_FALSE(http.DoDelete(ZAVT::hubwire::FileUrl(address, "a b.json")));
  EXPECT_EQ(call("GET", "/files").body,
            json({{"files", {"raw.txt"}},
                  {"faults",
                   {{"listWithoutCount", true}, {"downloadWithoutDtsend", false}, {"refuseDelete", false}}}}));

  // A fresh hub keeps no files and no switches.
  ASSERT_EQ(call("POST", "/reset").status, 200);
  EXPECT_EQ(call("GET", "/files").body["files"], json::array());
  EXPECT_EQ(call("GET", "/files/faults").body["listWithoutCount"], false);
}

}  // namespace

namespace {

// The event channel of the hubsim program: an access event pushed through
// the admin interface reaches a connected client split as asked, after the
// stray bytes asked for; a keep-alive is journalled; the connections drop on
// request.
TEST(HubSimulatorProgram, EventChannelThroughTheAdminInterface) {
  const std::string dir = freshDir("hubsim-events-program");
  ChildProcess hubsim;
  std::string error;
  ASSERT_TRUE(hubsim.start({binaryDir() + "/tools/hubsim/hubsim", "--address", "127.0.0.1",
                            "--port", "0", "--link-port", "off", "--event-port", "0",
                            "--admin-port", "0", "--dir", dir, "--quiet"},
                           {}, &error))
      << error;
  std::vector<std::string> events, adminUrl;
  ASSERT_TRUE(hubsim.waitForOutput(std::regex(R"(event channel on 127\.0\.0\.1:([0-9]+))"),
                                   &events))
      << hubsim.out();
  ASSERT_TRUE(hubsim.waitForOutput(
      std::regex(R"(admin interface on http://127\.0\.0\.1:([0-9]+)/)"), &adminUrl));
  const int adminPort = std::stoi(adminUrl[1]);

  ZAVT::TcpClient client;
  ASSERT_EQ(client.Connect("127.0.0.1", std::stoi(events[1]), 5000), 0) << client.LastError();
  // Connect can return before the hub has taken the connection on its side, and an event pushed
  // then could reach nobody; the count shows when the hub has it.
  ASSERT_TRUE(waitFor([&] { return admin(adminPort, "GET", "/events").body["connections"] == 1; }));

  // A refused event must send nothing: its bytes would arrive before zz and break the comparison
  // below.
  EXPECT_EQ(admin(adminPort, "POST", "/events", R"({"pieces": "no"})").status, 400);
  AdminReply pushed = admin(adminPort, "POST", "/events",
                            R"({"access": {"type": 11, "media_type": 1, "number_a": 7,
                                "number_b": 300, "location": "Portão",
                                "date": "2026-12-15 08:09:10", "pieces": 21},
                                "before": "zz", "writes": [3, 5]})");
  ASSERT_EQ(pushed.status, 200) << pushed.body;
  EXPECT_EQ(pushed.body["connections"], 1);
  // After the stray zz, byte 1 opens the event, byte 2 separates its 21 pieces and byte 3 ends it.
  // The date comes as 15, 12, 2026 and the time as 8, 9, 10 without leading zeros. The literals
  // are split because a hex escape takes every hex digit that follows it.
  const std::string expected = "zz\x01" "0\x02" "1\x02" "11\x02" "1\x02" "7\x02" "300\x02" "0\x02"
                               "0\x02" "0\x02" "0\x02" "0\x02" "15\x02" "12\x02" "2026\x02" "8\x02"
                               "9\x02" "10\x02" "Port\xE3o\x02" "0\x02" "0\x02" "0\x03";
  std::string got;
  char buffer[256];
  // TCP keeps no message borders, and writes asks for small portions, so the bytes are gathered up
  // to the expected length; a failed receive ends the loop through the ASSERT.
  while (got.size() < expected.size()) {
    const int n = client.Receive(buffer, sizeof buffer, 10000);
    ASSERT_GT(n, 0) << "after " << got.size() << " bytes";
    got.append(buffer, static_cast<size_t>(n));
  }
  EXPECT_EQ(got, expected);

  ASSERT_EQ(client.Send(ZAVT::hubwire::kEventKeepAlive, sizeof ZAVT::hubwire::kEventKeepAlive),
            static_cast<int>(sizeof ZAVT::hubwire::kEventKeepAlive));
  // The hub reads the bytes in its own time, so the count is awaited before the journal is read.
  ASSERT_TRUE(waitFor([&] { return admin(adminPort, "GET", "/events").body["keepalives"] == 1; }));
  const json journal = admin(adminPort, "GET", "/journal").body;
  ASSERT_EQ(journal["entries"].size(), 1u) << journal;
  EXPECT_EQ(journal["entries"][0]["method"], "EVENT");
  EXPECT_EQ(journal["entries"][0]["note"], "keep-alive");

  EXPECT_EQ(admin(adminPort, "DELETE", "/events/connections").status, 200);
  EXPECT_EQ(client.Receive(buffer, sizeof buffer, 10000), -1);
  EXPECT_EQ(hubsim.stop(SIGTERM, kStopGuard), 0) << hubsim.err();
}

}  // namespace
