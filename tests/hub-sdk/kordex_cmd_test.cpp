// The hub handle's life, its link state and its debug lines.
#include "hub-sdk/kordex_cmd.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "hub-sdk/kordex_link.h"
#include "support/child_process.h"
#include "support/hub_fixture.h"
#include "support/manual_clock.h"
#include "support/scoped_state.h"
#include "zavt/switches.h"

namespace {

using namespace vantor::test;

TEST(KordexHandle, InitializeSelectsTheWebTransport) {
  cKORDEX_CMD h(12, "10.1.2.3:8443");
  ASSERT_NE(h.controller, nullptr);
  const tpPROTOCOLO_CTX& tx = h.controller->transmit;
  const tpPROTOCOLO_CTX& rx = h.controller->receive;
  EXPECT_EQ(h.initialised.load(), 1);
  EXPECT_STREQ(h.hubAddress, "10.1.2.3:8443");
  EXPECT_EQ(h.commandPort, 1003);
  EXPECT_EQ(h.eventPort, 1005);
  EXPECT_EQ(h.thirdPort, 1006);
  EXPECT_EQ(h.waitTimeout.load(), 5000u);
  EXPECT_EQ(h.retryCount.load(), 3);
  EXPECT_EQ(h.debugMode.load(), 0);
  EXPECT_STREQ(tx.webAddress, "https://10.1.2.3:8443/cws/kordex/OldProtocol.ZAVT?clienteid=12");
  EXPECT_EQ(tx.transport, 1);
  EXPECT_EQ(tx.state0, 0x1001);
  EXPECT_EQ(tx.state2, 0x8001);
  EXPECT_EQ(tx.state16, 0x1001);
  EXPECT_EQ(tx.word6, 0x2000);
  EXPECT_EQ(tx.timeoutSec, 5);
  EXPECT_EQ(tx.mode, 7);
  EXPECT_EQ(tx.send, &cKORDEX_CMD::psend);
  EXPECT_EQ(tx.sleep, &psleep);
  EXPECT_NE(tx.buffer, nullptr);
  // The receive context is the same but for its role and send callback,
  // and has a buffer of its own.
  EXPECT_EQ(rx.mode, 5);
  EXPECT_EQ(rx.send, nullptr);
  EXPECT_STREQ(rx.webAddress, tx.webAddress);
  EXPECT_NE(rx.buffer, nullptr);
  EXPECT_NE(rx.buffer, tx.buffer);
  EXPECT_EQ(h.controller->socket.load(), -1);
  EXPECT_EQ(h.controller->linkMode, 4);
  EXPECT_EQ(h.controller->reconnect.load(), 1);
  EXPECT_EQ(h.controller->connectionThread, nullptr);
}

TEST(KordexHandle, AddressAsFourBytesAndOverlongAddresses) {
  unsigned char address[4] = {192, 168, 10, 250};
  cKORDEX_CMD fromBytes(1, address);
  EXPECT_STREQ(fromBytes.hubAddress, "192.168.10.250");

  // An address longer than the field is cut to it, and an address that is
  // no host at all gives no web address rather than a URL it would bend.
  std::string longName(150, 'a');
  cKORDEX_CMD cut(1, longName.c_str());
  EXPECT_EQ(std::strlen(cut.hubAddress), KORDEX_HUB_ADDRESS_SIZE - 1);
  cKORDEX_CMD bent(1, "hub/other?x=");
  EXPECT_STREQ(bent.controller->transmit.webAddress, "");
  cKORDEX_CMD none(1, static_cast<const char*>(nullptr));
  EXPECT_STREQ(none.hubAddress, "");

  // SetIp changes the address but not the web address of the contexts.
  cKORDEX_CMD h(3, "10.0.0.1");
  KORDEX_SDK_SetcKordexIP(&h, "10.0.0.2");
  EXPECT_STREQ(h.hubAddress, "10.0.0.2");
  EXPECT_STREQ(h.controller->transmit.webAddress,
               "https://10.0.0.1/cws/kordex/OldProtocol.ZAVT?clienteid=3");
}

TEST(KordexHandle, WebTransportIsUsableAtOnce) {
  cKORDEX_CMD h(1, "127.0.0.1:9");
  EXPECT_EQ(KORDEX_SDK_CMD_Connected(&h), 0);
  EXPECT_EQ(h.Connected(), 0);
  EXPECT_EQ(KORDEX_SDK_CMD_WaitConnection(&h), 0);
  EXPECT_EQ(h.WaitConnection(), 0);
  // Nothing asked for the TCP link.
  EXPECT_EQ(h.controller->connectRequest.load(), 0);
  EXPECT_EQ(h.controller->threadRunning.load(), 0);
}

TEST(KordexHandle, WaitTimeOutBelowOneSecondBecomesFive) {
  cKORDEX_CMD h(1, "127.0.0.1:9");
  struct Case {
    unsigned set;
    uint32_t after;
  } cases[] = {{999, 5000}, {0, 5000}, {1000, 1000}, {7000, 7000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.set);
    KORDEX_SDK_SetWaitConnectionTimeOut(&h, c.set);
    EXPECT_EQ(h.waitTimeout.load(), c.set);
    EXPECT_EQ(KORDEX_SDK_CMD_WaitConnection(&h), 0);
    EXPECT_EQ(h.waitTimeout.load(), c.after);
  }
  KORDEX_SDK_SetWaitConnectionTimeOut(nullptr, 10);  // ignored
}

TEST(KordexHandle, HandleWithOnlyAClientIdAnswersOne) {
  cKORDEX_CMD h(4);
  EXPECT_EQ(h.clientId, 4);
  EXPECT_EQ(h.controller, nullptr);
  EXPECT_EQ(h.initialised.load(), 0);
  EXPECT_EQ(KORDEX_SDK_CMD_Connected(&h), 1);
  EXPECT_EQ(KORDEX_SDK_Connect(&h), 1);
  EXPECT_EQ(KORDEX_SDK_CMD_WaitConnection(&h), 1);
  EXPECT_EQ(KORDEX_Take(&h), 1);
  KORDEX_Release(&h);  // nothing to release
  EXPECT_EQ(KORDEX_SDK_Exchange(&h, [](KORDEX_PACKET&) { return true; }), 1);
  EXPECT_EQ(KORDEX_SDK_CloseConnection(&h), 0);
  KORDEX_SDK_SetTimeOutSec(&h, 9);  // no contexts: nothing happens
  EXPECT_EQ(KORDEX_SDK_CMD_Connected(nullptr), 1);
}

TEST(KordexHandle, StoppedControllerRefusesToConnect) {
  cKORDEX_CMD h(1, "127.0.0.1:9");
  h.controller->stop.store(1);
  EXPECT_EQ(KORDEX_SDK_Connect(&h), 1);
}

TEST(KordexHandle, ConnectAndCloseResetTheContexts) {
  cKORDEX_CMD h(1, "127.0.0.1:9");
  for (tpPROTOCOLO_CTX* c : {&h.controller->transmit, &h.controller->receive}) {
    c->state0 = c->state2 = c->state16 = 0;
    c->replyComplete = 1;
  }
  EXPECT_EQ(KORDEX_SDK_Connect(&h), 0);
  EXPECT_EQ(h.controller->connectRequest.load(), 1);
  for (tpPROTOCOLO_CTX* c : {&h.controller->transmit, &h.controller->receive}) {
    EXPECT_EQ(c->state0, 0x1001);
    EXPECT_EQ(c->state16, 0x1001);
    EXPECT_EQ(c->state2, 0x8001);
    EXPECT_EQ(c->replyComplete, 0);
  }
  // With no link up, closing clears the request and returns at once.
  EXPECT_EQ(KORDEX_SDK_CloseConnection(&h), 0);
  EXPECT_EQ(h.controller->connectRequest.load(), 0);
  EXPECT_EQ(h.controller->closeRequest.load(), 1);
}

TEST(KordexHandle, TimeOutsAndDebugMode) {
  cKORDEX_CMD h(1, "127.0.0.1:9");
  KORDEX_SDK_SetTimeOutSec(&h, 12);
  EXPECT_EQ(h.controller->transmit.timeoutSec, 12);
  EXPECT_EQ(h.controller->receive.timeoutSec, 12);
  h.SetDebugMode(true);
  EXPECT_EQ(h.debugMode.load(), 1);
  EXPECT_EQ(options_kordex_sdk.dbg_sdk.load(), 1);
  h.SetDebugMode(false);
  EXPECT_EQ(h.debugMode.load(), 0);
  EXPECT_EQ(options_kordex_sdk.dbg_sdk.load(), 0);
}

TEST(KordexHandle, InitializeTakesThePortOverrides) {
  ScopedValue command(options_kordex_sdk.port_command, 2003);
  ScopedValue event(options_kordex_sdk.port_event, 0);
  ScopedValue third(options_kordex_sdk.port_third, -5);
  cKORDEX_CMD h(1, "127.0.0.1");
  EXPECT_EQ(h.commandPort, 2003);
  EXPECT_EQ(h.eventPort, 1005);
  EXPECT_EQ(h.thirdPort, 1006);
}

TEST(KordexHandle, DelaysGoThroughTheTimeSeam) {
  ManualClock clock;
  // The PC delay is process-wide: back to none however the test ends.
  struct NoPcDelay {
    ~NoPcDelay() { cKORDEX_SDK_Set_PCDelay(nullptr, 0); }
  } noPcDelay;
  // PC delay 0: no pause at all; otherwise count x delay nominal ms.
  cKORDEX_SDK_Set_PCDelay(nullptr, 0);
  int64_t start = clock.nowMs();
  KORDEX_SDK_DelayTaks(1000);
  EXPECT_EQ(clock.nowMs() - start, 0);
  cKORDEX_SDK_Set_PCDelay(nullptr, 100);
  start = clock.nowMs();
  KORDEX_SDK_DelayTaks(3);
  EXPECT_EQ(clock.nowMs() - start, 300);
  cKORDEX_SDK_Set_PCDelay(nullptr, 0);
  start = clock.nowMs();
  cKORDEX_CMD::pdelay(5000);  // 5000 x 100 us
  EXPECT_EQ(clock.nowMs() - start, 500);
  cKORDEX_CMD::pdelay10(20);  // 20 x 10 ms
  EXPECT_EQ(clock.nowMs() - start, 700);
  psleep(100);
  EXPECT_EQ(clock.nowMs() - start, 800);
}

class KordexHandleWithHub : public HubTest {};

TEST_F(KordexHandleWithHub, SecondInitializeLeavesTheFirstControllerIdle) {
  cKORDEX_Controller* first = handle_->controller;
  handle_->initialize(hub_->hubAddress().c_str());
  KORDEX_SDK_SetTimeOutSec(handle_.get(), kGenerousReplySec);
  cKORDEX_Controller* second = handle_->controller;
  ASSERT_NE(first, second);
  EXPECT_TRUE(cKORDEX_Controller::IsLive(first));

  const std::string packet = bytes({'C', '2', 0, 0});
  ASSERT_EQ(send(packet), KORDEX_SDK_RESULT_OK);
  EXPECT_EQ(second->transmit.length, packet.size());
  EXPECT_EQ(first->transmit.length, 0);  // the old one saw nothing
  // The old controller's lock is free: it is idle, not stuck.
  EXPECT_TRUE(first->commandLock.try_lock());
  first->commandLock.unlock();

  // When the handle goes, both controllers are torn down in the background.
  handle_.reset();
  EXPECT_TRUE(waitFor([&] {
    return !cKORDEX_Controller::IsLive(first) && !cKORDEX_Controller::IsLive(second);
  }));
}

TEST(KordexHandleTeardown, JoinsTheDirectiveThreadsBeforeFreeing) {
  auto* h = new cKORDEX_CMD(1, "127.0.0.1:9");
  cKORDEX_Controller* c = h->controller;
  std::atomic<bool> release{false};
  std::atomic<bool> finished{false};
  h->controller->AddDirectiveThread(new std::thread([&] {
    while (!release.load()) std::this_thread::yield();
    finished.store(true);
  }));
  delete h;
  // The controller waits for its directive thread.
  EXPECT_TRUE(cKORDEX_Controller::IsLive(c));
  release.store(true);
  EXPECT_TRUE(waitFor([&] { return !cKORDEX_Controller::IsLive(c); }));
  EXPECT_TRUE(finished.load());
}

// A process that ends right after dropping its handle, with the teardown
// still held back by a command in flight: the exit waits for the teardown,
// so the handle's HTTPS client is closed before the TLS library's own exit
// clean-up and never under it (that crashed a loaded test run on its way out).
class KordexHandleAtExitChild : public HubTest {};

const cKORDEX_Controller* g_controllerAtExit = nullptr;

TEST_F(KordexHandleAtExitChild, DISABLED_DropsTheHandleAndEnds) {
  ASSERT_EQ(send(bytes({'C', '2', 0, 0})), KORDEX_SDK_RESULT_OK);
  g_controllerAtExit = handle_->controller;
  // Registered before the handle's deletion registers the teardown wait, so
  // it runs after that wait.
  std::atexit([] {
    std::printf("live at exit: %d\n", cKORDEX_Controller::IsLive(g_controllerAtExit) ? 1 : 0);
    std::fflush(stdout);
  });
  std::atomic<bool> held{false};
  std::thread([c = handle_->controller, &held] {
    std::lock_guard hold(c->commandLock);
    held.store(true);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }).detach();
  while (!held.load()) std::this_thread::yield();
  handle_.reset();
}

TEST(KordexHandleAtExit, TheProcessEndsOnlyAfterTheTeardownOfItsHandle) {
  ChildProcess child;
  std::string error;
  ASSERT_TRUE(startTestBody(child, "KordexHandleAtExitChild.DISABLED_DropsTheHandleAndEnds", {},
                            &error))
      << error;
  EXPECT_EQ(child.wait(std::chrono::seconds(120)), 0) << child.out() << child.err();
  EXPECT_NE(child.out().find("live at exit: 0"), std::string::npos) << child.out() << child.err();
}

TEST(KordexDebugLines, InitializePrintsTheAddressUnderTheSdkSwitch) {
  ScopedValue debug(ZAVTS4I.word[ZAVTS4I_DEBUG], 1);
  ScopedValue sdkDebug(options_kordex_sdk.dbg_sdk, 1);
  ::testing::internal::CaptureStdout();
  { cKORDEX_CMD h(1, "10.9.8.7"); }
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("initialize LINE: "), std::string::npos) << out;
  EXPECT_NE(out.find("IP: 10.9.8.7"), std::string::npos) << out;

  options_kordex_sdk.dbg_sdk.store(0);
  ::testing::internal::CaptureStdout();
  { cKORDEX_CMD h(1, "10.9.8.7"); }
  out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.find("IP: 10.9.8.7"), std::string::npos) << out;
}

}  // namespace
