/*
 * Exercises the framing of packets, the decoder that takes one byte at a time, and the exchange
 * that sends a packet and waits for its reply. The packet to send sits in the buffer and length of
 * one context; framing wraps it, and the decoder rebuilds it in a second context, which also
 * records completion or a protocol error. The exchange tests join the two, with a send callback in
 * the place of the link.
 */
#include "zavt/protocolo.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "zavt/hub_wire_format.h"

namespace {

using namespace ZAVT::hubwire;

class ProtocolContexts : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(PROTOCOLO_V1_Init(&tx_), 0);
    ASSERT_EQ(PROTOCOLO_V1_Init(&rx_), 0);
  }
  void TearDown() override {
    PROTOCOLO_V1_DeInit(&tx_);
    PROTOCOLO_V1_DeInit(&rx_);
  }
  // The packet must fit the context's buffer, since the copy has no check of its own.
  void setPacket(const std::vector<uint8_t>& packet) {
    std::memcpy(tx_.buffer, packet.data(), packet.size());
    tx_.length = static_cast<uint16_t>(packet.size());
  }
  std::vector<uint8_t> frame() {
    // Room for the largest packet with its frame; a result of 0 or less comes back as an empty
    // vector.
    std::vector<uint8_t> out(kPacketBufferSize + kFrameOverhead);
    int n = PROTOCOLO_V1_MountSendBuffer(&tx_, out.data(), static_cast<int>(out.size()));
    out.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return out;
  }
  // Feeds the bytes: -1 when any byte gave a bad frame, else 1 when a frame
  // completed, else 0.
  int feed(const std::vector<uint8_t>& bytes) {
    bool bad = false, complete = false;
    for (uint8_t b : bytes) {
      int r = PROTOCOLO_V1_Int_Rx(&rx_, b);
      bad = bad || r < 0;
      complete = complete || r > 0;
    }
    // A bad byte outweighs a completed frame, and the bytes after it are still fed.
    return bad ? -1 : (complete ? 1 : 0);
  }

  tpPROTOCOLO_CTX tx_{};
  tpPROTOCOLO_CTX rx_{};
};

TEST_F(ProtocolContexts, FramesDecodeBackToThePacket) {
  const std::vector<uint8_t> packet = {'U', '3', 0, 0, 0, 0, 0, 17, 0x02, 0x03};
  setPacket(packet);
  std::vector<uint8_t> framed = frame();
  ASSERT_EQ(framed.size(), packet.size() + kFrameOverhead);
  EXPECT_EQ(framed.front(), kFrameStart);
  EXPECT_EQ(framed.back(), kFrameEnd);
  // The length follows the start byte, high byte first: a packet of 10 bytes gives 0, 10.
  EXPECT_EQ(framed[1], 0);
  EXPECT_EQ(framed[2], packet.size());

  // Noise before the frame is skipped.
  std::vector<uint8_t> stream = {0x55, 0x03, 0x00};
  stream.insert(stream.end(), framed.begin(), framed.end());
  EXPECT_EQ(feed(stream), 1);
  EXPECT_EQ(rx_.replyComplete, 1);
  EXPECT_EQ(rx_.protocolError, 0);
  ASSERT_EQ(rx_.length, packet.size());
  EXPECT_EQ(std::memcmp(rx_.buffer, packet.data(), packet.size()), 0);
}

