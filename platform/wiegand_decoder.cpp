/*
 * Turns the sampled levels of two reader channels into card numbers and keypad entries. On each
 * tick a state machine per channel waits for a line to go low, shifts in one bit per pulse and,
 * after a long enough quiet gap, tells the kind of burst by its bit count. A card stays in the
 * channel's data and result fields, while keypad keys gather over several frames and leave through
 * DECODER_HCS. DECODER_WiegandInit has to run first, since it sets the reader numbers and the
 * time-out counter.
 */
#include "platform/wiegand_decoder.h"

#include <bit>
#include <cstring>

#include "platform/device_stubs.h"
#include "platform/keypad_entry.h"
#include "platform/rf_decoders.h"

tpWIEGAND_CHANNEL DECODER_WIEGAND[2];

namespace {

enum : uint8_t { kIdle = 0, kBitLow = 1, kBetweenBits = 2, kAfterFrame = 3 };

// A bit's line stays low at most this many ticks; a frame ends when no bit
// comes for kFrameGapTicks.
constexpr uint16_t kBitLowMaxTicks = 10;
constexpr uint16_t kFrameGapTicks = 400;
constexpr uint8_t kMaxBits = 34;

// Bits that only carry parity (the first always; the 34-bit frame's last)
// and those that are parity but also kept in the data word.
constexpr uint8_t kParityKeptBitW26 = 25;
constexpr uint8_t kParityKeptBitW32 = 31;
constexpr uint8_t kParityBitW34 = 33;

constexpr uint32_t kCard24 = 0xFFFFFF;

constexpr uint8_t kKeyStar = 10;
constexpr uint8_t kKeyHash = 11;

void enter(tpWIEGAND_CHANNEL& c, uint8_t state) {
  c.state = state;
  c.ticks = 0;
}

void abortFrame(tpWIEGAND_CHANNEL& c) {
  c.frameActive = 0;
  enter(c, kIdle);
}

// Delivers an ended entry through the rolling-code result area.
void endEntry(tpWIEGAND_CHANNEL& c, uint8_t result) {
  const uint64_t value = KEYPAD_Pack(result, c.reader, c.keypadDigits, c.keypadLength);
  const uint32_t high = static_cast<uint32_t>(value >> 32), low = static_cast<uint32_t>(value);
  for (int i = 0; i < 4; ++i) {
    // The high word goes first, each word with its lowest byte first: a high word of 0x12345678
    // fills frame[0] to frame[3] with 78 56 34 12.
    DECODER_HCS.frame[i] = static_cast<uint8_t>(high >> (8 * i));
    DECODER_HCS.frame[4 + i] = static_cast<uint8_t>(low >> (8 * i));
  }
  DECODER_HCS.marker = result == KEYPAD_DIGITS && c.keypadLength > KEYPAD_SHORT_DIGITS ? KEYPAD_LONG_MARKER : 0;
  DECODER_HCS.flags |= DECODER_FLAG_READY | DECODER_FLAG_NEW;
  c.keypadPending = 0;
  c.keypadLength = 0;
}

void keypadKey(tpWIEGAND_CHANNEL& c, uint8_t key) {
  if (!c.keypadPending) {
    c.keypadPending = 1;
    c.keypadLength = 0;
  }
  if (key <= 9) {
    // The digit that no longer fits ends the entry as too long and is itself dropped.
    if (c.keypadLength == KEYPAD_MAX_DIGITS) {
      endEntry(c, KEYPAD_TOO_LONG);
      return;
    }
    c.keypadDigits[c.keypadLength++] = static_cast<char>('0' + key);
    c.keypadTimeout = WIEGAND_KEYPAD_TIMEOUT_TICKS;
  } else if (key == kKeyStar) {
    endEntry(c, KEYPAD_CANCELLED);
  } else if (key == kKeyHash) {
    endEntry(c, c.keypadLength == 0 ? KEYPAD_EMPTY : KEYPAD_DIGITS);
  }
}

void endFrame(tpWIEGAND_CHANNEL& c) {
  switch (c.bitCount) {
    case 4:  // the first bit, kept as parity, is the key's bit 3
      // Key 9 arrives as 1001: firstParity is 1 and data is 001, giving 8 | 1 = 9.
      keypadKey(c, static_cast<uint8_t>(c.firstParity << 3 | (c.data & 0x7)));
      break;
    case 8:
      keypadKey(c, static_cast<uint8_t>(c.data & 0xF));
      break;
    case 26:
    case 32:
      // The last parity bit was also shifted into data, so the shift removes it. After 26 bits,
      // data holds 24 card bits and that parity bit; after 32 bits the mask also drops the extra
      // leading bits.
      c.data = (c.data >> 1) & kCard24;
      c.result = WIEGAND_RESULT_W26;
      break;
    case 34:
      c.result = WIEGAND_RESULT_W34;
      break;
    default:  // other lengths are dropped
      break;
  }
  c.frameActive = 0;
}

void readBit(tpWIEGAND_CHANNEL& c, uint8_t d1) {
  // A 35th bit discards the whole frame, so an overlong burst is not read as a 34-bit card.
  if (c.bitCount >= kMaxBits) {
    abortFrame(c);
    return;
  }
  const uint8_t bit = d1 == 0 ? 1 : 0;
  const uint8_t index = c.bitCount++;
  if (index == 0) {
    c.firstParity = bit;
  } else if (index == kParityBitW34) {
    c.lastParity = bit;
  } else {
    // At bit 25 it is not yet known whether the frame ends there or goes on to 32 or 34 bits, so
    // the bit is kept both ways and endFrame sorts it out.
    if (index == kParityKeptBitW26 || index == kParityKeptBitW32) c.lastParity = bit;
    c.data = c.data << 1 | bit;
  }
  c.lowLine = bit;
  enter(c, kBitLow);
}

}  // namespace

