#pragma once
// Radio remote controls read from the level of one RF receiver line, sampled
// once per decoder tick: two fixed-code formats of 28 bits told apart by
// their pulse widths (HT6P20, media type 0, and the XT format, type 3), and
// the 64-bit frames of rolling-code remotes (type 1), which the media-read
// poll hands on for KeeLoq decryption.
//
// All state here is process-wide and belongs to the decoder thread: the
// tick and the media-read poll (media_read.h) run on it, one after the
// other, and nothing else touches it.
#include <cstdint>

// Flag bits of the decoder records.
enum : uint8_t {
  DECODER_FLAG_READY = 0x01,    // a frame waits for the poll, which clears the bit
  DECODER_FLAG_LONG = 0x02,     // the long counter passed its limit since the last frame
  DECODER_FLAG_ENABLED = 0x04,  // set by DECODER_Init
  DECODER_FLAG_NEW = 0x08,      // a frame completed within the last few periods
};

// One fixed-code pulse decoder. Times are counted in ticks.
struct tpDECODER_PULSE {
  uint8_t flags;
  uint32_t frameCounter;  // periods since the last frame
  uint8_t longCounter;    // periods, restarted at its limit
  uint8_t lastBit;
  uint8_t state;          // 0 sync, 1 start pulse, 2 a bit's low phase, 3/4 its high phase
  uint8_t ticks;          // ticks in the current state
  uint8_t bitCount;
  uint32_t shift;         // bits enter at bit 31; a complete frame stands in bits 0-27
  uint8_t mediaType;      // 0 HT6P20, 3 XT
  // Tick limits T1 to T6 (T5 and T6: the shortest and longest sync).
  uint8_t t1, t2, t3, t4, t5, t6;
  uint8_t frameLength;    // 28
};

// The rolling-code decoder. Its frame buffer is also the result area that
// the keypad entries of the Wiegand readers are delivered through.
struct tpDECODER_HCS {
  uint8_t flags;
  uint8_t state;  // 0 to 11
  uint16_t ticks;
  uint8_t bitCount;
  uint8_t byteIndex;
  uint8_t frame[8];  // bits arrive least significant first
  uint8_t marker;    // the byte after the area: 0 for a remote's frame
  uint32_t frameCounter;
  uint8_t longCounter;
};

extern tpDECODER_PULSE DECODER_HT6P20;
extern tpDECODER_PULSE DECODER_XT;
extern tpDECODER_HCS DECODER_HCS;

// Clears and enables every decoder: both pulse decoders with their limits,
// the rolling-code decoder, the bar-code decoder and both Wiegand channels.
void DECODER_Init();

// One decoder tick at the platform's sampling period: reads the RF line,
// runs the Wiegand readers, then the HT6P20, rolling-code and XT decoders
// with the line's level. Every 1002 ticks (a counter that moves every
// second tick and turns over past 500) the decoders' period counters move
// on.
void DECODER_Tick();

// One tick of a pulse decoder with the line at `level` (0 or 1).
void DECODER_PulseTick(tpDECODER_PULSE* decoder, uint8_t level);

// One tick of the rolling-code decoder with the line at `level`.
void DECODER_HCS_Tick(uint8_t level);
