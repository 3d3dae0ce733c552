#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/reader_module_k5814.h"
#include "platform/reader_module_k6290.h"
#include "platform/serial_glue.h"
#include "platform_fixture.h"
#include "pty_port.h"
#include "support/scoped_state.h"

namespace {

using Bytes = std::vector<unsigned char>;
using vantor::test::PtyPort;

const char* const kModuleDevice = "/dev/ttyMOD0";

Bytes withChecksum(Bytes frame) {
  unsigned sum = 0;
  for (unsigned char b : frame) sum += b;
  frame.push_back(static_cast<unsigned char>((0x100 - (sum & 0xFF)) & 0xFF));
  return frame;
}

class ReaderModuleTest : public vantor::test::PlatformTreeTest {
 protected:
  void SetUp() override {
    PlatformTreeTest::SetUp();
    pty_ = std::make_unique<PtyPort>(root_, kModuleDevice);
    std::snprintf(port_.devname, sizeof port_.devname, "%s", kModuleDevice);
    port_.uart = 2;
  }
  void TearDown() override {
    HAL_SerialClose(&port_);
    pty_.reset();
    PlatformTreeTest::TearDown();
  }

  tpSERIAL port_;
  std::unique_ptr<PtyPort> pty_;
};

// The module's side of one exchange: reads the request the test expects
// and, when given, answers.
std::thread fakeModule(PtyPort& pty, size_t requestBytes, Bytes& request, Bytes reply) {
  return std::thread([&pty, requestBytes, &request, reply] {
    request = pty.read(requestBytes, 20000);
    if (!reply.empty()) pty.write(reply);
  });
}

TEST_F(ReaderModuleTest, K5814ReadBlockExchangesItsFramesByteForByte) {
  // The fake module must answer within the module's time-out: real time.
  vantor::test::ScopedTimeScale realTime(1.0);
  tpMODULE_K5814 module;
  module.link.port = &port_;
  ASSERT_EQ(MODULE_K5814_Open(&module), 0);
  EXPECT_EQ(port_.baudrate, 9600);

  const Bytes block = {0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17,
                       0x18, 0x19, 0x1A, 0x1B, 0x1C, 0x1D, 0x1E, 0x1F};
  Bytes replyBody = {0xCC, 0x00, 0x01, 18, 0x00, 16};
  replyBody.insert(replyBody.end(), block.begin(), block.end());
  // Noise before the reply, and a reply with a bad checksum, are passed over.
  Bytes reply = {0x55, 0xCC, 0x00, 0x01, 18, 0x00, 0x00, 0x77};
  const Bytes good = withChecksum(replyBody);
  reply.insert(reply.end(), good.begin(), good.end());

  Bytes request;
  std::thread module5814 = fakeModule(*pty_, 10, request, reply);
  uint8_t got[16];
  EXPECT_EQ(MODULE_K5814_ReadBlock(&module, got, sizeof got), 0);
  module5814.join();
  EXPECT_EQ(request, withChecksum({0x7C, 0xFF, 0xFF, 18, 50, 3, 1, 0, 8}));
  EXPECT_EQ(Bytes(got, got + 16), block);
  EXPECT_EQ(module.address, 0x0001);
  EXPECT_EQ(module.command, 18);

  uint8_t wrongSize[8];
  EXPECT_EQ(MODULE_K5814_ReadBlock(&module, wrongSize, sizeof wrongSize), 1);
}

TEST_F(ReaderModuleTest, K5814WriteBlockSendsTheBlockAfterItsPlace) {
  // The fake module must answer within the module's time-out: real time.
  vantor::test::ScopedTimeScale realTime(1.0);
  tpMODULE_K5814 module;
  module.link.port = &port_;
  ASSERT_EQ(MODULE_K5814_Open(&module), 0);
  Bytes request;
  std::thread module5814 =
      fakeModule(*pty_, 26, request, withChecksum({0xCC, 0xFF, 0xFF, 18, 0, 0}));
  EXPECT_EQ(MODULE_K5814_WriteBlock(&module, K5814_PROVISION_BLOCK), 0);
  module5814.join();
  Bytes want = {0x7C, 0xFF, 0xFF, 18, 49, 19, 1, 0, 8};
  want.insert(want.end(), K5814_PROVISION_BLOCK, K5814_PROVISION_BLOCK + 16);
  EXPECT_EQ(request, withChecksum(want));
}

// A module that never answers is given up after a bounded number of
// writes, each waiting its 5 s for a reply.
TEST_F(ReaderModuleTest, AK5814ThatNeverAnswersIsGivenUp) {
  tpMODULE_K5814 module;
  module.link.port = &port_;
  ASSERT_EQ(MODULE_K5814_Open(&module), 0);
  std::atomic<bool> stop{false};
  std::atomic<size_t> bytes{0};
  std::thread silent([&] {
    while (!stop) bytes += pty_->read(26, 200).size();
  });
  EXPECT_EQ(MODULE_K5814_WriteVerified(&module, K5814_PROVISION_BLOCK), 1);
  stop = true;
  silent.join();
  EXPECT_EQ(bytes, 26u * K5814_MAX_TRIES);  // one block write a try
}

// The module's task on UART0 gives a silent module up and closes the port.
TEST_F(ReaderModuleTest, TheK5814TaskEndsWhenItsModuleNeverAnswers) {
  HAL_Serial_Init();
  tpSERIAL& uart0 = HAL_SerialPorts[0];
  std::snprintf(uart0.devname, sizeof uart0.devname, "%s", kModuleDevice);
  std::atomic<bool> stop{false};
  std::atomic<size_t> bytes{0};
  std::thread silent([&] {
    while (!stop) bytes += pty_->read(26, 200).size();
  });
  EXPECT_EQ(MODULE_K5814_Task(nullptr), nullptr);
  stop = true;
  silent.join();
  EXPECT_EQ(bytes, 26u * K5814_MAX_TRIES);
  EXPECT_EQ(uart0.state, SERIAL_CLOSED);
  EXPECT_EQ(uart0.plt, nullptr);
}

TEST_F(ReaderModuleTest, K6290IsConfiguredWhenOpenedAndReadsItsBlockAndTable) {
  // The fake module must answer within the module's time-out: real time.
  vantor::test::ScopedTimeScale realTime(1.0);
  tpMODULE_K6290 module;
  module.link.port = &port_;
  ASSERT_EQ(MODULE_K6290_Open(&module), 0);
  EXPECT_EQ(port_.baudrate, 115200);
  const Bytes config = {
      0x0a, 0xff, 0x03, 0x29, 0x01, 0xca,                                      //
      0x0a, 0xff, 0x10, 0x2c, 192, 168, 1, 200, 255, 255, 255, 0, 192, 168, 1,  //
      1, 0x00, 0x00, 0x23,                                                      //
      0x0a, 0xff, 0x04, 0x27, 0x00, 0x01, 0xcb,                                 //
      0x0a, 0xff, 0x02, 0x2a, 0xcb,                                             //
      0x0a, 0xff, 0x03, 0x29, 0x01, 0xca,                                       //
      0x0a, 0xff, 0x03, 0x15, 0x01, 0xde};
  EXPECT_EQ(pty_->read(config.size(), 20000), config);

  // The block: a reply of length 19, command 0; the last 16 data bytes.
  Bytes replyBody = {0x0B, 0xFF, 19, 0x00, 0xEE};
  for (int i = 0; i < 16; ++i) replyBody.push_back(static_cast<unsigned char>(0xA0 + i));
  Bytes request;
  std::thread module6290 = fakeModule(*pty_, 12, request, withChecksum(replyBody));
  uint8_t got[16];
  EXPECT_EQ(MODULE_K6290_ReadBlock(&module, got, sizeof got), 0);
  module6290.join();
  EXPECT_EQ(request, withChecksum({0x0A, 0xFF, 9, 136, 0, 0, 0, 0, 1, 0, 8}));
  EXPECT_EQ(Bytes(got, got + 16), Bytes(replyBody.begin() + 5, replyBody.end()));

  // The table: eight values, each answered; the value low byte first.
  const uint16_t values[K6290_TABLE_VALUES] = {1, 2, 3, 4, 5, 6, 7, 0x1234};
  std::vector<Bytes> requests;
  std::thread table([&] {
    for (int i = 0; i < K6290_TABLE_VALUES; ++i) {
      requests.push_back(pty_->read(13, 20000));
      pty_->write(withChecksum({0x0B, 0xFF, 2, 137}));
    }
  });
  EXPECT_EQ(MODULE_K6290_WriteTable(&module, values), 0);
  table.join();
  ASSERT_EQ(requests.size(), 8u);
  EXPECT_EQ(requests[7], withChecksum({0x0A, 0xFF, 10, 137, 0, 0, 0, 0, 1, 7, 0x34, 0x12}));

  // Unanswered, the table stops at its first value.
  EXPECT_EQ(MODULE_K6290_WriteTable(&module, values), 1);
  EXPECT_EQ(pty_->read(13 * 2, 2000).size(), 13u);
}

}  // namespace