void DECODER_WiegandInit() {
  for (uint8_t ch = 0; ch < 2; ++ch) {
    tpWIEGAND_CHANNEL& c = DECODER_WIEGAND[ch];
    std::memset(&c, 0, sizeof c);
    // With 1, the first tick already expires the counter, which clears an empty entry and loads
    // the full time-out.
    c.keypadTimeout = 1;
    c.reader = static_cast<uint8_t>(ch + 1);
  }
}

void DECODER_WiegandSample(uint8_t d0, uint8_t d1, uint8_t channel) {
  if (channel > 1) return;
  tpWIEGAND_CHANNEL& c = DECODER_WIEGAND[channel];
  const bool d0High = d0 != 0, d1High = d1 != 0;
  // Stops at the maximum instead of wrapping, so a long wait cannot look like a short one.
  if (c.ticks < UINT16_MAX) ++c.ticks;
  switch (c.state) {
    case kIdle:
      if (d0High && d1High) break;
      // A card's data must be taken before this point, as the next frame's first bit clears it.
      c.data = 0;
      c.bitCount = 0;
      c.frameActive = 1;
      readBit(c, d1);
      break;
    case kBitLow:
      // Only the line that went low is watched for its rise; ticks counts from the fall, so a line
      // still low on the eleventh tick aborts the frame.
      if (c.lowLine == 0 ? d0High : d1High) enter(c, kBetweenBits);
      else if (c.ticks > kBitLowMaxTicks) abortFrame(c);
      break;
    case kBetweenBits:
      if (!d0High || !d1High) {
        readBit(c, d1);
      } else if (c.ticks >= kFrameGapTicks) {
        endFrame(c);
        enter(c, kAfterFrame);
      }
      break;
    case kAfterFrame:
      if ((d0High && d1High) || c.ticks >= kFrameGapTicks) enter(c, kIdle);
      break;
    default:
      abortFrame(c);
      break;
  }
}

void DECODER_WiegandTick() {
  for (uint8_t ch = 0; ch < 2; ++ch) {
    DECODER_WiegandSample(static_cast<uint8_t>(HAL_ReadWiegandLine(ch, 0)),
                          static_cast<uint8_t>(HAL_ReadWiegandLine(ch, 1)), ch);
    tpWIEGAND_CHANNEL& c = DECODER_WIEGAND[ch];
    if (c.keypadTimeout > 0 && --c.keypadTimeout == 0) {
      c.keypadPending = 0;
      c.keypadLength = 0;
      // The counter is reloaded and keeps running even with no entry pending. Each digit also
      // reloads it, so an entry is dropped a full time-out after its last digit.
      c.keypadTimeout = WIEGAND_KEYPAD_TIMEOUT_TICKS;
    }
  }
}

void DECODER_Wiegand34Parity(uint32_t data, uint8_t* p1, uint8_t* p2) {
  // For data 0x00000001 the low half has one 1, so p1 is 1; the high half has none, which counts
  // as even, so p2 is 1 too.
  if (p1 != nullptr) *p1 = std::popcount(data & 0xFFFFu) % 2 == 1 ? 1 : 0;
  if (p2 != nullptr) *p2 = std::popcount(data >> 16) % 2 == 0 ? 1 : 0;
}

void DECODER_Wiegand26Parity(uint32_t data, uint8_t* p1, uint8_t* p2) {
  if (p1 != nullptr) *p1 = std::popcount(data & 0xFFFu) % 2 == 1 ? 1 : 0;
  if (p2 != nullptr) *p2 = std::popcount((data >> 12) & 0xFFFu) % 2 == 0 ? 1 : 0;
}
