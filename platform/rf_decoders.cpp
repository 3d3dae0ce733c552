#include "platform/rf_decoders.h"

#include <cstring>
#include <initializer_list>

#include "platform/barcode_decoder.h"
#include "platform/device_stubs.h"
#include "platform/wiegand_decoder.h"
#include "platform/media_types.h"

tpDECODER_PULSE DECODER_HT6P20;
tpDECODER_PULSE DECODER_XT;
tpDECODER_HCS DECODER_HCS;

namespace {

constexpr uint8_t kFrameBits = 28;
// Periods after a frame until its "new" mark goes, and until the long mark
// is set while no frame comes.
constexpr uint32_t kFrameCounterLimit = 4;
constexpr uint8_t kLongCounterLimit = 25;
// Ticks per period: the period counter moves every second tick and the
// periods move when it passes this.
constexpr int kPeriodSteps = 500;

// The rolling-code frame's pulse limits, in ticks.
constexpr uint16_t kHcsPreambleLow = 24;
constexpr uint16_t kHcsHeaderLowMax = 70;
constexpr uint16_t kHcsHighMin = 1;
constexpr uint16_t kHcsShortHighMax = 4;
constexpr uint16_t kHcsLongHighMax = 13;
constexpr uint16_t kHcsLongLowMax = 14;
constexpr uint16_t kHcsShortLowMax = 4;
constexpr uint16_t kHcsGuardLowMin = 80;
constexpr uint16_t kHcsGuardLowMax = 180;
constexpr uint8_t kHcsFrameBits = 64;

void setLimits(tpDECODER_PULSE* d, uint8_t type, const uint8_t (&t)[6]) {
  std::memset(d, 0, sizeof *d);
  d->mediaType = type;
  d->t1 = t[0];
  d->t2 = t[1];
  d->t3 = t[2];
  d->t4 = t[3];
  d->t5 = t[4];
  d->t6 = t[5];
  d->frameLength = kFrameBits;
  d->flags = DECODER_FLAG_ENABLED;
}

// The counters' step at the start of every tick: a frame's "new" mark lasts
// a few periods; without frames the long mark is set now and then.
template <typename Decoder>
void stepCounters(Decoder* d) {
  if (d->frameCounter > kFrameCounterLimit) {
    d->flags &= static_cast<uint8_t>(~(DECODER_FLAG_LONG | DECODER_FLAG_NEW));
    d->longCounter = 0;
  } else if (d->longCounter > kLongCounterLimit) {
    d->flags |= DECODER_FLAG_LONG;
    d->longCounter = 0;
  }
}

void resetPulse(tpDECODER_PULSE* d) {
  d->state = 0;
  d->ticks = 0;
  d->bitCount = 0;
  d->shift = 0;
}

void enter(tpDECODER_PULSE* d, uint8_t state) {
  d->state = state;
  d->ticks = 0;
}

void receiveBit(tpDECODER_PULSE* d, uint8_t bit) {
  d->lastBit = bit;
  d->shift = (d->shift >> 1) | (static_cast<uint32_t>(bit) << 31);
  if (++d->bitCount < d->frameLength) {
    enter(d, 2);
    return;
  }
  d->flags |= DECODER_FLAG_READY | DECODER_FLAG_NEW;
  d->frameCounter = 0;
  d->state = 0;
  d->ticks = 0;
  d->bitCount = 0;
  // The first bit received moves from bit 4 to bit 0.
  d->shift >>= 32 - kFrameBits;
}

void enterHcs(uint8_t state) {
  DECODER_HCS.state = state;
  DECODER_HCS.ticks = 0;
}

void receiveHcsBit(uint8_t bit) {
  tpDECODER_HCS& d = DECODER_HCS;
  uint8_t& byte = d.frame[d.byteIndex];
  byte = static_cast<uint8_t>((byte >> 1) | (bit << 7));
  ++d.bitCount;
  if (d.bitCount % 8 == 0 && d.byteIndex < sizeof d.frame - 1) ++d.byteIndex;
  enterHcs(d.bitCount >= kHcsFrameBits ? 8 : 3);
}

uint32_t g_tickCount = 0;
int g_periodSteps = 0;

}  // namespace

