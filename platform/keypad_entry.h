#pragma once
// Entries typed on a Wiegand keypad, as the media-read poll delivers them:
// a 64-bit value (two 32-bit halves) of media type 1, in the same result
// area as a rolling-code remote's frame. MIDIA_KeypadCheck tells a keypad
// entry from such a frame and reads it.
//
// Two forms:
// - a long entry (7 to 12 digits): the number in bits 0-39, the reader
//   number as a digit character in bits 48-55 and the marker 'Z' in bits
//   56-63, in clear;
// - every other ended entry (1 to 6 digits, '*', '#' alone, too many
//   digits): the digits, their count, the reader number and how the entry
//   ended, with two fixed check bytes, scrambled with a fixed mask. The
//   mask keeps the digits from standing in clear in the value; it is no
//   protection.
#include <cstdint>

// How an entry ended.
enum : uint8_t {
  KEYPAD_TOO_LONG = 0,   // a 13th digit
  KEYPAD_CANCELLED = 1,  // '*'
  KEYPAD_EMPTY = 2,      // '#' with no digit
  KEYPAD_DIGITS = 3,     // '#' after 1 to 12 digits
};

constexpr uint8_t KEYPAD_LONG_MARKER = 'Z';
constexpr int KEYPAD_MAX_DIGITS = 12;
// Entries up to this many digits are packed digit by digit.
constexpr int KEYPAD_SHORT_DIGITS = 6;

struct tpKEYPAD_ENTRY {
  uint8_t result;  // KEYPAD_*
  uint8_t reader;  // 1 or 2: the Wiegand channel's reader number
  uint8_t length;  // digits typed
  char digits[KEYPAD_MAX_DIGITS + 1];
  uint64_t number;  // the digits as one decimal number
};

// The 64-bit value of an ended entry: `digits` (`length` of them, '0'-'9')
// and how it ended. The long form for KEYPAD_DIGITS with 7 or more digits.
uint64_t KEYPAD_Pack(uint8_t result, uint8_t reader, const char* digits, int length);

// Reads a value the poll delivered as type 1 (high and low half): 0 with
// `out` filled for a keypad entry, 1 for anything else (a remote's frame).
int MIDIA_KeypadCheck(uint32_t high, uint32_t low, tpKEYPAD_ENTRY* out);
