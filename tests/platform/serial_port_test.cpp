#include <gtest/gtest.h>
#include <termios.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/hal_timer_access.h"
#include "platform/hw_serial.h"
#include "platform/serial_glue.h"
#include "platform_fixture.h"
#include "pty_port.h"
#include "support/log_capture.h"
#include "support/manual_clock.h"
#include "support/test_support.h"
#include "zavt/timer_service.h"

namespace {

using vantor::test::LogCapture;
using vantor::test::PtyPort;
using vantor::test::threadsNamed;
using vantor::test::waitFor;

const char* const kDevice = "/dev/ttyVAN0";

// What the receive callback got; one port at a time uses it.
std::mutex g_m;
std::condition_variable g_cv;
std::vector<uint8_t> g_received;  // guarded by g_m
void collect(uint8_t byte) {
  std::lock_guard lock(g_m);
  g_received.push_back(byte);
  g_cv.notify_all();
}
std::vector<uint8_t> received() {
  std::lock_guard lock(g_m);
  return g_received;
}

class SerialPortTest : public vantor::test::PlatformTreeTest {
 protected:
  void SetUp() override {
    PlatformTreeTest::SetUp();
    std::lock_guard lock(g_m);
    g_received.clear();
  }
  void TearDown() override {
    HW_SERIAL_Close(&port_);
    EXPECT_TRUE(noReceiveTask());
    PlatformTreeTest::TearDown();
  }
  // A task that has ended leaves its thread a moment later.
  static bool noReceiveTask() {
    return waitFor([] { return threadsNamed("tkSerialReceive") == 0; }, std::chrono::seconds(20));
  }
  // A DEVS.ZAV naming the pty's link for UART1.
  void configure() {
    writeFile(data_ + "/DEVS.ZAV", std::string("[SERIAIS]\nUART1=") + kDevice + "\n");
    port_.uart = 1;
  }
  bool waitForBytes(size_t n) {
    return waitFor([n] { return received().size() >= n; }, std::chrono::seconds(20));
  }

