#include "platform/wiegand_decoder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/keypad_entry.h"
#include "platform/media_read.h"
#include "platform/media_types.h"
#include "platform/rf_decoders.h"

namespace {

// One burst on a channel: each bit pulls its line low for 3 ticks (D0 for a
// 0, D1 for a 1) with 20 idle ticks between bits, then the lines stay idle
// until the frame has ended.
void burst(uint8_t channel, const std::vector<uint8_t>& bits) {
  auto idle = [&](int ticks) {
    for (int i = 0; i < ticks; ++i) DECODER_WiegandSample(1, 1, channel);
  };
  for (uint8_t bit : bits) {
    for (int i = 0; i < 3; ++i) DECODER_WiegandSample(bit ? 1 : 0, bit ? 0 : 1, channel);
    idle(20);
  }
  idle(420);
}

// `count` bits of `value`, most significant first.
std::vector<uint8_t> bitsOf(uint64_t value, int count) {
  std::vector<uint8_t> bits;
  for (int i = count - 1; i >= 0; --i) bits.push_back(static_cast<uint8_t>((value >> i) & 1u));
  return bits;
}

// A card frame: a parity bit, the data bits, a parity bit.
std::vector<uint8_t> cardFrame(uint32_t data, int dataBits) {
  std::vector<uint8_t> bits = {1};
  for (uint8_t b : bitsOf(data, dataBits)) bits.push_back(b);
  bits.push_back(0);
  return bits;
}

tpMIDIA_READ poll() {
  tpMIDIA_READ media{};
  MIDIA_ReadPoll(&media);
  return media;
}

class Wiegand : public ::testing::Test {
 protected:
  void SetUp() override { DECODER_Init(); }

  // Keys of a 4-bit keypad (key value, most significant bit first), or of
  // an 8-bit one (the key's complement, then the key).
  void keys(uint8_t channel, const std::string& typed, int width = 4) {
    for (char c : typed) {
      const uint8_t key = c == '*' ? 10 : c == '#' ? 11 : static_cast<uint8_t>(c - '0');
      const uint32_t frame = width == 4 ? key : (~key & 0xFu) << 4 | key;
      burst(channel, bitsOf(frame, width));
    }
  }

