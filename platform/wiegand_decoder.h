#pragma once
// Wiegand readers on two channels: 26-bit and 34-bit cards (a 32-bit burst
// is read as a 26-bit card) and keypads that send each key as a 4-bit or
// 8-bit burst. Keys are gathered into entries (keypad_entry.h) that end with
// '#' or '*' and are delivered through the rolling-code decoder's result
// area.
//
// Lines are 1 while idle (high) and 0 while pulled low; one line pulled low
// is one bit (D0 a 0, D1 a 1). The sampler runs once per decoder tick, on
// the decoder thread, as does the poll that takes the results.
#include <cstdint>

enum : uint8_t {
  WIEGAND_RESULT_NONE = 0,
  WIEGAND_RESULT_W26 = 1,  // data: the card's 24 bits
  WIEGAND_RESULT_W34 = 2,  // data: the card's 32 bits
};

struct tpWIEGAND_CHANNEL {
  uint8_t result;
  uint8_t firstParity;
  uint8_t lastParity;
  uint32_t data;
  uint8_t keypadPending;
  char keypadDigits[12];
  uint8_t keypadLength;
  uint32_t keypadTimeout;  // ticks until a pending entry is dropped
  uint8_t frameActive;
  uint8_t bitCount;
  uint8_t state;
  uint16_t ticks;    // since the sampler's last change of state
  uint8_t lowLine;   // the line of the bit being read: 0 D0, 1 D1
  uint8_t reader;    // 1 for channel 0, 2 for channel 1
};

extern tpWIEGAND_CHANNEL DECODER_WIEGAND[2];

// Ticks a keypad entry waits for its next key.
constexpr uint32_t WIEGAND_KEYPAD_TIMEOUT_TICKS = 30000;

// Clears both channels: no result, keypad time-out counter 1, reader
// numbers 1 and 2.
void DECODER_WiegandInit();

// One tick of both channels (their data lines read from the platform), then
// each channel's keypad time-out counts down; at 0 a pending entry is
// dropped.
void DECODER_WiegandTick();

// One tick of one channel's sampler with the two lines' levels. Channels
// above 1 are ignored.
void DECODER_WiegandSample(uint8_t d0, uint8_t d1, uint8_t channel);

// The parity bits of a 34-bit card's 32 data bits: `p1` is 1 when bits 0-15
// hold an odd number of ones, `p2` 1 when bits 16-31 hold an even number.
// DECODER_Wiegand26Parity: the same over 24 bits, with bits 0-11 and 12-23.
// Cards are read without checking their parity; these are for writers.
void DECODER_Wiegand34Parity(uint32_t data, uint8_t* p1, uint8_t* p2);
void DECODER_Wiegand26Parity(uint32_t data, uint8_t* p1, uint8_t* p2);