void DECODER_PulseTick(tpDECODER_PULSE* d, uint8_t level) {
  stepCounters(d);
  if (d->flags & DECODER_FLAG_READY) return;
  ++d->ticks;
  const bool high = level != 0;
  switch (d->state) {
    case 0:  // sync: a long low
      if (d->ticks > d->t6) resetPulse(d);
      else if (!high) {
      } else if (d->ticks > d->t5) enter(d, 1);
      else resetPulse(d);
      break;
    case 1:  // the start pulse: high
      if (d->ticks >= d->t2) resetPulse(d);
      else if (high) {
      } else if (d->ticks >= d->t1) enter(d, 2);
      else resetPulse(d);
      break;
    case 2:  // a bit's low phase: short for a 0, long for a 1
      if (d->ticks >= d->t4) resetPulse(d);
      else if (!high) {
      } else if (d->ticks >= d->t3) enter(d, 4);
      else if (d->ticks >= d->t1 && d->ticks <= d->t2) enter(d, 3);
      else resetPulse(d);
      break;
    case 3:  // high phase of a 0: long
      if (d->ticks > d->t4) resetPulse(d);
      else if (high) {
      } else if (d->ticks <= d->t3) resetPulse(d);
      else receiveBit(d, 0);
      break;
    case 4:  // high phase of a 1: short
      if (d->ticks > d->t2) resetPulse(d);
      else if (high) {
      } else if (d->ticks <= d->t1) resetPulse(d);
      else receiveBit(d, 1);
      break;
    default:
      resetPulse(d);
      break;
  }
}

void DECODER_HCS_Tick(uint8_t level) {
  tpDECODER_HCS& d = DECODER_HCS;
  stepCounters(&d);
  if (d.flags & DECODER_FLAG_READY) return;
  ++d.ticks;
  const bool high = level != 0;
  switch (d.state) {
    case 0:
      if (!high) enterHcs(1);
      break;
    case 1:  // the low before the header
      if (d.ticks > kHcsPreambleLow) enterHcs(2);
      else if (high) enterHcs(0);
      break;
    case 2:  // header: the line rises for the first bit
      if (high) {
        enterHcs(3);
        d.bitCount = 0;
        d.byteIndex = 0;
        d.frame[0] = 0;
        d.marker = 0;
      } else if (d.ticks > kHcsHeaderLowMax) {
        enterHcs(0);
      }
      break;
    case 3:  // a bit's high phase: at least a tick more
      if (d.ticks > kHcsHighMin) enterHcs(4);
      else if (!high) enterHcs(0);
      break;
    case 4:  // a short high means a 1, a long one a 0
      if (d.ticks > kHcsShortHighMax) enterHcs(5);
      else if (!high) enterHcs(6);
      break;
    case 5:
      if (d.ticks >= kHcsLongHighMax) enterHcs(0);
      else if (!high) enterHcs(7);
      break;
    case 6:  // the long low of a 1
      if (d.ticks > kHcsLongLowMax) enterHcs(0);
      else if (high) receiveHcsBit(1);
      break;
    case 7:  // the short low of a 0
      if (d.ticks > kHcsShortLowMax) enterHcs(0);
      else if (high) receiveHcsBit(0);
      break;
    case 8:  // after the 64 bits: the status bits' high
      if (!high) enterHcs(0);
      else if (d.ticks > kHcsHighMin) enterHcs(9);
      break;
    case 9:
      if (d.ticks > kHcsLongLowMax) enterHcs(0);
      else if (!high) enterHcs(10);
      break;
    case 10:  // the guard time: a long low
      if (high) enterHcs(0);
      else if (d.ticks >= kHcsGuardLowMin) enterHcs(11);
      break;
    case 11:  // the next rise completes the frame
      if (d.ticks > kHcsGuardLowMax) {
        enterHcs(0);
      } else if (high) {
        d.longCounter = 0;
        d.flags |= DECODER_FLAG_READY | DECODER_FLAG_NEW;
        enterHcs(0);
      }
      break;
    default:
      enterHcs(0);
      break;
  }
}

void DECODER_Init() {
  setLimits(&DECODER_XT, TIPO_MIDIA_ZAV_XT, {5, 9, 12, 19, 128, 192});
  setLimits(&DECODER_HT6P20, TIPO_MIDIA_HT, {3, 7, 8, 12, 90, 150});
  std::memset(&DECODER_HCS, 0, sizeof DECODER_HCS);
  DECODER_HCS.flags = DECODER_FLAG_ENABLED;
  DECODER_BARCODE_Init();
  DECODER_WiegandInit();
  g_tickCount = 0;
  g_periodSteps = 0;
}

void DECODER_Tick() {
  const uint8_t level = HAL_ReadRfLine() != 0 ? 1 : 0;
  ++g_tickCount;
  DECODER_WiegandTick();
  DECODER_HT6P20.mediaType = TIPO_MIDIA_HT;
  DECODER_PulseTick(&DECODER_HT6P20, level);
  DECODER_HCS_Tick(level);
  DECODER_XT.mediaType = TIPO_MIDIA_ZAV_XT;
  DECODER_PulseTick(&DECODER_XT, level);
  if (g_tickCount % 2 != 0) return;
  if (++g_periodSteps <= kPeriodSteps) return;
  g_periodSteps = 0;
  for (tpDECODER_PULSE* d : {&DECODER_HT6P20, &DECODER_XT}) {
    ++d->longCounter;
    ++d->frameCounter;
  }
  ++DECODER_HCS.longCounter;
  ++DECODER_HCS.frameCounter;
}
