// The event-bus client against the fake event bus in this process: the
// greeting and its faults, publishes, received packets, reconnection.
#include "zavt/events_client.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "event_bus.h"
#include "support/free_port.h"
#include "support/scoped_state.h"
#include "support/test_support.h"
#include "zavt/settings.h"
#include "zavt/time_seam.h"

namespace {

using eventbus::BusEntry;
using eventbus::BusMode;
using eventbus::EventBus;
using eventbus::Greeting;
using vantor::test::waitFor;

constexpr char kIdentity[] =
    R"({"clientid": 7, "gid": "g1", "loginid": "", "name": "vantor-server.exe", "subclients": []})";

// Texts a callback of the client received, in order.
class TextLog {
 public:
  static void record(ZAVT::cEvents*, void* user, u_string text) {
    auto* log = static_cast<TextLog*>(user);
    std::lock_guard lock(log->mutex_);
    log->texts_.push_back(text);
  }
  std::vector<std::string> texts() const {
    std::lock_guard lock(mutex_);
    return texts_;
  }
  int count(const std::string& text) const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(std::count(texts_.begin(), texts_.end(), text));
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> texts_;
};

// The texts of the journal entries of one kind (on one connection when
// `connection` is not 0).
std::vector<std::string> texts(EventBus& bus, const std::string& kind, int connection = 0) {
  std::vector<std::string> out;
  for (const BusEntry& e : bus.journal().entries(kind))
    if (connection == 0 || e.connection == connection) out.push_back(e.text);
  return out;
}

size_t countOf(EventBus& bus, const std::string& kind) { return bus.journal().entries(kind).size(); }

// Sets a setting for one test and puts the old value back.
class SettingGuard {
 public:
  SettingGuard(std::string key, const std::string& value)
      : key_(std::move(key)), old_(vantor::Settings::instance().get(key_)) {
    vantor::Settings::instance().set(key_, value);
  }
  ~SettingGuard() { vantor::Settings::instance().set(key_, old_); }

 private:
  std::string key_;
  std::string old_;
};

class EventsClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(bus_.start("127.0.0.1", 0, &error)) << error;
  }
  void TearDown() override {
    // The teardown body, run here rather than detached, so that no
    // connection thread outlives the logs its callbacks write to.
    for (ZAVT::cEvents* c : clients_) ZAVT::tkcEvtCtrlDelete(c->controller, c);
    bus_.stop();
  }

  // A client with the server's identity for client 7 of group "g1".
  ZAVT::cEvents* client() {
    auto* c = new ZAVT::cEvents;
    c->setId("vantor-server.exe", 7);
    c->setZAV_GID("g1");
    c->setCallBackStatusChange(&status_, TextLog::record);
    c->setCallBack(&received_, TextLog::record);
    clients_.push_back(c);
    return c;
  }
  ZAVT::cEvents* connectedClient() {
    ZAVT::cEvents* c = client();
    c->connectJsonMode("127.0.0.1", bus_.port());
    EXPECT_TRUE(waitFor([&] { return c->connected.load() && bus_.readyConnections() == 1; }));
    return c;
  }

  EventBus bus_;
  TextLog status_;
  TextLog received_;
  std::vector<ZAVT::cEvents*> clients_;
};

TEST_F(EventsClientTest, TheBusReceivesTheGreetingAndTheIdentityByteForByte) {
  // The server announces the installation's group id setting.
  SettingGuard group("group_id", "g1");
  auto* c = new ZAVT::cEvents;
  clients_.push_back(c);
  c->setId("vantor-server.exe", 7);
  c->setZAV_GID(vantor::Settings::instance().get("group_id"));
  c->setCallBackStatusChange(&status_, TextLog::record);
  EXPECT_EQ(c->connectJsonMode("127.0.0.1", bus_.port()), 0);
  EXPECT_TRUE(c->jsonMode.load());

  ASSERT_TRUE(waitFor([&] { return c->connected.load(); }));
  EXPECT_EQ(texts(bus_, "greeting"), std::vector<std::string>{"CEVENTSJSON"});
  EXPECT_EQ(texts(bus_, "identity"), std::vector<std::string>{kIdentity});
  EXPECT_EQ(status_.texts(), (std::vector<std::string>{"Disconnected", "Connected"}));
  EXPECT_EQ(countOf(bus_, "error"), 0u);
}