TEST_F(ProtocolContexts, BadFramesSetTheProtocolError) {
  setPacket({'M', '7', 0, 0, 0, 0, 0, 1});
  const std::vector<uint8_t> good = frame();
  struct Case {
    const char* what;
    size_t index;
    uint8_t value;
  } cases[] = {
      {"packet byte changed", 5, 0x42},
      {"check byte changed", good.size() - 3, 0x00},
      {"end byte missing", good.size() - 1, 0x7E},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    rx_.protocolError = 0;
    rx_.replyComplete = 0;
    std::vector<uint8_t> bad = good;
    // If the byte already has the value to be written, one more is used, so the frame is really
    // damaged: a check byte that happens to be 0x00 becomes 0x01.
    bad[c.index] = c.value == bad[c.index] ? static_cast<uint8_t>(c.value + 1) : c.value;
    EXPECT_EQ(feed(bad), -1);
    EXPECT_EQ(rx_.protocolError, 1);
    EXPECT_EQ(rx_.replyComplete, 0);
  }
  // A length beyond the buffer is refused before any byte is stored.
  rx_.protocolError = 0;
  // The two length bytes announce 65535, and the refusal comes without a single packet byte being
  // fed.
  EXPECT_EQ(feed({kFrameStart, 0xFF, 0xFF}), -1);
  EXPECT_EQ(rx_.protocolError, 1);
  // The decoder starts over at the next frame.
  rx_.protocolError = 0;
  EXPECT_EQ(feed(good), 1);
  EXPECT_EQ(rx_.replyComplete, 1);
}

TEST_F(ProtocolContexts, MountRefusesWhatDoesNotFit) {
  setPacket({'C', '2'});
  // A frame adds 6 bytes, so this 2-byte packet needs 8; 7 is one short and 8 just fits.
  uint8_t small[7];
  EXPECT_EQ(PROTOCOLO_V1_MountSendBuffer(&tx_, small, sizeof small), 0);
  uint8_t exact[8];
  EXPECT_EQ(PROTOCOLO_V1_MountSendBuffer(&tx_, exact, sizeof exact), 8);
  // An empty packet also gives 0, although the buffer has room.
  tx_.length = 0;
  EXPECT_EQ(PROTOCOLO_V1_MountSendBuffer(&tx_, exact, sizeof exact), 0);
}

TEST_F(ProtocolContexts, LinkTransportWaitsForTheFedReply) {
  // The send callback stands for the link: it answers at once by feeding
  // the receive context, as the link's reader thread would.
  static tpPROTOCOLO_CTX* receive = nullptr;
  // The callback captures nothing, so it finds the receive context through this static, which is
  // set on each run because the fixture is a new object.
  receive = &rx_;
  tx_.transport = 0;
  tx_.send = [](const void* context) {
    const auto* c = static_cast<const tpPROTOCOLO_CTX*>(context);
    uint8_t out[64];
    int n = PROTOCOLO_V1_MountSendBuffer(c, out, sizeof out);
    // The whole reply arrives before the callback returns, so the exchange must clear the receive
    // state before it sends; clearing it afterwards would lose the reply.
    for (int i = 0; i < n; ++i) PROTOCOLO_V1_Int_Rx(receive, out[i]);
    return 0;
  };
  rx_.timeoutSec = 5;
  setPacket({'C', '2', 0, 0});
  EXPECT_EQ(PROTOCOLO_TxRx(&tx_, &rx_, &rx_), PROTOCOLO_RESULT_ANSWERED);
  EXPECT_EQ(rx_.length, 4);
  // The context is released after the exchange and can be used for the next one.
  EXPECT_EQ(tx_.busy, 0);

  // A callback that cannot send: no reply, with the reason kept.
  tx_.send = [](const void*) { return 1; };
  EXPECT_EQ(PROTOCOLO_TxRx(&tx_, &rx_, &rx_), PROTOCOLO_RESULT_NO_REPLY);
  EXPECT_EQ(PROTOCOLO_LastError(&tx_), "not sent");
}

TEST_F(ProtocolContexts, WebTransportWithoutAddressHasNoReply) {
  tx_.transport = 1;
  setPacket({'C', '2', 0, 0});
  EXPECT_EQ(PROTOCOLO_TxRx(&tx_, &rx_, &rx_), PROTOCOLO_RESULT_NO_REPLY);
  EXPECT_EQ(PROTOCOLO_LastError(&tx_), "no web address");
  // Only the length goes one past the buffer; no byte is written there.
  tx_.length = static_cast<uint16_t>(kPacketBufferSize + 1);
  EXPECT_EQ(PROTOCOLO_TxRx(&tx_, &rx_, &rx_), PROTOCOLO_RESULT_NO_REPLY);
}

}  // namespace
