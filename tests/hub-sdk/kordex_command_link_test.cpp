// The raw TCP command link: its states, its reconnects, the fault rules as
// the SDK sees them over it, and the teardown of a handle whose link runs.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "hub_command_link.h"
#include "support/hub_fixture.h"

namespace {

using namespace vantor::test;
using hubsim::FaultKind;
using hubsim::FaultRule;
using hubsim::HubSimulator;

const std::string kPing = bytes({'C', '2', 0, 0});
const std::string kGreeting(reinterpret_cast<const char*>(ZAVT::hubwire::kLinkGreeting),
                            sizeof ZAVT::hubwire::kLinkGreeting);

// The connection wait polls every nominal millisecond; a bound this large
// lets a loaded machine bring the link up well within it.
constexpr unsigned kGenerousWaitMs = 300000;

// The handle the link thread gives psend (transmit context, offset 88).
void* linkHandle(cKORDEX_Controller* c) { return std::atomic_ref<void*>(c->transmit.handle).load(); }

// Points the handle's commands at the command link on `port`.
void useLink(cKORDEX_CMD* handle, int port) {
  handle->commandPort = static_cast<uint16_t>(port);
  handle->controller->transmit.transport = 0;
  KORDEX_SDK_SetWaitConnectionTimeOut(handle, kGenerousWaitMs);
}

// A hub played by the test itself, byte by byte: it listens on loopback and
// the test decides what each accepted connection is sent.
class ScriptedHub {
 public:
  ScriptedHub() {
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::listen(listenFd_, 4) == 0) {
      socklen_t len = sizeof a;
      ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&a), &len);
      port_ = ntohs(a.sin_port);
    }
  }
  ~ScriptedHub() {
    if (fd_ >= 0) ::close(fd_);
    ::close(listenFd_);
  }
  int port() const { return port_; }

  // Accepts the next connection (waiting at most 20 s).
  bool accept() {
    pollfd p{listenFd_, POLLIN, 0};
    if (::poll(&p, 1, 20000) != 1) return false;
    if (fd_ >= 0) ::close(fd_);
    fd_ = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    return fd_ >= 0;
  }
  bool send(const std::string& data) {
    return ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(data.size());
  }
  // Whether the client closed the connection (waiting at most 20 s).
  bool closedByClient() {
    char b[256];
    pollfd p{fd_, POLLIN, 0};
    for (;;) {
      if (::poll(&p, 1, 20000) != 1) return false;
      const ssize_t n = ::recv(fd_, b, sizeof b, 0);
      if (n <= 0) return true;
    }
  }

 private:
  int listenFd_ = -1;
  int fd_ = -1;
  int port_ = 0;
};

class CommandLinkTest : public HubTest {
 protected:
  void SetUp() override {
    HubTest::SetUp();
    ASSERT_NE(hub_->linkPort(), 0);
    hub_->setCommand('C', '2', [](const std::string& packet, HubSimulator&) {
      std::string data;
      hubsim::PutU32(data, 77);
      return hubsim::ReplyPacket(packet, 0, data);
    });
  }
  void TearDown() override {
    // The link thread ends in the background; the test waits for it so
    // that no thread of this test outlives it.
    cKORDEX_Controller* controller = handle_->controller;
    handle_.reset();
    EXPECT_TRUE(waitFor([&] { return !cKORDEX_Controller::IsLive(controller); }));
    HubTest::TearDown();
  }
  cKORDEX_Controller* c() { return handle_->controller; }
};