  // The entry the poll delivers next, checked as a keypad entry.
  tpKEYPAD_ENTRY entry() {
    const tpMIDIA_READ media = poll();
    EXPECT_EQ(media.hasMedia, 1);
    EXPECT_EQ(media.type, TIPO_MIDIA_HCS);
    tpKEYPAD_ENTRY e{};
    EXPECT_EQ(MIDIA_KeypadCheck(media.high, media.low, &e), 0);
    return e;
  }
};

TEST_F(Wiegand, CardsByTheirLengthAndChannel) {
  struct Case {
    uint8_t channel;
    std::vector<uint8_t> bits;
    uint8_t type;
    uint32_t low, high;
  };
  const Case cases[] = {
      // 26 bits: 24 data bits; code byte 3 names the channel.
      {1, cardFrame(0x123456, 24), TIPO_MIDIA_W26, 0x40123456, 0},
      {0, cardFrame(0x123456, 24), TIPO_MIDIA_W26, 0x80123456, 0},
      // 32 bits are read as a 26-bit card: the data shifted by one, 24 bits.
      {0, cardFrame(0x3FABCDEF, 30), TIPO_MIDIA_W26, 0x80ABCDEF, 0},
      // 34 bits: all 32 data bits; channel 1 sets the high half to 1.
      {0, cardFrame(0xCAFEBABE, 32), TIPO_MIDIA_W34, 0xCAFEBABE, 0},
      {1, cardFrame(0xCAFEBABE, 32), TIPO_MIDIA_W34, 0xCAFEBABE, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "channel " << int(c.channel) << ", " << c.bits.size() << " bits");
    burst(c.channel, c.bits);
    const tpMIDIA_READ media = poll();
    EXPECT_EQ(media.hasMedia, 1);
    EXPECT_EQ(media.type, c.type);
    EXPECT_EQ(media.low, c.low);
    EXPECT_EQ(media.high, c.high);
    EXPECT_EQ(poll().hasMedia, 0) << "taken once";
  }
}

TEST_F(Wiegand, BurstsOfOtherLengthsOrCutShortGiveNothing) {
  burst(0, cardFrame(0x1234, 28));  // 30 bits
  EXPECT_EQ(poll().hasMedia, 0);
  // A bit whose line stays low too long aborts the frame.
  DECODER_WiegandSample(0, 1, 0);
  for (int i = 0; i < 15; ++i) DECODER_WiegandSample(0, 1, 0);
  for (int i = 0; i < 500; ++i) DECODER_WiegandSample(1, 1, 0);
  EXPECT_EQ(poll().hasMedia, 0);
  // 35 bits are one too many.
  burst(0, cardFrame(0xFFFFFFFF, 33));
  EXPECT_EQ(poll().hasMedia, 0);
}

TEST_F(Wiegand, KeypadEntriesEndWithHashOrStar) {
  keys(0, "123#");
  tpKEYPAD_ENTRY e = entry();
  EXPECT_EQ(e.result, KEYPAD_DIGITS);
  EXPECT_STREQ(e.digits, "123");
  EXPECT_EQ(e.number, 123u);
  EXPECT_EQ(e.reader, 1);

  // Eight digits: a long entry, in clear with the marker 'Z' and the reader.
  keys(1, "12345678#", 8);
  const tpMIDIA_READ media = poll();
  EXPECT_EQ(media.high >> 24, static_cast<uint32_t>('Z'));
  EXPECT_EQ(media.high >> 16 & 0xFF, static_cast<uint32_t>('2'));
  tpKEYPAD_ENTRY longEntry{};
  ASSERT_EQ(MIDIA_KeypadCheck(media.high, media.low, &longEntry), 0);
  EXPECT_EQ(longEntry.number, 12345678u);
  EXPECT_EQ(longEntry.reader, 2);

  struct Case {
    std::string typed;
    uint8_t result;
  };
  const Case ended[] = {
      {"12*", KEYPAD_CANCELLED},
      {"#", KEYPAD_EMPTY},
      {"1234567890123", KEYPAD_TOO_LONG},  // the 13th digit ends it
  };
  for (const Case& c : ended) {
    SCOPED_TRACE(c.typed);
    keys(0, c.typed);
    EXPECT_EQ(entry().result, c.result);
  }
}

TEST_F(Wiegand, APendingEntryIsDroppedWhenNoKeyComesInTime) {
  keys(0, "12");
  // The keypad's time-out counts ticks of both channels' reader.
  for (uint32_t i = 0; i < WIEGAND_KEYPAD_TIMEOUT_TICKS - 1; ++i) DECODER_WiegandTick();
  EXPECT_EQ(DECODER_WIEGAND[0].keypadLength, 2);
  DECODER_WiegandTick();
  EXPECT_EQ(DECODER_WIEGAND[0].keypadLength, 0);
  keys(0, "#");
  EXPECT_EQ(entry().result, KEYPAD_EMPTY);
}

TEST_F(Wiegand, ARemotesFrameIsNoKeypadEntry) {
  EXPECT_EQ(MIDIA_KeypadCheck(0xE44F4CDF, 0x1234ABCD, nullptr), 1);
  // A long entry holds twelve digits at most, though its field could hold
  // thirteen.
  auto longEntry = [](uint64_t number) {
    return static_cast<uint64_t>(KEYPAD_LONG_MARKER) << 56 | uint64_t{'2'} << 48 | number;
  };
  for (const uint64_t number : {999'999'999'999ull, 1'000'000'000'000ull}) {
    SCOPED_TRACE(number);
    tpKEYPAD_ENTRY typed{};
    const uint64_t v = longEntry(number);
    const int ret = MIDIA_KeypadCheck(static_cast<uint32_t>(v >> 32), static_cast<uint32_t>(v), &typed);
    if (number == 999'999'999'999ull) {
      EXPECT_EQ(ret, 0);
      EXPECT_STREQ(typed.digits, "999999999999");
    } else {
      EXPECT_EQ(ret, 1);
    }
  }
  // A short entry's digits do not stand in clear in the value.
  const uint64_t packed = KEYPAD_Pack(KEYPAD_DIGITS, 1, "123456", 6);
  EXPECT_NE(packed & 0xFFFFFF, 0x654321u);
  tpKEYPAD_ENTRY e{};
  ASSERT_EQ(MIDIA_KeypadCheck(static_cast<uint32_t>(packed >> 32), static_cast<uint32_t>(packed), &e), 0);
  EXPECT_STREQ(e.digits, "123456");
}

TEST_F(Wiegand, ParityBitsForWriters) {
  struct Case {
    uint32_t data;
    bool w34;
    uint8_t p1, p2;
  };
  const Case cases[] = {
      {0x00000001, true, 1, 1},  // one 1 low, none high
      {0x00030000, true, 0, 1},
      {0x00010000, true, 0, 0},
      {0x000001, false, 1, 1},
      {0x001000, false, 0, 0},
      {0x003003, false, 0, 1},
  };
  for (const Case& c : cases) {
    uint8_t p1 = 9, p2 = 9;
    (c.w34 ? DECODER_Wiegand34Parity : DECODER_Wiegand26Parity)(c.data, &p1, &p2);
    EXPECT_EQ(p1, c.p1) << std::hex << c.data;
    EXPECT_EQ(p2, c.p2) << std::hex << c.data;
  }
}

}  // namespace
