// The simulator's fault rules as the SDK sees them over the HTTPS transport,
// and the rules' own matching, counting and JSON form.
#include "hub_fault_rules.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "support/hub_fixture.h"

namespace {

using namespace vantor::test;
using hubsim::FaultKind;
using hubsim::FaultRule;
using hubsim::HubSimulator;
using nlohmann::json;

const std::string kErasePacket = bytes({'E', '1', 0, 2, 0xFF, 0xFF, 0xFF, 0xFF});

std::string answerWithNumber(const std::string& packet, HubSimulator&) {
  std::string data;
  hubsim::PutU32(data, 1234);
  return hubsim::ReplyPacket(packet, 0, data);
}

// Binds another socket to 127.0.0.1:`port`: 0 when the port was free, the
// error otherwise.
int bindElsewhere(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return errno;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  const int result = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 ? 0 : errno;
  ::close(fd);
  return result;
}

FaultRule rule(FaultKind kind, int times = hubsim::kForeverTimes) {
  FaultRule r;
  r.kind = kind;
  r.times = times;
  return r;
}

class FaultRulesTest : public HubTest {
 protected:
  void SetUp() override {
    HubTest::SetUp();
    hub_->setCommand('E', '1', answerWithNumber);
  }
};

// Each rule, alone and for ever, against one command: the result the
// command skeleton gives and what the reply holds.
TEST_F(FaultRulesTest, EachRuleIsSeenAsItsResultCode) {
  struct Case {
    const char* what;
    FaultRule rule;
    int expected;
    // For answers: the reply's length and status byte.
    size_t replyLength;
    uint8_t status;
  };
  FaultRule status = rule(FaultKind::status);
  status.status = 7;
  status.text = "Recusado";
  status.fields = {5, 6};
  FaultRule delay = rule(FaultKind::delay);
  delay.ms = 20;
  FaultRule shortCut = rule(FaultKind::truncate);
  shortCut.length = 3;
  FaultRule longCut = rule(FaultKind::truncate);
  longCut.length = 6;
  FaultRule http = rule(FaultKind::http);
  http.httpStatus = 500;
  const Case cases[] = {
      {"busy", rule(FaultKind::busy), KORDEX_SDK_RESULT_BUSY, 0, 0},
      {"status", status, KORDEX_SDK_RESULT_OK, 4 + 9 + 8, 7},
      {"delay", delay, KORDEX_SDK_RESULT_OK, 8, 0},
      {"drop", rule(FaultKind::drop), KORDEX_SDK_RESULT_NO_ANSWER, 0, 0},
      {"reset", rule(FaultKind::reset), KORDEX_SDK_RESULT_NO_ANSWER, 0, 0},
      {"garbage", rule(FaultKind::garbage), KORDEX_SDK_RESULT_OK, 8, 0xA5},
      {"truncate below a reply", shortCut, KORDEX_SDK_RESULT_NO_ANSWER, 0, 0},
      {"truncate to six bytes", longCut, KORDEX_SDK_RESULT_OK, 6, 0},
      {"http status", http, KORDEX_SDK_RESULT_NO_ANSWER, 0, 0},
      {"tls", rule(FaultKind::tls), KORDEX_SDK_RESULT_NO_ANSWER, 0, 0},
      {"black hole", rule(FaultKind::blackhole), KORDEX_SDK_RESULT_NO_ANSWER, 0, 0},
      {"listener down", rule(FaultKind::down), KORDEX_SDK_RESULT_NO_ANSWER, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string error;
    const uint64_t id = hub_->addRule(c.rule, &error);
    ASSERT_NE(id, 0u) << error;
    // The faults that leave the SDK waiting end with its reply time-out.
    KORDEX_SDK_SetTimeOutSec(handle_.get(), c.rule.kind == FaultKind::blackhole ? 1 : 10);
    EXPECT_EQ(send(kErasePacket), c.expected);
    if (c.expected == KORDEX_SDK_RESULT_OK) {
      KORDEX_REPLY reply(handle_.get());
      EXPECT_EQ(reply.size(), c.replyLength);
      EXPECT_EQ(reply.status(), c.status);
    }
    EXPECT_EQ(handle_->LastExchange().outcome,
              c.expected == KORDEX_SDK_RESULT_OK     ? KORDEX_EXCHANGE_ANSWERED
              : c.expected == KORDEX_SDK_RESULT_BUSY ? KORDEX_EXCHANGE_BUSY
                                                     : KORDEX_EXCHANGE_NO_REPLY);
    // Without the rule the hub answers again at once.
    ASSERT_TRUE(hub_->removeRule(id));
    KORDEX_SDK_SetTimeOutSec(handle_.get(), kGenerousReplySec);
    EXPECT_EQ(send(kErasePacket), KORDEX_SDK_RESULT_OK);
    EXPECT_EQ(KORDEX_REPLY(handle_.get()).status(), 0);
  }
}

TEST_F(FaultRulesTest, StatusReplyCarriesTextThenFields) {
  FaultRule r = rule(FaultKind::status);
  r.status = 7;
  r.text = "N\xE3o";  // Latin-1, as the hub sends it
  r.fields = {0x01020304, 9};
  ASSERT_NE(hub_->addRule(r), 0u);
  ASSERT_EQ(send(kErasePacket), KORDEX_SDK_RESULT_OK);
  KORDEX_REPLY reply(handle_.get());
  EXPECT_EQ(reply.text(4), "N\xE3o");
  uint32_t v = 0;
  ASSERT_TRUE(reply.u32(8, &v));
  EXPECT_EQ(v, 0x01020304u);
  ASSERT_TRUE(reply.u32(12, &v));
  EXPECT_EQ(v, 9u);
  // The echo of the command stays in front.
  EXPECT_EQ(reply.data()[0], 'E');
  EXPECT_EQ(reply.data()[1], '1');

  // Fields at a fixed place, as some refusals carry them.
  hub_->clearRules();
  r.fieldsAt = 96;
  ASSERT_NE(hub_->addRule(r), 0u);
  ASSERT_EQ(send(kErasePacket), KORDEX_SDK_RESULT_OK);
  KORDEX_REPLY placed(handle_.get());
  EXPECT_EQ(placed.size(), 104u);
  ASSERT_TRUE(placed.u32(96, &v));
  EXPECT_EQ(v, 0x01020304u);
  ASSERT_TRUE(placed.u32(100, &v));
  EXPECT_EQ(v, 9u);
}

TEST_F(FaultRulesTest, FirstKMatchesOnlyAndOnlyMatchingPackets) {
  hub_->setCommand('U', '1', [](const std::string& packet, HubSimulator&) {
    return hubsim::ReplyPacket(packet, 0);
  });
  FaultRule r = rule(FaultKind::status, 2);
  r.match.group = 'U';
  r.match.command = '1';
  r.status = 6;
  const uint64_t id = hub_->addRule(r);
  ASSERT_NE(id, 0u);
  const std::string userAdd = bytes({'U', '1', 0, 0, 0, 0, 0, 0});

  auto statusOf = [&](const std::string& packet) {
    EXPECT_EQ(send(packet), KORDEX_SDK_RESULT_OK);
    return static_cast<int>(KORDEX_REPLY(handle_.get()).status());
  };
  EXPECT_EQ(statusOf(userAdd), 6);
  EXPECT_EQ(statusOf(kErasePacket), 0);  // another command: not counted
  EXPECT_EQ(statusOf(userAdd), 6);
  EXPECT_EQ(statusOf(userAdd), 0);  // two matches, and the rule is spent

  auto rules = hub_->rules();
  ASSERT_EQ(rules.size(), 1u);
  EXPECT_EQ(rules[0].hits, 2);
  EXPECT_EQ(rules[0].times, 0);
  auto journal = hub_->journal().entries();
  ASSERT_EQ(journal.size(), 4u);
  EXPECT_EQ(journal[0].note, "status (rule " + std::to_string(id) + ")");
  EXPECT_EQ(journal[3].note, "");
}

TEST_F(FaultRulesTest, MatchesOnSelectorAndId) {
  FaultRule r = rule(FaultKind::status);
  r.match.group = 'E';
  r.match.selector = 2;
  r.match.id = 17;
  r.status = 9;
  ASSERT_NE(hub_->addRule(r), 0u);
  struct Case {
    std::string packet;
    int status;
  } cases[] = {
      {bytes({'E', '1', 0, 2, 0, 0, 0, 17}), 9},
      {bytes({'E', '1', 0, 2, 0, 0, 0, 18}), 0},
      {bytes({'E', '1', 0, 3, 0, 0, 0, 17}), 0},
      {bytes({'E', '1', 0, 2}), 0},  // no id at all
  };
  for (const auto& c : cases) {
    ASSERT_EQ(send(c.packet), KORDEX_SDK_RESULT_OK);
    EXPECT_EQ(KORDEX_REPLY(handle_.get()).status(), c.status) << c.packet.size();
  }
}

TEST_F(FaultRulesTest, DelayHoldsThenTheNextRuleDecides) {
  // A delay rule lets the request go on to the rules after it.
  FaultRule delay = rule(FaultKind::delay);
  delay.ms = 10;
  ASSERT_NE(hub_->addRule(delay), 0u);
  ASSERT_NE(hub_->addRule(rule(FaultKind::busy, 1)), 0u);
  EXPECT_EQ(send(kErasePacket), KORDEX_SDK_RESULT_OK);
  auto journal = hub_->journal().entries();
  ASSERT_EQ(journal.size(), 2u);
  EXPECT_EQ(journal[0].httpStatus, 503);
  EXPECT_EQ(journal[1].httpStatus, 200);
}

TEST_F(FaultRulesTest, BlackHoleReleasedByRemovingTheRuleDropsTheRequest) {
  const uint64_t id = hub_->addRule(rule(FaultKind::blackhole));
  KORDEX_SDK_SetTimeOutSec(handle_.get(), 1);
  EXPECT_EQ(send(kErasePacket), KORDEX_SDK_RESULT_NO_ANSWER);
  ASSERT_TRUE(hub_->removeRule(id));
  EXPECT_TRUE(waitFor([&] {
    auto e = hub_->journal().entries();
    return !e.empty() && e[0].replied;
  }));
  auto e = hub_->journal().entries();
  EXPECT_EQ(e[0].httpStatus, 0);
  EXPECT_EQ(e[0].note, "blackhole (rule " + std::to_string(id) + ")");
}

// A late rule lets the command run and holds only its answer: the sender
// times out although the hub did the work.
TEST_F(FaultRulesTest, LateRuleRunsTheCommandAndHoldsOnlyTheReply) {
  std::atomic<int> runs{0};
  hub_->setCommand('E', '1', [&runs](const std::string& packet, HubSimulator& hub) {
    ++runs;
    return answerWithNumber(packet, hub);
  });
  FaultRule late = rule(FaultKind::late, 1);
  late.ms = hubsim::kForeverTimes;  // until the rule goes
  const uint64_t id = hub_->addRule(late);
  ASSERT_NE(id, 0u);
  KORDEX_SDK_SetTimeOutSec(handle_.get(), 1);
  EXPECT_EQ(send(kErasePacket), KORDEX_SDK_RESULT_NO_ANSWER);
  // The hub runs the command when the request reaches it, which on a loaded
  // machine may come after the sender has given up.
  EXPECT_TRUE(waitFor([&] { return runs.load() == 1; }));
  ASSERT_TRUE(hub_->removeRule(id));
  EXPECT_TRUE(waitFor([&] {
    auto e = hub_->journal().entries();
    return !e.empty() && e[0].replied;
  }));
  EXPECT_EQ(hub_->journal().entries()[0].note, "late (rule " + std::to_string(id) + ")");
  // Its matches used, the rule no longer holds anything.
  KORDEX_SDK_SetTimeOutSec(handle_.get(), kGenerousReplySec);
  EXPECT_EQ(send(kErasePacket), KORDEX_SDK_RESULT_OK);
  EXPECT_EQ(runs.load(), 2);
}

TEST_F(FaultRulesTest, TlsRuleCountsHandshakes) {
  ASSERT_NE(hub_->addRule(rule(FaultKind::tls, 1)), 0u);
  EXPECT_EQ(send(kErasePacket), KORDEX_SDK_RESULT_NO_ANSWER);
  EXPECT_TRUE(waitFor([&] { return hub_->handshakeFailures() == 1; }));
  EXPECT_EQ(send(kErasePacket), KORDEX_SDK_RESULT_OK);
  EXPECT_EQ(hub_->journal().size(), 1u);
}

TEST_F(FaultRulesTest, ResetBringsTheHubBackFresh) {
  hubsim::HubUser user;
  user.text = "Ana";
  hub_->records().putUser(user);
  ASSERT_NE(hub_->addRule(rule(FaultKind::down)), 0u);
  EXPECT_FALSE(hub_->listening());
  std::string error;
  ASSERT_TRUE(hub_->reset(&error)) << error;
  EXPECT_TRUE(hub_->listening());
  EXPECT_TRUE(hub_->rules().empty());
  EXPECT_TRUE(hub_->records().users().empty());
  EXPECT_EQ(send(kErasePacket), KORDEX_SDK_RESULT_OK);
}

// While the hub is down its ports are refused but kept: no other server of
// the machine takes them (nor a client's end of a connection), and the hub
// comes back on them.
TEST_F(FaultRulesTest, ADownHubKeepsItsPortsForItsReturn) {
  const int port = hub_->port(), linkPort = hub_->linkPort();
  const uint64_t id = hub_->addRule(rule(FaultKind::down));
  ASSERT_FALSE(hub_->listening());
  EXPECT_EQ(send(kErasePacket), KORDEX_SDK_RESULT_NO_ANSWER);
  EXPECT_EQ(bindElsewhere(port), EADDRINUSE);
  if (linkPort > 0) {
    EXPECT_EQ(bindElsewhere(linkPort), EADDRINUSE);
  }

  ASSERT_TRUE(hub_->removeRule(id));
  ASSERT_TRUE(hub_->listening());
  EXPECT_EQ(hub_->port(), port);
  EXPECT_EQ(send(kErasePacket), KORDEX_SDK_RESULT_OK);
}

TEST_F(FaultRulesTest, SettersAndAdminRulesShareTheListeners) {
  // The listeners stay down while any down rule holds them.
  const uint64_t id = hub_->addRule(rule(FaultKind::down));
  ASSERT_TRUE(hub_->setListening(false));
  std::string error;
  EXPECT_FALSE(hub_->setListening(true, &error));
  EXPECT_NE(error.find("down rule"), std::string::npos) << error;
  EXPECT_FALSE(hub_->listening());
  ASSERT_TRUE(hub_->removeRule(id));
  EXPECT_TRUE(hub_->listening());
  EXPECT_EQ(send(kErasePacket), KORDEX_SDK_RESULT_OK);
}

TEST(FaultRuleJson, ReadsAndWritesRules) {
  std::string error;
  FaultRule r;
  const json in = json::parse(R"({"action": "status", "match": {"group": "U", "command": "1",
      "selector": 86, "id": -1}, "times": 2, "status": 7, "text": "Não", "fields": [1, 4294967295],
      "fieldsAt": 96})");
  ASSERT_TRUE(hubsim::FaultRuleFromJson(in, &r, &error)) << error;
  EXPECT_EQ(r.kind, FaultKind::status);
  EXPECT_EQ(*r.match.group, 'U');
  EXPECT_EQ(*r.match.command, '1');
  EXPECT_EQ(*r.match.selector, 'V');
  EXPECT_EQ(*r.match.id, -1);
  EXPECT_EQ(r.times, 2);
  EXPECT_EQ(r.text, "N\xE3o");
  EXPECT_EQ(r.fields, (std::vector<uint32_t>{1, 0xFFFFFFFF}));
  EXPECT_EQ(r.fieldsAt, 96);