TEST(CommandLinkStates, IdleConnectingUpOnTheGreetingClosedOnAProtocolError) {
  ScriptedHub hub;
  ASSERT_NE(hub.port(), 0);
  cKORDEX_CMD handle(1, "127.0.0.1:9");
  useLink(&handle, hub.port());
  cKORDEX_Controller* c = handle.controller;

  // Idle: the thread runs and waits for a connect request.
  KORDEX_StartLinkThread(&handle, true);
  EXPECT_TRUE(waitFor([&] { return c->threadRunning.load() == 1; }));
  EXPECT_EQ(c->linkUp.load(), 0);
  EXPECT_EQ(c->socket.load(), -1);

  // Connecting: the hub accepted, but the link is not up before it greets.
  EXPECT_EQ(KORDEX_SDK_CMD_Connected(&handle), 1);  // asks for the connection
  EXPECT_EQ(c->connectRequest.load(), 1);
  ASSERT_TRUE(hub.accept());
  EXPECT_TRUE(waitFor([&] { return c->socket.load() >= 0; }));
  EXPECT_EQ(c->linkUp.load(), 0);
  EXPECT_EQ(linkHandle(c), &handle);

  // Up on the greeting.
  ASSERT_TRUE(hub.send(hubsim::EncodeFrame(kGreeting)));
  EXPECT_TRUE(waitFor([&] { return c->linkUp.load() == 1; }));
  EXPECT_EQ(KORDEX_SDK_CMD_Connected(&handle), 0);

  // Closed on a protocol error: a frame whose check is wrong.
  std::string bad = hubsim::EncodeFrame(bytes({'C', '2', 0, 0}));
  bad[bad.size() - 2] = static_cast<char>(~bad[bad.size() - 2]);
  ASSERT_TRUE(hub.send(bad));
  EXPECT_TRUE(hub.closedByClient());
  EXPECT_TRUE(waitFor([&] { return c->socket.load() == -1; }));
  EXPECT_EQ(c->linkUp.load(), 0);
  // Idle again: the same thread waits for the next request.
  EXPECT_TRUE(waitFor([&] { return c->connectRequest.load() == 0 && linkHandle(c) == nullptr; }));
  EXPECT_EQ(c->threadRunning.load(), 1);
  EXPECT_EQ(c->linkUp.load(), 0);
}

TEST(CommandLinkStates, FirstBytesThatAreNotAFrameCloseTheLink) {
  ScriptedHub hub;
  cKORDEX_CMD handle(1, "127.0.0.1");
  useLink(&handle, hub.port());
  cKORDEX_Controller* c = handle.controller;
  ASSERT_EQ(KORDEX_SDK_Connect(&handle), 0);
  ASSERT_TRUE(hub.accept());
  ASSERT_TRUE(hub.send(hubsim::EncodeFrame(kGreeting).substr(0, 4)));
  EXPECT_TRUE(hub.closedByClient());
  EXPECT_TRUE(waitFor([&] { return c->socket.load() == -1; }));
  EXPECT_EQ(c->linkUp.load(), 0);
}

TEST_F(CommandLinkTest, CommandsTravelInFramesAndLinkStaysUp) {
  useLink(handle_.get(), hub_->linkPort());
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(send(kPing), KORDEX_SDK_RESULT_OK) << handle_->LastExchange().error;
    KORDEX_REPLY reply(handle_.get());
    uint32_t v = 0;
    ASSERT_TRUE(reply.u32(4, &v));
    EXPECT_EQ(v, 77u);
  }
  EXPECT_EQ(hub_->linkConnections(), 1);
  auto journal = hub_->journal().entries();
  ASSERT_EQ(journal.size(), 3u);
  EXPECT_EQ(journal[0].method, hubsim::kLinkMethod);
  EXPECT_EQ(journal[0].body, kPing);
  EXPECT_EQ(hub_->connections(), 0);  // nothing went over HTTPS

  // Closing waits until the link is down.
  EXPECT_EQ(KORDEX_SDK_CloseConnection(handle_.get()), 0);
  EXPECT_EQ(c()->linkUp.load(), 0);
  EXPECT_EQ(c()->socket.load(), -1);
  // The next command opens it again.
  ASSERT_EQ(send(kPing), KORDEX_SDK_RESULT_OK);
  EXPECT_EQ(hub_->linkConnections(), 2);
}