TEST(EventsClient, GreetingCases) {
  struct Case {
    const char* name;
    Greeting greeting;
    bool jsonMode;
    bool connects;        // the client reports "Connected"
    bool sendsIdentity;   // the bus journals an identity
  };
  const Case cases[] = {
      {"WHO ARE YOU? without its newline", Greeting::whoWithoutNewline, true, true, false},
      {"WELCOME without its newline", Greeting::welcomeWithoutNewline, true, false, true},
      {"plain mode, the bus never answers", Greeting::silent, false, true, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // A bus of its own per case, so that its first connection is number 1.
    EventBus bus;
    std::string error;
    ASSERT_TRUE(bus.start("127.0.0.1", 0, &error)) << error;
    bus.setMode(BusMode{k.greeting, 0});
    TextLog status;
    auto* c = new ZAVT::cEvents;
    c->setId("vantor-server.exe", 7);
    c->setZAV_GID("g1");
    c->setCallBackStatusChange(&status, TextLog::record);
    if (k.jsonMode) {
      c->connectJsonMode("127.0.0.1", bus.port());
    } else {
      c->connect("127.0.0.1", bus.port());
    }

    if (k.connects) {
      EXPECT_TRUE(waitFor([&] { return c->connected.load(); }, std::chrono::seconds(60)));
      c->publish("t", "after the greeting", nullptr, nullptr);
      EXPECT_TRUE(waitFor([&] { return countOf(bus, "message") == 1; }));
      EXPECT_EQ(texts(bus, "message"),
                std::vector<std::string>{R"({"msg": "after the greeting", "topic": "t"})"});
      EXPECT_EQ(status.count("Error, no welcome"), 0);
    } else {
      // The welcome is refused: the connection closes and a new attempt
      // follows the pause.
      EXPECT_TRUE(waitFor([&] {
        return status.count("Error, no welcome") >= 1 && status.count("Disconnected") >= 2 &&
               texts(bus, "identity").size() >= 2;
      }));
      EXPECT_FALSE(c->connected.load());
      EXPECT_EQ(status.count("Connected"), 0);
      EXPECT_EQ(texts(bus, "disconnect", 1).size(), 1u);
    }
    const std::string hello = k.jsonMode ? "CEVENTSJSON" : "CEVENTS";
    EXPECT_EQ(texts(bus, "greeting", 1), std::vector<std::string>{hello});
    if (k.sendsIdentity) {
      EXPECT_EQ(texts(bus, "identity", 1), std::vector<std::string>{kIdentity});
    } else {
      EXPECT_TRUE(texts(bus, "identity").empty());
    }
    EXPECT_EQ(countOf(bus, "error"), 0u);
    ZAVT::tkcEvtCtrlDelete(c->controller, c);
  }
}

TEST_F(EventsClientTest, PublishesCarryTheTargetsOnlyWhenGiven) {
  ZAVT::cEvents* c = connectedClient();
  c->publish("system", "SAVECAPACITY", nullptr, nullptr);
  c->publish("t", "m", "g2", "9");
  c->publish("t", "m", nullptr, "9");
  std::map<std::string, nlohmann::json> object = {{"count", 3}, {"place", "Portão"}};
  c->publish("obj", object);
  ASSERT_TRUE(waitFor([&] { return countOf(bus_, "message") == 4; }));
  EXPECT_EQ(texts(bus_, "message"),
            (std::vector<std::string>{R"({"msg": "SAVECAPACITY", "topic": "system"})",
                                      R"({"msg": "m", "to_gid": "g2", "to_who": "9", "topic": "t"})",
                                      R"({"msg": "m", "to_who": "9", "topic": "t"})",
                                      R"({"msg": {"count": 3, "place": "Portão"}, "topic": "obj"})"}));
}

TEST_F(EventsClientTest, PublishesFromTwoThreadsArriveAsWholePackets) {
  ZAVT::cEvents* c = connectedClient();
  constexpr int kEach = 300;
  auto publisher = [c](const std::string& topic) {
    for (int i = 0; i < kEach; ++i)
      c->publish(topic.c_str(), (std::to_string(i) + std::string(200, '.')).c_str(), nullptr, nullptr);
  };
  std::thread a(publisher, "a"), b(publisher, "b");
  a.join();
  b.join();
  // What the queue could not take at once is counted, never half sent.
  ASSERT_TRUE(waitFor([&] { return countOf(bus_, "message") + c->droppedCount.load() == 2 * kEach; }))
      << countOf(bus_, "message") << " + " << c->droppedCount.load();
  EXPECT_EQ(countOf(bus_, "error"), 0u);
  // Each thread's messages arrive whole and in its order.
  int last[2] = {-1, -1};
  for (const std::string& text : texts(bus_, "message")) {
    const nlohmann::json m = nlohmann::json::parse(text, nullptr, false);
    ASSERT_TRUE(m.is_object()) << text;
    const int who = m.value("topic", "") == "a" ? 0 : 1;
    const int number = std::stoi(m.value("msg", "x"));
    EXPECT_GT(number, last[who]) << text;
    last[who] = number;
  }
}

TEST_F(EventsClientTest, PublishesAfterTheBusClosedDoNotEndTheProcess) {
  // The bus closes the first connection right after the first message.
  const std::string first = R"({"msg": "1", "topic": "t"})";
  const std::string lost = R"({"msg": "lost or not", "topic": "t"})";
  bus_.setMode(BusMode{Greeting::normal, static_cast<int64_t>(std::string("CEVENTSJSON").size() +
                                                              std::string(kIdentity).size() + 4 +
                                                              first.size())});
  ZAVT::cEvents* c = connectedClient();
  // A connection keeps the mode it was accepted with: the next ones stay open.
  bus_.setMode(BusMode{});
  c->publish("t", "1", nullptr, nullptr);
  // The client may not have seen the close yet: these go to a closed peer,
  // or, on a slow machine, whole to the connection the client made again.
  for (int i = 0; i < 200; ++i) c->publish("t", "lost or not", nullptr, nullptr);
  ASSERT_TRUE(waitFor([&] { return texts(bus_, "close", 1).size() == 1; }));
  EXPECT_EQ(texts(bus_, "message", 1), std::vector<std::string>{first});

  // Identity setters after the thread started change nothing the bus sees.
  c->setId("another", 99);
  ASSERT_TRUE(waitFor([&] { return c->connected.load() && bus_.readyConnections() == 1 &&
                                   texts(bus_, "identity", 2).size() == 1; }));
  EXPECT_EQ(texts(bus_, "identity", 2), std::vector<std::string>{kIdentity});
  c->publish("t", "2", nullptr, nullptr);
  const std::string second = R"({"msg": "2", "topic": "t"})";
  ASSERT_TRUE(waitFor([&] {
    const std::vector<std::string> m = texts(bus_, "message", 2);
    return !m.empty() && m.back() == second;
  })) << ::testing::PrintToString(texts(bus_, "message", 2));
  std::vector<std::string> before = texts(bus_, "message", 2);
  before.pop_back();
  for (const std::string& text : before) EXPECT_EQ(text, lost);
  EXPECT_EQ(countOf(bus_, "connect"), 2u);
  EXPECT_EQ(countOf(bus_, "error"), 0u);
}

TEST_F(EventsClientTest, ReceivedPacketsAreCountedAndHandedOnUnlessEmpty) {
  ZAVT::cEvents* c = connectedClient();
  // A packet without data first: by the time the later ones are counted it
  // was taken, and it was neither counted nor handed on.
  EXPECT_EQ(bus_.sendPacket(""), 1);
  EXPECT_EQ(bus_.sendPacket(R"({"topic":"x","msg":"y"})"), 1);
  const std::string split = ZAVT::ZavprotoFrame("split");
  EXPECT_EQ(bus_.sendRaw(split.substr(0, 6)), 1);
  EXPECT_EQ(bus_.sendRaw(split.substr(6)), 1);
  ASSERT_TRUE(waitFor([&] { return c->receivedCount.load() == 2; }));
  EXPECT_EQ(received_.texts(), (std::vector<std::string>{R"({"topic":"x","msg":"y"})", "split"}));
  EXPECT_TRUE(c->connected.load());
}

TEST_F(EventsClientTest, ALengthAboveOneMebibyteClosesTheConnectionAndTheClientReconnects) {
  ZAVT::cEvents* c = connectedClient();
  const uint32_t tooLong = ZAVT::kZavprotoMaxData + 1;
  const std::string header = {static_cast<char>(tooLong >> 24), static_cast<char>(tooLong >> 16),
                              static_cast<char>(tooLong >> 8), static_cast<char>(tooLong)};
  EXPECT_EQ(bus_.sendRaw(header + "abc"), 1);
  ASSERT_TRUE(waitFor([&] { return texts(bus_, "disconnect", 1).size() == 1; }));
  ASSERT_TRUE(waitFor([&] { return c->connected.load() && texts(bus_, "identity", 2).size() == 1; }));
  EXPECT_EQ(c->receivedCount.load(), 0u);
  EXPECT_EQ(status_.texts(),
            (std::vector<std::string>{"Disconnected", "Connected", "Disconnected", "Connected"}));
}

TEST_F(EventsClientTest, ABusQuietLongerThanTheReadTimeOutKeepsTheConnection) {
  ZAVT::cEvents* c = connectedClient();
  // The client's 10 s wait for the bus runs on the time seam: a quiet spell
  // longer than it lets the thread wake with nothing to read.
  vantor::timeseam::sleepMs(11000);
  EXPECT_TRUE(c->connected.load());
  c->publish("t", "still here", nullptr, nullptr);
  ASSERT_TRUE(waitFor([&] { return countOf(bus_, "message") == 1; }));
  EXPECT_EQ(texts(bus_, "message", 1).size(), 1u);
  EXPECT_EQ(countOf(bus_, "connect"), 1u);
  EXPECT_EQ(status_.texts(), (std::vector<std::string>{"Disconnected", "Connected"}));
}

// A bus that takes the connection but stops reading: every publish returns
// at once, what the queue cannot hold is dropped and counted, and once the
// bus reads again the queue drains and later messages follow on the same
// connection. Every message either reaches the bus or is counted.
TEST_F(EventsClientTest, ABusThatStopsReadingHoldsUpNoPublisher) {
  // At real time: the client's 10 s send time-out is 200 ms at the test
  // scale, and on a loaded machine the publishes below could outlast it,
  // which would end the connection this test keeps.
  vantor::test::ScopedTimeScale realTime(1.0);
  ZAVT::cEvents* c = connectedClient();
  bus_.setReading(false);
  // More than the socket buffers of both ends hold, so the connection
  // thread's send waits for the bus.
  const std::string big(512 * 1024, 'x');
  constexpr uint32_t kBig = 16;
  constexpr uint32_t kSmall = 1000;
  for (uint32_t i = 0; i < kBig; ++i) c->publish("fill", big.c_str(), nullptr, nullptr);
  for (uint32_t i = 0; i < kSmall; ++i) c->publish("system", "SAVECAPACITY", nullptr, nullptr);
  // The publishes did not wait for the send time-out, which would have
  // ended this connection.
  EXPECT_TRUE(c->connected.load());
  EXPECT_GE(c->droppedCount.load(), kSmall - ZAVT::kPublishQueueCapacity);

  bus_.setReading(true);
  ASSERT_TRUE(waitFor([&] { return countOf(bus_, "message") + c->droppedCount.load() == kBig + kSmall; }))
      << countOf(bus_, "message") << " + " << c->droppedCount.load();
  c->publish("system", "later", nullptr, nullptr);
  ASSERT_TRUE(waitFor([&] {
    const std::vector<std::string> m = texts(bus_, "message", 1);
    return !m.empty() && m.back() == R"({"msg": "later", "topic": "system"})";
  }));
  EXPECT_EQ(countOf(bus_, "connect"), 1u);
  EXPECT_EQ(countOf(bus_, "error"), 0u);
}

TEST_F(EventsClientTest, ASecondConnectStartsNoSecondThreadAndOnlyMovesThePort) {
  EventBus other;
  std::string error;
  ASSERT_TRUE(other.start("127.0.0.1", 0, &error)) << error;
  ZAVT::cEvents* c = connectedClient();
  const std::thread::id first = c->controller->thread.get_id();

  EXPECT_EQ(c->connectJsonMode("127.0.0.1", other.port()), 0);
  EXPECT_EQ(c->controller->thread.get_id(), first);
  EXPECT_TRUE(c->controller->started.load());
  EXPECT_TRUE(c->connected.load());
  // The running thread takes the new port at its next attempt.
  bus_.dropConnections();
  ASSERT_TRUE(waitFor([&] { return texts(other, "identity").size() == 1 && c->connected.load(); }));
  EXPECT_EQ(countOf(bus_, "connect"), 1u);
  EXPECT_EQ(c->controller->thread.get_id(), first);
  ZAVT::tkcEvtCtrlDelete(c->controller, c);
  clients_.clear();
  other.stop();
}

TEST_F(EventsClientTest, ASchemeIsTakenOffAndPortZeroThenMeansEighty) {
  struct Case {
    const char* host;
    int port;
    const char* storedHost;
    int storedPort;
  };
  const Case cases[] = {
      {"https://localhost", 0, "localhost", 80},
      {"http://localhost", 0, "localhost", 80},
      {"https://localhost", 8443, "localhost", 8443},
      {"localhost", 0, "localhost", 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.host);
    auto* c = new ZAVT::cEvents;
    c->connectJsonMode(k.host, k.port);
    {
      std::lock_guard lock(c->controller->configLock);
      EXPECT_EQ(c->controller->host, k.storedHost);
    }
    EXPECT_EQ(c->controller->port.load(), k.storedPort);
    ZAVT::tkcEvtCtrlDelete(c->controller, c);
  }
}

TEST_F(EventsClientTest, DisconnectEndsTheThreadForGood) {
  ZAVT::cEvents* c = client();
  c->connectJsonMode("127.0.0.1", vantor::test::unusedTcpPort());
  ASSERT_TRUE(waitFor([&] { return status_.count("Disconnected") >= 2; }));
  c->disconnect();
  ASSERT_TRUE(waitFor([&] { return !c->controller->started.load(); }));
  EXPECT_FALSE(c->connected.load());
  // An ended client is not started again.
  c->connectJsonMode("127.0.0.1", bus_.port());
  EXPECT_FALSE(c->controller->started.load());
  EXPECT_EQ(countOf(bus_, "connect"), 0u);
}

TEST_F(EventsClientTest, DeleteLaterClosesTheConnection) {
  auto* c = new ZAVT::cEvents;
  c->setId("vantor-server.exe", 7);
  c->connectJsonMode("127.0.0.1", bus_.port());
  ASSERT_TRUE(waitFor([&] { return bus_.readyConnections() == 1; }));
  c->deleteLater();
  EXPECT_TRUE(waitFor([&] { return texts(bus_, "disconnect", 1).size() == 1; }));
  EXPECT_TRUE(waitFor([&] { return bus_.readyConnections() == 0; }));
}

TEST_F(EventsClientTest, AClientNeverConnectedIsDestroyedWhole) {
  auto* c = new ZAVT::cEvents;
  c->setId("x", 1);
  delete c;  // frees its controller too (the leak check of the sanitizer build sees it)
}

}  // namespace
