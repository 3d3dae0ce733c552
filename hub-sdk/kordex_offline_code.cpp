/*
 * Recognises a typed credential code from its length and turns it into a media type, two numbers
 * and a description. The public function copies and trims the text, picks one parser by size, and
 * fills the record from the Outcome it returns; an empty optional means that the code is not of
 * that form. Bar codes and remote-control codes are also deciphered with Skip32, under keys
 * fetched on each call.
 */
#include "hub-sdk/kordex_offline_code.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "hub-sdk/kordex_command.h"
#include "hub-sdk/kordex_media_codes.h"
#include "platform/decoder_keys.h"
#include "platform/media_types.h"
#include "platform/plate_decoder.h"
#include "zavt/skip32.h"
#include "zavt/text_utils.h"

namespace {

constexpr size_t kCodeMax = 99;
constexpr size_t kPlateLength = 7;
constexpr size_t kW26Length = 9;
constexpr size_t kW26Separator = 3;
constexpr size_t kDecimalLength = 10;
constexpr size_t kBarcodeLength = 12;
// The remote-control form F: five digits, a separator, three, a separator,
// five.
constexpr size_t kRemoteLength = 15;
constexpr size_t kRemoteFirstSeparator = 5;
constexpr size_t kRemoteSecondSeparator = 9;
// Separators of a 16-character marked code.
constexpr size_t kMarkedFirstSeparator = 6;
constexpr size_t kMarkedSecondSeparator = 10;
// Both limits are exclusive: at most 255 * 65536 + 65535 = 16777215, so the combined number cannot
// overflow 32 bits.
constexpr uint32_t kFacilityLimit = 256;
constexpr uint32_t kW26CodeLimit = 65536;

// What a parser hands back. The record is filled from it only after success, so a parser that
// gives up half way leaves the record's numbers alone.
struct Outcome {
  uint32_t type = 0;
  uint32_t first = 0;
  uint32_t second = 0;
  std::string desc;
};

bool isSeparator(char c) { return c == '.' || c == ','; }

bool allDigits(const std::string& text) {
  // Without this an empty text would count as digits and reach std::stoull, which throws when it
  // finds nothing to convert.
  if (text.empty()) return false;
  for (char c : text)
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

// The decimal number of an all-digit text, when it fits 32 bits.
std::optional<uint32_t> digitsValue(const std::string& text) {
  // The length test keeps std::stoull in range. "4294967295" passes, "4294967296" converts but is
  // refused below, and eleven digits are refused even with leading zeros.
  if (!allDigits(text) || text.size() > 10) return std::nullopt;
  const unsigned long long v = std::stoull(text);
  if (v > UINT32_MAX) return std::nullopt;
  return static_cast<uint32_t>(v);
}

// `fmt` must hold exactly one %s; a result longer than the buffer is cut.
std::string describedAs(const char* fmt, const std::string& text) {
  char out[KORDEX_SDK_CODE_DESC_SIZE];
  std::snprintf(out, sizeof out, fmt, text.c_str());
  return out;
}

// Bytes 01 02 03 04 give 0x04030201 whatever the byte order of the machine.
uint32_t littleEndian(const uint8_t* bytes) {
  return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
         static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

std::optional<Outcome> plateCode(const std::string& code) {
  tpdado_midia media{};
  // false means converted.
  if (ZAVT::decoder::Plate_ConvertToMediaData(code.c_str(), &media)) return std::nullopt;
  // Taken from the converted bytes rather than the typed text, so the description agrees with the
  // two numbers below.
  std::string upper(reinterpret_cast<const char*>(media.code), kPlateLength);
  // The first number packs bytes 0 to 3, the second bytes 4 to 7, the last of which lies just past
  // the seven characters.
  return Outcome{media.type, littleEndian(media.code), littleEndian(media.code + 4),
                 describedAs("PLACA: %s", upper)};
}

// The caller has already checked the separator at index 3. "012.34567" gives 12 * 65536 + 34567 =
// 820999.
std::optional<Outcome> wiegand26(const std::string& code) {
  const std::optional<uint32_t> facility = digitsValue(code.substr(0, kW26Separator));
  const std::optional<uint32_t> card = digitsValue(code.substr(kW26Separator + 1));
  if (!facility || !card || *facility >= kFacilityLimit || *card >= kW26CodeLimit)
    return std::nullopt;
  return Outcome{TIPO_MIDIA_W26, *facility * 65536 + *card, 0, describedAs("W26:%s", code)};
}

// The number is taken whole, with no facility limit: "0000820999" gives 820999, the same as
// "012.34567" in the form above.
std::optional<Outcome> decimalCode(const std::string& code) {
  const std::optional<uint32_t> value = digitsValue(code);
  if (!value) return std::nullopt;
  return Outcome{TIPO_MIDIA_W26, *value, 0, describedAs("10d:%s", code)};
}

// UPC-A: weight 3 on the even positions, 1 on the odd; the twelfth digit
// makes the weighted sum a multiple of 10.
bool upcCheckDigitFits(const std::string& code) {
  // For "036000291452" the even positions add up to 14, times 3 is 42; the odd ones add 18, and
  // the sum of 60 fits.
  int sum = 0;
  for (size_t i = 0; i < kBarcodeLength; ++i) sum += (code[i] - '0') * (i % 2 == 0 ? 3 : 1);
  return sum % 10 == 0;
}

std::optional<Outcome> printedBarcode(const std::string& code) {
  // The digit test must come first: the check sum subtracts '0' from each character, and std::stoi
  // below would throw on letters.
  if (!allDigits(code) || !upcCheckDigitFits(code)) return std::nullopt;
  if (KORDEX_SDK_BarCode_CheckValidType(std::stoi(code.substr(0, 2))) != 0) return std::nullopt;
  // Leaves out the first digit and the check digit: "036000291452" gives 3600029145. Ten digits
  // can exceed 32 bits, and such a code is refused.
  std::optional<uint32_t> value = digitsValue(code.substr(1, 10));
  const std::optional<tpSkip32Key> key = MIDIA_BARCODE_KEY();
  if (!value || !key) return std::nullopt;
  CRYPTO_Skip32_Decrypt(key->data(), &*value);
  return Outcome{TIPO_MIDIA_BARCODE, *value, 0, describedAs("BARCODE: %s", code)};
}

// The thirteen digits written as five, '.', three, '.', five.
std::string remoteForm(const std::string& digits) {
  return digits.substr(0, 5) + "." + digits.substr(5, 3) + "." + digits.substr(8, 5);
}

enum class RemoteKind { unmarked, first, second };

// A remote-control code brought to one shape. `form` has 15 characters in each accepted case, so
// the caller can index it without checking its size; `desc` keeps the leading mark, if there is
// one.
struct RemoteCode {
  RemoteKind kind = RemoteKind::unmarked;
  std::string form;  // F
  std::string desc;
};

std::optional<RemoteCode> remoteCode(const std::string& code) {
  RemoteCode r;
  if (code.size() == kRemoteLength) {
    r.form = r.desc = code;
  } else if (code.size() == kRemoteLength - 1 && code[0] == '0') {
    // "01234567890123" loses its leading '0' and becomes "12345.678.90123".
    r.form = r.desc = remoteForm(code.substr(1));
  } else if (code.size() == kRemoteLength - 1 && code[0] == '1') {
    r.kind = RemoteKind::first;
    // "11234567890123" is described as "112345.678.90123", while its form drops the mark:
    // "12345.678.90123".
    r.desc = code.substr(0, 6) + "." + code.substr(6, 3) + "." + code.substr(9, 5);
    r.form = remoteForm(code.substr(1));
  } else if (code.size() == kRemoteLength + 1 && (code[0] == '1' || code[0] == '2')) {
    r.kind = code[0] == '1' ? RemoteKind::first : RemoteKind::second;
    r.desc = code;
    // Both places are set to '.' before the form is cut out; dropping the mark then moves them
    // from 6 and 10 to 5 and 9, where the caller looks for separators.
    r.desc[kMarkedFirstSeparator] = '.';
    r.desc[kMarkedSecondSeparator] = '.';
    r.form = r.desc.substr(1);
  } else {
    return std::nullopt;
  }
  return r;
}

// Whether one of the value's two lowest bytes is the middle part.
bool lowBytesMatch(uint32_t value, uint32_t middle) {
  // For 0x1234 the middle part may be 0x34 (52) or 0x12 (18).
  return (value & 0xFF) == middle || ((value >> 8) & 0xFF) == middle;
}

// The middle part is not enciphered: it is the check that tells whether a key fits. `invalid` is
// set only when an unmarked code fits neither key; the other failures leave it untouched.
std::optional<Outcome> remoteControlCode(const std::string& code, bool* invalid) {
  const std::optional<RemoteCode> r = remoteCode(code);
  if (!r || !isSeparator(r->form[kRemoteFirstSeparator]) ||
      !isSeparator(r->form[kRemoteSecondSeparator]))
    return std::nullopt;
  const std::optional<uint32_t> a = digitsValue(r->form.substr(0, 5));
  const std::optional<uint32_t> middle = digitsValue(r->form.substr(6, 3));
  const std::optional<uint32_t> b = digitsValue(r->form.substr(10, 5));
  if (!a || !middle || !b || *a > 0xFFFF || *middle > 0xFF || *b > 0xFFFF) return std::nullopt;
  // The first part fills the high 16 bits and the last part the low 16: "00001.002.00003" gives
  // 65539.
  const uint32_t value = *a * 65536 + *b;
  const std::optional<tpSkip32Key> key1 = DECODER_RemoteCodeKey(1);
  if (!key1) return std::nullopt;
  uint32_t deciphered = value;
  CRYPTO_Skip32_Decrypt(key1->data(), &deciphered);
  if (r->kind == RemoteKind::unmarked) {
    if (!lowBytesMatch(deciphered, *middle)) {
      const std::optional<tpSkip32Key> key2 = DECODER_RemoteCodeKey(2);
      // Decryption works in place, so the second key has to start again from the typed value, not
      // from the first key's output.
      deciphered = value;
      if (key2) CRYPTO_Skip32_Decrypt(key2->data(), &deciphered);
      if (!key2 || !lowBytesMatch(deciphered, *middle)) {
        *invalid = true;
        return std::nullopt;
      }
    }
    return Outcome{TIPO_MIDIA_W34, deciphered, 0, r->desc};
  }
  const std::optional<uint32_t> mask = DECODER_RemoteCodeMask();
  // Marked codes are stricter: only the lowest byte may match, and no second key is tried. The
  // comparison comes before the mask is applied, since the middle part belongs to the unmasked
  // value.
  if ((deciphered & 0xFF) != *middle || !mask) return std::nullopt;
  return Outcome{r->kind == RemoteKind::first ? TIPO_MIDIA_HCS : TIPO_MIDIA_HT,
                 deciphered ^ *mask, 0, r->desc};
}

}  // namespace

int KORDEX_SDK_MEDIA_CheckCode_OffLine(tpKORDEX_SDK_CODE_CHECK* record) {
  if (record == nullptr || record->code == nullptr) return KORDEX_SDK_RESULT_INVALID;
  // strnlen stops at the limit, so a longer text is cut there and not read further.
  std::string copy(record->code, strnlen(record->code, kCodeMax));
  copy += '\0';
  const std::string code = u_trim2(copy.data());
  std::optional<Outcome> outcome;
  bool invalid = false;
  switch (code.size()) {
    case kPlateLength:
      outcome = plateCode(code);
      break;
    case kW26Length:
      // Nine characters without a separator leave the outcome empty, which ends as an unrecognised
      // code.
      if (isSeparator(code[kW26Separator])) outcome = wiegand26(code);
      break;
    case kDecimalLength:
      outcome = decimalCode(code);
      break;
    case kBarcodeLength:
      outcome = printedBarcode(code);
      break;
    case kRemoteLength - 1:
    case kRemoteLength:
    case kRemoteLength + 1:
      outcome = remoteControlCode(code, &invalid);
      break;
    default:
      break;
  }
  if (!outcome) {
    if (invalid)
      KORDEX_CopyText(record->desc, record->desc != nullptr ? KORDEX_SDK_CODE_DESC_SIZE : 0,
                      "INVALID");
    return KORDEX_SDK_RESULT_INVALID;
  }
  record->media_type = outcome->type;
  record->first = outcome->first;
  record->second = outcome->second;
  KORDEX_CopyText(record->desc, record->desc != nullptr ? KORDEX_SDK_CODE_DESC_SIZE : 0,
                  outcome->desc.c_str());
  return KORDEX_SDK_RESULT_OK;
}
