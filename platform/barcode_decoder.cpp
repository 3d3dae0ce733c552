#include "platform/barcode_decoder.h"

#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>

#include "platform/debug_printer.h"
#include "platform/decoder_keys.h"
#include "platform/hal_timer_access.h"
#include "platform/media_read.h"
#include "platform/media_types.h"
#include "zavt/switches.h"
#include "zavt/timer_service.h"

namespace {

enum : uint8_t {
  kReady = 0x01,  // a code waits for the poll
  kValid = 0x02,  // the last code decoded well
};

constexpr int kTimerType = 8;
constexpr int kBarcodeDigits = 12;
constexpr int kBarcodeTextSize = 16;  // at most 15 digits and the terminator
// The rotating code keeps the '2' and seven digits; the UPC-A code drops its
// check digit.
constexpr int kRotatingKeep = 8;
constexpr int kUpcKeep = 11;

struct Channel {
  uint64_t code = 0;  // high half: the number read; low half: the code
  uint8_t flags = 0;
  uint8_t type = 0;
  int count = 0;
  uint32_t* timer = nullptr;  // channel 0 only
  int invalidInARow = 0;
  char text[kBarcodeTextSize] = {};
};

std::mutex g_lock;
Channel g_channels[2];  // guarded by g_lock

bool barcodeDebug() { return ZAVTS4I.word[ZAVTS4I_DEBUG_BARCODE].load(std::memory_order_relaxed) != 0; }

// The decimal number of `digits` characters of `text`; false when it does
// not fit 32 bits (no code this system makes holds such a number).
bool readNumber(const char* text, int digits, uint32_t* out) {
  uint64_t n = 0;
  for (int i = 0; i < digits; ++i) n = n * 10 + static_cast<uint64_t>(text[i] - '0');
  if (n > std::numeric_limits<uint32_t>::max()) return false;
  *out = static_cast<uint32_t>(n);
  return true;
}

// Decodes the twelve digits gathered: valid and ready, or not valid.
void decode(Channel& c) {
  const char first = c.text[0];
  uint32_t number = 0;
  if (first == '2') {
    c.text[kRotatingKeep] = '\0';
    DEBUG_PRINT_WHEN(barcodeDebug(), DEBUG_HEADER_FMT, __func__, "%s", c.text);
    if (!readNumber(c.text + 1, kRotatingKeep - 1, &number)) return;
    c.code = static_cast<uint64_t>(number) << 32 | number;
    c.type = TIPO_MIDIA_BARCODE_ROT;
  } else if (first == '0' || first == '1') {
    c.text[kUpcKeep] = '\0';
    DEBUG_PRINT_WHEN(barcodeDebug(), DEBUG_HEADER_FMT, __func__, "%s", c.text);
    const auto key = MIDIA_BARCODE_KEY();
    if (!key || !readNumber(c.text + 1, kUpcKeep - 1, &number)) return;
    uint32_t plain = number;
    CRYPTO_Skip32_Decrypt(key->data(), &plain);
    c.code = static_cast<uint64_t>(number) << 32 | plain;
    c.type = TIPO_MIDIA_BARCODE;
    DEBUG_PRINT_WHEN(barcodeDebug(), DEBUG_HEADER_FMT, __func__,
                     "\t\t\tBARCODE DECRIPT: %s\r\n%u %08X", c.text, plain, plain);
  } else {
    return;
  }
  c.flags |= kValid | kReady;
}

// After a code's end (twelve digits, or a line end): counts it and starts
// the next one.
void finish(Channel& c) {
  const auto low = static_cast<uint32_t>(c.code);
  if (c.flags & kValid) {
    c.invalidInARow = 0;
    DEBUG_PRINT_WHEN(barcodeDebug(), DEBUG_HEADER_FMT, __func__,
                     "\t\t\tBARCODE VALIDO: %s\r\n%u %08X", c.text, low, low);
  } else {
    ++c.invalidInARow;
    if (barcodeDebug()) {
      DEBUG_PRINT_HEADER();
      DEBUG_Printf("\t\t\tBARCODE INVALIDO: %s", c.text);
    } else if (c.invalidInARow >= 3) {
      DEBUG_Printf("BARCODE INVALIDO: %s SAINDO....", c.text);
    }
  }
  c.count = 0;
}

void clearChannel(Channel& c) {
  c.count = 0;
  c.flags &= static_cast<uint8_t>(~kReady);
  std::memset(c.text, 0, sizeof c.text);
}

}  // namespace

uint32_t* DECODER_BARCODE_Init() {
  DEBUG_PRINT_WHEN(barcodeDebug(), DEBUG_HEADER_FMT, __func__, "..");
  std::lock_guard lock(g_lock);
  Channel& c = g_channels[0];
  HAL_Timer_Remove(c.timer);
  c = Channel{};
  c.timer = HAL_Timer_Add_WithName(kTimerType, "DECODER_BARCODE[0].tout");
  return c.timer;
}

uint32_t* DECODER_BARCODE_Timer() {
  std::lock_guard lock(g_lock);
  return g_channels[0].timer;
}

int DECODER_BARCODE_ResetState(uint8_t channel) {
  if (channel > 1) return 1;
  std::lock_guard lock(g_lock);
  Channel& c = g_channels[channel];
  c.count = 0;
  c.flags &= static_cast<uint8_t>(~kReady);
  return 0;
}

int DECODER_BARCODE_PutKey(uint8_t channel, char character) {
  if (character == 0) return BARCODE_NOTHING;
  if (channel > 1) return 1;
  const auto byte = static_cast<unsigned char>(character);
  DEBUG_PRINT_WHEN(barcodeDebug(), DEBUG_HEADER_FMT, __func__, "%c / %d / %02X", character, byte, byte);
  std::lock_guard lock(g_lock);
  Channel& c = g_channels[channel];
  if (c.flags & kReady) {
    c.count = 0;
    DEBUG_Printf("ja tem dado");
    return BARCODE_WAITING;
  }
  c.flags &= static_cast<uint8_t>(~kValid);
  HAL_TIMER_SetValue(c.timer, BARCODE_CHARACTER_TIMEOUT_MS);
  if (character == '\r' || character == '\n') {
    c.text[c.count] = '\0';
    finish(c);
    return 0;
  }
  if (character < '0' || character > '9') return 0;
  if (c.count < kBarcodeTextSize - 1) {
    c.text[c.count++] = character;
    c.text[c.count] = '\0';
  }
  if (c.count == kBarcodeDigits) {
    decode(c);
    finish(c);
  }
  return 0;
}

int DECODER_BARCODE_Hook(tpMIDIA_READ* media) {
  std::lock_guard lock(g_lock);
  Channel& c = g_channels[0];
  if (HAL_TIMER_GetValue(c.timer) == 0) {
    clearChannel(c);
    return BARCODE_NOTHING;
  }
  if (!(c.flags & kReady) || media == nullptr) return BARCODE_NOTHING;
  media->low = static_cast<uint32_t>(c.code);
  media->high = static_cast<uint32_t>(c.code >> 32);
  media->type = c.type;
  media->hasMedia = 1;
  c.flags &= static_cast<uint8_t>(~kReady);
  return 0;
}
