#include "platform/rf_decoders.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/media_read.h"
#include "platform/media_types.h"
#include "platform/rolling_code.h"
#include "zavt/keeloq.h"

namespace {

// The pulse widths of one fixed-code format, in ticks: the start pulse, and
// the low and high phases of a 0 and of a 1.
struct PulseTiming {
  int start;
  int zeroLow, zeroHigh;
  int oneLow, oneHigh;
};
constexpr PulseTiming kHtTiming{5, 5, 10, 10, 5};
constexpr PulseTiming kXtTiming{7, 7, 15, 15, 7};

// A line level per tick.
class Wave {
 public:
  Wave& level(uint8_t l, int ticks) {
    levels_.insert(levels_.end(), static_cast<size_t>(ticks), l);
    return *this;
  }
  Wave& low(int ticks) { return level(0, ticks); }
  Wave& high(int ticks) { return level(1, ticks); }
  const std::vector<uint8_t>& levels() const { return levels_; }

 private:
  std::vector<uint8_t> levels_;
};

// A fixed-code frame: the sync low, the start pulse, then `bits` of `value`
// least significant first, and a trailing low.
Wave fixedCodeFrame(const PulseTiming& t, int syncLow, uint32_t value, int bits) {
  Wave w;
  w.low(syncLow).high(t.start);
  for (int i = 0; i < bits; ++i) {
    if ((value >> i) & 1u) w.low(t.oneLow).high(t.oneHigh);
    else w.low(t.zeroLow).high(t.zeroHigh);
  }
  return w.low(400);
}

void feed(tpDECODER_PULSE* d, const Wave& w) {
  for (uint8_t l : w.levels()) DECODER_PulseTick(d, l);
}

class RfDecoders : public ::testing::Test {
 protected:
  void SetUp() override { DECODER_Init(); }
};

TEST_F(RfDecoders, FixedCodeFramesByTheirSyncAndLength) {
  constexpr uint32_t kCode = 0x0A5C3E1;
  struct Case {
    const char* what;
    tpDECODER_PULSE* decoder;
    PulseTiming timing;
    int syncLow;
    int bits;
    bool ready;
  };
  const Case cases[] = {
      {"HT6P20, sync 100 (above 90)", &DECODER_HT6P20, kHtTiming, 100, 28, true},
      {"XT, sync 100 (128 needed)", &DECODER_XT, kXtTiming, 100, 28, false},
      {"XT, sync 150", &DECODER_XT, kXtTiming, 150, 28, true},
      {"HT6P20, sync 160 (at most 150)", &DECODER_HT6P20, kHtTiming, 160, 28, false},
      {"HT6P20, a 27-bit burst", &DECODER_HT6P20, kHtTiming, 100, 27, false},
      {"XT, a 27-bit burst", &DECODER_XT, kXtTiming, 150, 27, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DECODER_Init();
    feed(c.decoder, fixedCodeFrame(c.timing, c.syncLow, kCode, c.bits));
    EXPECT_EQ((c.decoder->flags & DECODER_FLAG_READY) != 0, c.ready);
    tpMIDIA_READ media{};
    MIDIA_ReadPoll(&media);
    EXPECT_EQ(media.hasMedia, c.ready ? 1 : 0);
    if (!c.ready) continue;
    EXPECT_EQ(media.low, kCode);  // the first bit received in bit 0
    EXPECT_EQ(media.type, c.decoder->mediaType);
    EXPECT_EQ(c.decoder->flags & DECODER_FLAG_READY, 0) << "taken by the poll";
  }
}

// The HT6P20 sync of 100 ticks, fed to both decoders on one line as the tick
// does: one frame, from the decoder whose limits it fits.
TEST_F(RfDecoders, OneLineFeedsBothFormatsAndAReadyFrameWaitsForThePoll) {
  const Wave ht = fixedCodeFrame(kHtTiming, 100, 0x1234567, 28);
  for (uint8_t l : ht.levels()) {
    DECODER_PulseTick(&DECODER_HT6P20, l);
    DECODER_PulseTick(&DECODER_XT, l);
  }
  EXPECT_EQ(DECODER_XT.flags & DECODER_FLAG_READY, 0);
  // A second frame while the first waits changes nothing.
  feed(&DECODER_HT6P20, fixedCodeFrame(kHtTiming, 100, 0x7654321, 28));
  tpMIDIA_READ media{};
  MIDIA_ReadPoll(&media);
  EXPECT_EQ(media.type, TIPO_MIDIA_HT);
  EXPECT_EQ(media.low, 0x1234567u);
  // Taken: the next frame is read.
  feed(&DECODER_HT6P20, fixedCodeFrame(kHtTiming, 100, 0x7654321, 28));
  tpMIDIA_READ next{};
  MIDIA_ReadPoll(&next);
  EXPECT_EQ(next.low, 0x7654321u);
}

// A rolling-code frame: preamble low, header, 64 bits (a 1 as a short high
// and a long low, a 0 as a long high and a short low), the status bits'
// high and the guard low; the next rise completes it.
Wave rollingCodeFrame(uint64_t bits, int guardLow = 120) {
  Wave w;
  w.high(5).low(40);
  for (int i = 0; i < 64; ++i) {
    if ((bits >> i) & 1u) w.high(4).low(8);
    else w.high(10).low(3);
  }
  return w.high(6).low(guardLow).high(5);
}

TEST_F(RfDecoders, ARollingCodeFrameIsDeliveredAndItsHoppingCodeChecks) {
  constexpr uint64_t kManufacturerKey = 0x0123456789ABCDEFull;
  constexpr uint32_t kSerial = 0x2ABCDEF1;  // top nibble: the buttons
  const uint32_t plain = (kSerial & 0xF0000000u) | ((kSerial >> 8) & 0x3u) << 24 |
                         (kSerial & 0xFFu) << 16 | 0x0042u;  // counter 0x42
  const uint32_t hopping = Kripto(plain, DECODER_HCS_DeviceKey(kManufacturerKey, kSerial));
  const uint64_t bits = static_cast<uint64_t>(kSerial) << 32 | hopping;

  const Wave frame = rollingCodeFrame(bits);
  for (uint8_t l : frame.levels()) DECODER_HCS_Tick(l);
  tpMIDIA_READ media{};
  MIDIA_ReadPoll(&media);
  ASSERT_EQ(media.hasMedia, 1);
  EXPECT_EQ(media.type, TIPO_MIDIA_HCS);
  EXPECT_EQ(media.high, hopping);
  EXPECT_EQ(media.low, kSerial);
  EXPECT_EQ(media.extra, 0);
  EXPECT_EQ(DECODER_HCS_Check(kManufacturerKey, media.low, media.high), 0);

  // A guard time cut short leaves no frame.
  DECODER_Init();
  const Wave cutShort = rollingCodeFrame(bits, 50);
  for (uint8_t l : cutShort.levels()) DECODER_HCS_Tick(l);
  tpMIDIA_READ none{};
  MIDIA_ReadPoll(&none);
  EXPECT_EQ(none.hasMedia, 0);
}

TEST_F(RfDecoders, TheTickMovesThePeriodCountersAndANewFrameMarkFades) {
  feed(&DECODER_HT6P20, fixedCodeFrame(kHtTiming, 100, 0x1234567, 28));
  tpMIDIA_READ media{};
  MIDIA_ReadPoll(&media);
  EXPECT_NE(DECODER_HT6P20.flags & DECODER_FLAG_NEW, 0);
  // A period is 1002 ticks (the counter moves every second tick and turns
  // over past 500); after five periods the frame is no longer new.
  for (int i = 0; i < 5 * 1002; ++i) DECODER_Tick();
  EXPECT_EQ(DECODER_HT6P20.frameCounter, 5u);
  DECODER_Tick();
  EXPECT_EQ(DECODER_HT6P20.flags & DECODER_FLAG_NEW, 0);
  EXPECT_NE(DECODER_HT6P20.flags & DECODER_FLAG_ENABLED, 0);
}

}  // namespace