TEST_F(CommandLinkTest, EachRuleIsSeenAsItsResultCode) {
  useLink(handle_.get(), hub_->linkPort());
  struct Case {
    const char* what;
    FaultRule rule;
    int expected;
    uint8_t status;       // for answers
    bool linkDropped;     // the link was closed by the fault
  };
  auto rule = [](FaultKind kind) {
    FaultRule r;
    r.kind = kind;
    return r;
  };
  FaultRule status = rule(FaultKind::status);
  status.status = ZAVT::hubwire::kStatusBusy;
  FaultRule delay = rule(FaultKind::delay);
  delay.ms = 20;
  FaultRule cut = rule(FaultKind::truncate);
  cut.length = 2;
  const Case cases[] = {
      {"status", status, KORDEX_SDK_RESULT_OK, ZAVT::hubwire::kStatusBusy, false},
      {"delay", delay, KORDEX_SDK_RESULT_OK, 0, false},
      {"drop", rule(FaultKind::drop), KORDEX_SDK_RESULT_NO_ANSWER, 0, true},
      {"reset", rule(FaultKind::reset), KORDEX_SDK_RESULT_NO_ANSWER, 0, true},
      {"garbage", rule(FaultKind::garbage), KORDEX_SDK_RESULT_NO_ANSWER, 0, true},
      {"truncate", cut, KORDEX_SDK_RESULT_NO_ANSWER, 0, false},
      {"black hole", rule(FaultKind::blackhole), KORDEX_SDK_RESULT_NO_ANSWER, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(send(kPing), KORDEX_SDK_RESULT_OK);  // the link is up
    const int before = hub_->linkConnections();
    const uint64_t id = hub_->addRule(c.rule);
    ASSERT_NE(id, 0u);
    KORDEX_SDK_SetTimeOutSec(handle_.get(),
                             c.expected == KORDEX_SDK_RESULT_OK ? kGenerousReplySec : 1);
    EXPECT_EQ(send(kPing), c.expected);
    // Each of them wrote the packet: a hub that did not answer may have it.
    EXPECT_TRUE(KORDEX_SDK_LastPacketSent(handle_.get()));
    if (c.expected == KORDEX_SDK_RESULT_OK) {
      EXPECT_EQ(KORDEX_REPLY(handle_.get()).status(), c.status);
    }
    if (c.linkDropped) {
      EXPECT_TRUE(waitFor([&] { return this->c()->linkUp.load() == 0; }));
    }
    ASSERT_TRUE(hub_->removeRule(id));
    // The link is closed after a half frame or a lost reply, so that no
    // stale byte is taken for the next reply.
    if (!c.linkDropped && c.expected != KORDEX_SDK_RESULT_OK) {
      EXPECT_EQ(KORDEX_SDK_CloseConnection(handle_.get()), 0);
    }
    KORDEX_SDK_SetTimeOutSec(handle_.get(), kGenerousReplySec);
    EXPECT_EQ(send(kPing), KORDEX_SDK_RESULT_OK) << handle_->LastExchange().error;
    // A new link, and one was enough: no half frame of the old one is
    // carried into it.
    if (c.expected != KORDEX_SDK_RESULT_OK) {
      EXPECT_EQ(hub_->linkConnections(), before + 1);
    }
  }
}

TEST_F(CommandLinkTest, HubDownIsNotConnected) {
  useLink(handle_.get(), hub_->linkPort());
  ASSERT_TRUE(hub_->setListening(false));
  KORDEX_SDK_SetWaitConnectionTimeOut(handle_.get(), 1000);
  EXPECT_EQ(send(kPing), KORDEX_SDK_RESULT_NOT_CONNECTED);
  EXPECT_EQ(hub_->journal().size(), 0u);
}

TEST_F(CommandLinkTest, FailedConnectIsRetriedAfterFiveSeconds) {
  useLink(handle_.get(), hub_->linkPort());
  ASSERT_TRUE(hub_->setListening(false));
  KORDEX_SDK_SetWaitConnectionTimeOut(handle_.get(), 1000);
  const int64_t asked = vantor::timeseam::monotonicMs();
  EXPECT_EQ(KORDEX_SDK_CMD_WaitConnection(handle_.get()), KORDEX_SDK_RESULT_NOT_CONNECTED);
  // The request stands while the thread waits out its pause; the hub comes
  // back and the link comes up without another request.
  EXPECT_EQ(c()->connectRequest.load(), 1);
  std::string error;
  ASSERT_TRUE(hub_->setListening(true, &error)) << error;
  EXPECT_TRUE(waitFor([&] { return c()->linkUp.load() == 1; }));
  // The first attempt came after `asked` and failed; the next one waited
  // five nominal seconds.
  EXPECT_GE(vantor::timeseam::monotonicMs() - asked, 5000);
  EXPECT_EQ(hub_->linkConnections(), 1);
}

TEST_F(CommandLinkTest, WithoutReconnectAFailedConnectStops) {
  useLink(handle_.get(), hub_->linkPort());
  ASSERT_TRUE(hub_->setListening(false));
  c()->reconnect.store(0);
  ASSERT_EQ(KORDEX_SDK_Connect(handle_.get()), 0);
  EXPECT_TRUE(waitFor([&] { return c()->stop.load() == 1 && c()->threadRunning.load() == 0; }));
  EXPECT_EQ(KORDEX_SDK_Connect(handle_.get()), 1);
}

TEST_F(CommandLinkTest, PacketThatCannotBeFramedEndsAtOnce) {
  useLink(handle_.get(), hub_->linkPort());
  ASSERT_EQ(send(kPing), KORDEX_SDK_RESULT_OK);
  // Frames are built in 2048 bytes: this packet does not fit, nothing is
  // written, and the command does not wait out the reply time-out for it.
  std::string big = kPing + std::string(2100, 'x');
  EXPECT_EQ(send(big), KORDEX_SDK_RESULT_NO_ANSWER);
  EXPECT_EQ(handle_->LastExchange().error, "not sent");
  EXPECT_FALSE(KORDEX_SDK_LastPacketSent(handle_.get()));
  EXPECT_EQ(hub_->journal().size(), 1u);
  EXPECT_EQ(send(kPing), KORDEX_SDK_RESULT_OK);
}

TEST_F(CommandLinkTest, SetIpReachesTheLink) {
  // A handle whose address names no host cannot connect until SetIp.
  cKORDEX_CMD handle(2, "not a host");
  useLink(&handle, hub_->linkPort());
  KORDEX_SDK_SetTimeOutSec(&handle, kGenerousReplySec);
  KORDEX_SDK_SetWaitConnectionTimeOut(&handle, 1000);
  EXPECT_EQ(sendCommand(&handle, kPing), KORDEX_SDK_RESULT_NOT_CONNECTED);
  handle.SetIp("127.0.0.1");
  KORDEX_SDK_SetWaitConnectionTimeOut(&handle, kGenerousWaitMs);
  EXPECT_EQ(sendCommand(&handle, kPing), KORDEX_SDK_RESULT_OK);
}

// Under the address sanitizer a link thread that touched the handle or the
// controller after they were freed would end the test.
TEST_F(CommandLinkTest, TeardownWaitsForEveryLinkThread) {
  struct Case {
    const char* what;
    bool hubUp;
  } cases[] = {{"link up", true}, {"reconnecting", false}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    std::string error;
    ASSERT_TRUE(hub_->setListening(k.hubUp, &error)) << error;
    auto* handle = new cKORDEX_CMD(3, hub_->hubAddress().c_str());
    useLink(handle, hub_->linkPort());
    cKORDEX_Controller* controller = handle->controller;
    // Every connect starts one more (detached) thread.
    for (int i = 0; i < 5; ++i) KORDEX_SDK_Connect(handle);
    if (k.hubUp) {
      EXPECT_TRUE(waitFor([&] { return controller->linkUp.load() == 1; }));
    }
    delete handle;
    EXPECT_TRUE(waitFor([&] { return !cKORDEX_Controller::IsLive(controller); }));
  }
}

}  // namespace