  r.id = 4;
  const json out = hubsim::FaultRuleToJson(r);
  EXPECT_EQ(out["id"], 4);
  EXPECT_EQ(out["action"], "status");
  EXPECT_EQ(out["match"]["group"], "U");
  EXPECT_EQ(out["match"]["selector"], 86);
  EXPECT_EQ(out["text"], "Não");
  FaultRule again;
  ASSERT_TRUE(hubsim::FaultRuleFromJson(out, &again, &error)) << error;
  EXPECT_EQ(again.text, r.text);
  EXPECT_EQ(again.fields, r.fields);

  // A selector may be given as its character.
  ASSERT_TRUE(hubsim::FaultRuleFromJson(
      json::parse(R"({"action": "busy", "match": {"selector": "U"}})"), &r, &error));
  EXPECT_EQ(*r.match.selector, 'U');
  EXPECT_EQ(r.times, hubsim::kForeverTimes);
}

TEST(FaultRuleJson, RefusesWhatItCannotServe) {
  const char* bad[] = {
      R"([])",
      R"({"action": "explode"})",
      R"({"action": 5})",
      R"({})",
      R"({"action": "busy", "times": -2})",
      R"({"action": "busy", "times": "2"})",
      R"({"action": "busy", "match": {"group": "UU"}})",
      R"({"action": "busy", "match": {"group": 256}})",
      R"({"action": "busy", "match": "U"})",
      R"({"action": "status", "text": "€"})",
      R"({"action": "status", "fields": [1, "2"]})",
      R"({"action": "http", "httpStatus": 99})",
      R"({"action": "tls", "match": {"group": "U"}})",
      R"({"action": "down", "match": {"id": 3}})",
      R"({"action": "delay", "ms": -5})",
  };
  for (const char* text : bad) {
    FaultRule r;
    std::string error;
    EXPECT_FALSE(hubsim::FaultRuleFromJson(json::parse(text), &r, &error)) << text;
    EXPECT_FALSE(error.empty()) << text;
  }
}

}  // namespace
