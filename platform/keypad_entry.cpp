#include "platform/keypad_entry.h"

#include <cstdio>
#include <cstring>

namespace {

// Fixed values of the platform: changing either makes entries delivered
// before unreadable, so they stay as they are.
constexpr uint64_t kScrambleMask = 0x6A09E667F3BCC908ull;
constexpr uint64_t kCheckBytes = 0xC33Cull << 48;
constexpr uint64_t kCheckMask = 0xFFFFull << 48;

constexpr int kLongNumberBits = 40;
constexpr uint64_t kLongNumberMask = (1ull << kLongNumberBits) - 1;
constexpr uint64_t kLongestTypedNumber = 999'999'999'999ull;  // KEYPAD_MAX_DIGITS nines
static_assert(KEYPAD_MAX_DIGITS == 12);

// The short form, before the scramble:
//   bits 0-23   up to six digits, one per nibble, the first in bits 0-3
//   bits 24-27  how many digits
//   bits 28-31  the reader number
//   bits 32-39  how the entry ended
//   bits 48-63  the check bytes
constexpr int kCountShift = 24;
constexpr int kReaderShift = 28;
constexpr int kResultShift = 32;

bool isKeypadDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

uint64_t KEYPAD_Pack(uint8_t result, uint8_t reader, const char* digits, int length) {
  if (length < 0 || digits == nullptr) length = 0;
  if (length > KEYPAD_MAX_DIGITS) length = KEYPAD_MAX_DIGITS;
  if (result == KEYPAD_DIGITS && length > KEYPAD_SHORT_DIGITS) {
    uint64_t number = 0;
    for (int i = 0; i < length; ++i) number = number * 10 + static_cast<uint64_t>(digits[i] - '0');
    return (number & kLongNumberMask) | static_cast<uint64_t>('0' + reader) << 48 |
           static_cast<uint64_t>(KEYPAD_LONG_MARKER) << 56;
  }
  if (length > KEYPAD_SHORT_DIGITS) length = 0;  // a too-long entry keeps no digits
  uint64_t plain = kCheckBytes;
  for (int i = 0; i < length; ++i) plain |= static_cast<uint64_t>(digits[i] - '0') << (4 * i);
  plain |= static_cast<uint64_t>(length) << kCountShift;
  plain |= static_cast<uint64_t>(reader & 0x0F) << kReaderShift;
  plain |= static_cast<uint64_t>(result) << kResultShift;
  return plain ^ kScrambleMask;
}

int MIDIA_KeypadCheck(uint32_t high, uint32_t low, tpKEYPAD_ENTRY* out) {
  const uint64_t value = static_cast<uint64_t>(high) << 32 | low;
  tpKEYPAD_ENTRY entry{};
  const char readerChar = static_cast<char>(value >> 48);
  if ((value >> 56) == KEYPAD_LONG_MARKER && isKeypadDigit(readerChar)) {
    entry.result = KEYPAD_DIGITS;
    entry.reader = static_cast<uint8_t>(readerChar - '0');
    entry.number = value & kLongNumberMask;
    // Forty bits hold thirteen digits; a keypad types twelve at most, so a
    // longer number is not an entry (its digits would be cut).
    if (entry.number > kLongestTypedNumber) return 1;
    std::snprintf(entry.digits, sizeof entry.digits, "%llu",
                  static_cast<unsigned long long>(entry.number));
    entry.length = static_cast<uint8_t>(std::strlen(entry.digits));
  } else {
    const uint64_t plain = value ^ kScrambleMask;
    if ((plain & kCheckMask) != kCheckBytes) return 1;
    const int length = static_cast<int>(plain >> kCountShift & 0x0F);
    const uint8_t result = static_cast<uint8_t>(plain >> kResultShift);
    if (length > KEYPAD_SHORT_DIGITS || result > KEYPAD_DIGITS) return 1;
    entry.result = result;
    entry.reader = static_cast<uint8_t>(plain >> kReaderShift & 0x0F);
    entry.length = static_cast<uint8_t>(length);
    for (int i = 0; i < length; ++i) {
      const int digit = static_cast<int>(plain >> (4 * i) & 0x0F);
      if (digit > 9) return 1;
      entry.digits[i] = static_cast<char>('0' + digit);
      entry.number = entry.number * 10 + static_cast<uint64_t>(digit);
    }
  }
  if (out != nullptr) *out = entry;
  return 0;
}
