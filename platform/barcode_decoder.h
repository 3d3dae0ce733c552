#pragma once
// Bar codes typed as digits by a reader that acts as a keyboard (or sends
// them over a serial port). Twelve digits make a code:
// - first digit '2': a rotating code; the seven digits after the '2' are the
//   number (type 13);
// - first digit '0' or '1': a UPC-A code whose ten digits after the first
//   are a number enciphered with the installation's bar-code key
//   (decoder_keys.h); the deciphered number is the code (type 11).
// The characters come from the keyboard's or the serial port's reader
// thread and the code is taken by the media-read poll on the decoder
// thread: the state of both channels is guarded by one lock.
#include <cstdint>

struct tpMIDIA_READ;

// What the bar-code calls answer (besides 0).
enum : int {
  BARCODE_NOTHING = 6,   // a zero character, or no code to take
  BARCODE_WAITING = 20,  // a code is waiting for the poll: the character is dropped
};

// How long a code's characters may be apart, in milliseconds: a code whose
// next character does not come within it is dropped. Readers that type
// through the keyboard deliver a character about every 10 to 70 ms (the
// keyboard reader pauses 10 ms after a key and 30 ms after each read).
constexpr uint32_t BARCODE_CHARACTER_TIMEOUT_MS = 250;

// Clears channel 0 and registers its time-out timer (type 8,
// "DECODER_BARCODE[0].tout"); answers the timer's value word. A second call
// replaces the timer.
uint32_t* DECODER_BARCODE_Init();

// Clears a channel's characters and its waiting code: 0, or 1 for a channel
// above 1.
int DECODER_BARCODE_ResetState(uint8_t channel);

// Feeds one typed character: 0; BARCODE_NOTHING for a zero character, 1 for
// a channel above 1, BARCODE_WAITING while a code waits to be taken (the
// characters gathered so far are dropped).
int DECODER_BARCODE_PutKey(uint8_t channel, char character);

// Takes channel 0's waiting code into `media`: 0 when it did (type 11 or
// 13, the number in both halves); BARCODE_NOTHING when there is none, or
// when the channel's time-out has run out (what was gathered is dropped).
int DECODER_BARCODE_Hook(tpMIDIA_READ* media);

// The time-out timer of channel 0 (null before DECODER_BARCODE_Init).
uint32_t* DECODER_BARCODE_Timer();