  tpSERIAL port_;
};

TEST_F(SerialPortTest, AnUnpluggedAdapterIsReopenedByTheSameTaskWhenItComesBack) {
  LogCapture log;
  PtyPort pty(root_, kDevice);
  configure();
  port_.rxCallback = collect;
  ASSERT_EQ(HW_SERIAL_Init(&port_, true), 0) << log.text();
  EXPECT_STREQ(port_.devname, kDevice);
  EXPECT_EQ(port_.state, SERIAL_OPEN);

  ASSERT_TRUE(pty.write({0x41}));
  ASSERT_TRUE(waitForBytes(1));
  EXPECT_EQ(received(), (std::vector<uint8_t>{0x41}));
  // The driver's own bytes reach the adapter.
  EXPECT_EQ(port_.sendText("OK"), 2);
  EXPECT_EQ(pty.read(2, 5000), (std::vector<unsigned char>{'O', 'K'}));

  pty.unplug();
  ASSERT_TRUE(waitFor([&] { return log.contains("uart: 1. desconectado", spdlog::level::info); }))
      << log.text();
  EXPECT_TRUE(waitFor([&] { return port_.state == SERIAL_LOST; }));
  EXPECT_FALSE(pty.slaveOpenHere());
  EXPECT_EQ(port_.sendText("x"), -1);

  pty.plug();
  ASSERT_TRUE(waitFor([&] {
    return log.contains("uart: 1. reconectado com sucesso", spdlog::level::info);
  })) << log.text();
  EXPECT_TRUE(log.contains("uart: 1. reconectando", spdlog::level::info));
  EXPECT_EQ(port_.state, SERIAL_OPEN);
  EXPECT_EQ(threadsNamed("tkSerialReceive"), 1);
  ASSERT_TRUE(pty.write({0x42}));
  ASSERT_TRUE(waitForBytes(2));
  EXPECT_EQ(received(), (std::vector<uint8_t>{0x41, 0x42}));

  EXPECT_EQ(HW_SERIAL_Close(&port_), 0);
  EXPECT_EQ(port_.state, SERIAL_CLOSED);
  EXPECT_EQ(port_.plt, nullptr);
  EXPECT_TRUE(noReceiveTask());
  EXPECT_FALSE(pty.slaveOpenHere());
}

// A close while the device is gone ends the task, which says so.
TEST_F(SerialPortTest, AClosedPortWhoseDeviceIsGoneEndsItsTask) {
  LogCapture log;
  PtyPort pty(root_, kDevice);
  configure();
  port_.rxCallback = collect;
  ASSERT_EQ(HW_SERIAL_Init(&port_, true), 0);
  pty.unplug();
  ASSERT_TRUE(waitFor([&] { return port_.state == SERIAL_LOST; }));
  EXPECT_EQ(HW_SERIAL_Close(&port_), 0);
  EXPECT_TRUE(log.contains("uart: 1. sinalizou para fechar", spdlog::level::info));
  EXPECT_TRUE(noReceiveTask());
}

// The block is freed only after the task has ended: a close that comes
// while the callback still handles a byte waits for it.
TEST_F(SerialPortTest, CloseDuringAReadWaitsForTheTaskAndLeavesNoDescriptor) {
  PtyPort pty(root_, kDevice);
  configure();
  static std::atomic<bool> inCallback{false}, release{false}, callbackDone{false};
  inCallback = release = callbackDone = false;
  port_.rxCallback = [](uint8_t) {
    inCallback = true;
    while (!release) std::this_thread::yield();
    callbackDone = true;
  };
  ASSERT_EQ(HW_SERIAL_Init(&port_, true), 0);
  ASSERT_TRUE(pty.write({0x01}));
  ASSERT_TRUE(waitFor([] { return inCallback.load(); }));

  bool doneWhenClosed = false;
  std::thread closer([&] {
    HW_SERIAL_Close(&port_);
    doneWhenClosed = callbackDone;
  });
  ASSERT_TRUE(waitFor([&] { return port_.state == SERIAL_CLOSING; }));
  EXPECT_TRUE(pty.slaveOpenHere());
  release = true;
  closer.join();
  EXPECT_TRUE(doneWhenClosed);
  EXPECT_EQ(port_.plt, nullptr);
  EXPECT_FALSE(pty.slaveOpenHere());
  EXPECT_TRUE(noReceiveTask());
}

TEST_F(SerialPortTest, DeviceNamesComeFromTheRecordTheFileOrTheDefaults) {
  // No DEVS.ZAV: UART0 to UART2 default to /dev/null, UART3 to
  // /dev/ttyUSB0; none of them is there under the test's platform root.
  LogCapture log;
  struct Case {
    uint8_t uart;
    const char* device;
  } defaults[] = {{0, "/dev/null"}, {1, "/dev/null"}, {3, "/dev/ttyUSB0"}};
  for (const auto& c : defaults) {
    SCOPED_TRACE(c.uart);
    tpSERIAL port;
    port.uart = c.uart;
    EXPECT_EQ(HW_SERIAL_Init(&port, false), 1);
    EXPECT_STREQ(port.devname, c.device);
    EXPECT_EQ(port.plt, nullptr);
    EXPECT_EQ(port.state, SERIAL_CLOSED);
  }
  EXPECT_EQ(log.count("Dispositivo nao foi aberto", spdlog::level::warn), 3u);

  writeFile(data_ + "/DEVS.ZAV", "[SERIAIS]\nUART2=/dev/ttyS9\n");
  tpSERIAL fromFile;
  fromFile.uart = 2;
  HW_SERIAL_Init(&fromFile, false);
  EXPECT_STREQ(fromFile.devname, "/dev/ttyS9");
  tpSERIAL named;
  named.uart = 2;
  std::snprintf(named.devname, sizeof named.devname, "/dev/ttyACM1");
  HW_SERIAL_Init(&named, false);
  EXPECT_STREQ(named.devname, "/dev/ttyACM1");
  tpSERIAL invalid;
  invalid.uart = 4;
  EXPECT_EQ(HW_SERIAL_Init(&invalid, false), 1);
  EXPECT_EQ(HW_SERIAL_Init(nullptr, false), 1);
}

TEST_F(SerialPortTest, LineSettingsOfTheRecord) {
  PtyPort pty(root_, kDevice);
  configure();
  struct Case {
    int32_t baud;
    uint8_t stopbits;
    speed_t speed;  // 0: refused
  } cases[] = {{9600, 0, B9600},   {115200, 0, B115200}, {300, 0, B115200},
               {230400, 2, B230400}, {9600, 1, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.baud);
    port_.baudrate = c.baud;
    port_.stopbits = c.stopbits;
    const int result = HW_SERIAL_Init(&port_, false);
    if (c.speed == 0) {
      EXPECT_EQ(result, 1);
      EXPECT_EQ(port_.plt, nullptr);
      continue;
    }
    ASSERT_EQ(result, 0);
    const int fd = ::open(pty.slavePath().c_str(), O_RDWR | O_NOCTTY);
    termios tio{};
    ASSERT_EQ(tcgetattr(fd, &tio), 0);
    ::close(fd);
    EXPECT_EQ(cfgetospeed(&tio), c.speed);
    EXPECT_EQ((tio.c_cflag & CSTOPB) != 0, c.stopbits == 2);
    EXPECT_EQ(tio.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(tio.c_lflag, 0u);
    EXPECT_EQ(HW_SERIAL_Close(&port_), 0);
  }
}

TEST_F(SerialPortTest, ZeroBytesAreDroppedWhenAskedForBothReadingRoads) {
  PtyPort pty(root_, kDevice);
  configure();
  port_.dropZero = 1;
  port_.rxCallback = collect;
  ASSERT_EQ(HW_SERIAL_Init(&port_, true), 0);
  ASSERT_TRUE(pty.write({0x00, 0x41, 0x00, 0x42}));
  ASSERT_TRUE(waitForBytes(2));
  EXPECT_EQ(received(), (std::vector<uint8_t>{0x41, 0x42}));
  HW_SERIAL_Close(&port_);

  // Without a callback the bytes are read on demand.
  port_.rxCallback = nullptr;
  ASSERT_EQ(HW_SERIAL_Init(&port_, false), 0);
  ASSERT_TRUE(pty.write({0x00, 0x43}));
  std::vector<int> got;
  ASSERT_TRUE(waitFor([&] {
    const int c = HW_SERIAL_GetChar(&port_, 5);
    if (c != -1) got.push_back(c);
    return !got.empty();
  }, std::chrono::seconds(20)));
  EXPECT_EQ(got, (std::vector<int>{0x43}));
}

// The presence timer on the manual clock: loaded with 5 when the port's
// block is made and with 10 by the task. Once a read has failed, the task
// looks for the device each time the timer has run out, and loads it again:
// a device that goes between two checks is found gone at the next one.
TEST_F(SerialPortTest, ADeviceThatGoesBetweenTwoChecksIsFoundAtTheNext) {
  namespace fs = std::filesystem;
  vantor::test::ManualClock clock;
  LogCapture log;
  PtyPort pty(root_, kDevice);
  configure();
  port_.rxCallback = collect;
  ASSERT_EQ(HW_SERIAL_Init(&port_, true), 0);
  uint32_t* timer = HW_SERIAL_PresenceTimer(&port_);
  ASSERT_NE(timer, nullptr);
  EXPECT_EQ(HAL_Timer_LastLoad(timer), 5u);
  EXPECT_EQ(HAL_TIMER_GetValue(timer), 5u);

  // The task's two start pauses of 10 ms, the load of 10 between them.
  auto step = [&](int64_t ms) {
    clock.advanceMs(ms);
    ASSERT_TRUE(clock.waitForPauses(1));
  };
  ASSERT_TRUE(clock.waitForPauses(1));
  step(10);
  EXPECT_EQ(HAL_Timer_LastLoad(timer), 10u);
  EXPECT_EQ(HAL_TIMER_GetValue(timer), 10u);
  step(4);
  EXPECT_EQ(HAL_TIMER_GetValue(timer), 6u);
  step(6);
  EXPECT_EQ(HAL_TIMER_GetValue(timer), 0u);

  // The adapter fails but its node is still there: the next cycle's read
  // fails, the one after checks, finds it and loads the timer again.
  pty.unplug();
  writeFile(root_ + "/dev/still-there", "");
  fs::create_symlink(root_ + "/dev/still-there", root_ + kDevice);
  step(1);
  step(1);
  EXPECT_EQ(HAL_TIMER_GetValue(timer), 10u);
  step(4);
  EXPECT_EQ(HAL_TIMER_GetValue(timer), 6u);

  // Now it goes: nothing is said until the timer has run out.
  fs::remove(root_ + kDevice);
  for (uint32_t left = 6; left > 0; --left) {
    SCOPED_TRACE(left);
    EXPECT_EQ(HAL_TIMER_GetValue(timer), left);
    EXPECT_FALSE(log.contains("desconectado"));
    step(1);
  }
  EXPECT_TRUE(log.contains("uart: 1. desconectado", spdlog::level::info)) << log.text();
  EXPECT_EQ(port_.state, SERIAL_LOST);

  // Back after the 2-s wait; opened 100 ms later; the timer loaded again.
  pty.plug();
  step(2000);
  step(100);
  EXPECT_TRUE(log.contains("uart: 1. reconectado com sucesso", spdlog::level::info));
  EXPECT_EQ(port_.state, SERIAL_OPEN);
  EXPECT_EQ(HAL_Timer_LastLoad(timer), 10u);
  EXPECT_EQ(HAL_TIMER_GetValue(timer), 10u);
  // Closed from the test's thread, whose pauses move the clock.
  EXPECT_EQ(HW_SERIAL_Close(&port_), 0);
}

TEST_F(SerialPortTest, TheGlueOpensARecordWithItsCloseRoutine) {
  HAL_Serial_Init();
  for (int i = 0; i < SERIAL_UARTS; ++i) EXPECT_EQ(HAL_SerialPorts[i].uart, i);
  tpSERIAL& uart1 = HAL_SerialPorts[1];
  std::snprintf(uart1.devname, sizeof uart1.devname, "%s", kDevice);
  EXPECT_EQ(HAL_SerialDeviceExists(&uart1), 1);
  EXPECT_EQ(HAL_SerialOpen(&uart1), 1);
  EXPECT_EQ(uart1.state, SERIAL_CLOSED);

  PtyPort pty(root_, kDevice);
  EXPECT_EQ(HAL_SerialDeviceExists(&uart1), 0);
  ASSERT_EQ(HAL_SerialOpen(&uart1), 0);
  ASSERT_NE(uart1.close, nullptr);
  ASSERT_NE(uart1.glueHook1, nullptr);
  uart1.userHook = &uart1;
  // The record's own rate, applied to the open port.
  uart1.baudrate = 57600;
  EXPECT_EQ(HW_SERIAL_SetBaudRate(&uart1), 0);
  const int fd = ::open(pty.slavePath().c_str(), O_RDWR | O_NOCTTY);
  termios tio{};
  ASSERT_EQ(tcgetattr(fd, &tio), 0);
  ::close(fd);
  EXPECT_EQ(cfgetospeed(&tio), static_cast<speed_t>(B57600));
  EXPECT_EQ(uart1.close(), 0);
  EXPECT_EQ(uart1.state, SERIAL_CLOSED);
  EXPECT_EQ(uart1.userHook, nullptr);
  EXPECT_EQ(uart1.plt, nullptr);
  EXPECT_EQ(HAL_SerialClose(&uart1), 0);  // closed already
  EXPECT_EQ(HW_SERIAL_SetBaudRate(&uart1), 1);
}

}  // namespace
