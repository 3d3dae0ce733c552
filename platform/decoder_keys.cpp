/*
 * Turns installation settings written as hex text into the key bytes or words that the decoders
 * use. Each getter asks the settings again at every call and keeps no key here, so what lasts
 * between calls is one "already reported" flag per setting. A getter goes through readReportedKey,
 * which parses with readHexKey, lets reportOnce decide whether to log, and answers nullopt for
 * anything but a good key. DECODER_CheckKeySettings uses the same parser without the reporting
 * step, so running it neither logs nor changes the flags.
 */
#include "platform/decoder_keys.h"

#include <atomic>
#include <cctype>
#include <initializer_list>

#include "zavt/log.h"
#include "zavt/settings.h"

namespace {

constexpr const char* kKeeLoqSetting = "keeloq_manufacturer_key";
constexpr const char* kBarcodeSetting = "midia_barcode_key";
constexpr size_t kKeeLoqKeyDigits = 16;
// Two hex digits make one byte, so the 10-byte Skip32 key takes 20 digits.
constexpr size_t kBarcodeKeyDigits = 2 * kSkip32KeyBytes;
constexpr const char* kRemoteKeySettings[2] = {"remote_code_key_1", "remote_code_key_2"};
constexpr const char* kRemoteMaskSetting = "remote_code_mask_key";
constexpr size_t kRemoteMaskDigits = 8;
constexpr const char* kHubDbConnSetting = "hub_dbconn_key";
constexpr size_t kHubDbConnKeyDigits = 32;
// The longest key, for the start-up check's buffer.
constexpr size_t kLongestKeyDigits = kHubDbConnKeyDigits;

// Unset and malformed stay apart because the start-up check accepts the first and refuses the
// second; the getters answer nullopt for both.
enum class KeyState { good, unset, malformed };

// Answers 0 to 15, or -1 for a character that is not a hex digit. The cast to unsigned char
// matters: std::tolower is undefined for negative values, which a plain char above 0x7F can have.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  const char lower = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower >= 'a' && lower <= 'f') return lower - 'a' + 10;
  return -1;
}

// Reads the setting as exactly `digits` hex digits into `bytes` (high byte
// first).
KeyState readHexKey(const char* setting, size_t digits, uint8_t* bytes) {
  const std::string text = vantor::Settings::instance().get(setting);
  if (text.empty()) return KeyState::unset;
  // The exact length keeps text[i + 1] inside the string, as the digit counts used here are all
  // even. It also refuses a value with a "0x" prefix or surrounding blanks.
  if (text.size() != digits) return KeyState::malformed;
  for (size_t i = 0; i < digits; i += 2) {
    const int high = hexValue(text[i]), low = hexValue(text[i + 1]);
    // Bytes converted before the bad digit stay in the buffer, so callers must go by the returned
    // state.
    if (high < 0 || low < 0) return KeyState::malformed;
    // For example "3F" gives 3 << 4 | 15, which is 63.
    bytes[i / 2] = static_cast<uint8_t>(high << 4 | low);
  }
  return KeyState::good;
}

std::string describe(size_t digits) {
  return "must be " + std::to_string(digits) + " hex digits";
}

// One error per bad state, not one per credential read: said again only
// after the key has read well in between.
void reportOnce(std::atomic<bool>& reported, KeyState state, const char* setting, size_t digits,
                const char* what) {
  if (state == KeyState::good) {
    // A good read re-arms the report, so the next outage is logged again.
    reported = false;
    return;
  }
  // The exchange sets the flag and fetches its old value in one step, so of several threads
  // failing together just one logs.
  if (reported.exchange(true)) return;
  if (state == KeyState::unset)
    LOGE("%s is not set: %s cannot be read", setting, what);
  else
    LOGE("%s %s: %s cannot be read", setting, describe(digits).c_str(), what);
}

// One flag per setting, so that an outage of one key does not silence the report about another.
std::atomic<bool> g_keeLoqReported{false};
std::atomic<bool> g_barcodeReported{false};
std::atomic<bool> g_remoteKeyReported[2] = {false, false};
std::atomic<bool> g_remoteMaskReported{false};
std::atomic<bool> g_hubDbConnReported{false};

// The key of `setting`, `Bytes` bytes written as twice as many hex digits;
// nullopt when unset or malformed, said once per outage (see reportOnce).
template <size_t Bytes>
std::optional<std::array<uint8_t, Bytes>> readReportedKey(const char* setting,
                                                          std::atomic<bool>& reported,
                                                          const char* what) {
  std::array<uint8_t, Bytes> key{};
  const KeyState state = readHexKey(setting, 2 * Bytes, key.data());
  reportOnce(reported, state, setting, 2 * Bytes, what);
  if (state != KeyState::good) return std::nullopt;
  return key;
}

}  // namespace

std::optional<uint64_t> DECODER_KeeLoqManufacturerKey() {
  const auto bytes = readReportedKey<kKeeLoqKeyDigits / 2>(kKeeLoqSetting, g_keeLoqReported,
                                                          "rolling-code remotes");
  if (!bytes) return std::nullopt;
  uint64_t key = 0;
  // The first digit pair ends in the highest byte: bytes 01 then 02 fold to 0x0102.
  for (uint8_t b : *bytes) key = key << 8 | b;
  return key;
}

std::optional<tpSkip32Key> MIDIA_BARCODE_KEY() {
  return readReportedKey<kSkip32KeyBytes>(kBarcodeSetting, g_barcodeReported,
                                          "the installation's bar codes");
}

std::optional<tpSkip32Key> DECODER_RemoteCodeKey(int which) {
  // Must come before the calls below, since which - 1 indexes two-element arrays.
  if (which != 1 && which != 2) return std::nullopt;
  return readReportedKey<kSkip32KeyBytes>(kRemoteKeySettings[which - 1],
                                          g_remoteKeyReported[which - 1],
                                          "typed remote-control codes");
}

std::optional<uint32_t> DECODER_RemoteCodeMask() {
  const auto bytes = readReportedKey<kRemoteMaskDigits / 2>(kRemoteMaskSetting, g_remoteMaskReported,
                                                           "typed marked remote-control codes");
  if (!bytes) return std::nullopt;
  uint32_t mask = 0;
  for (uint8_t b : *bytes) mask = mask << 8 | b;
  return mask;
}

std::optional<tpHubDbConnKey> HUB_DbConnKey() {
  return readReportedKey<kHubDbConnKeyDigits / 2>(kHubDbConnSetting, g_hubDbConnReported,
                                                  "the hubs' database connection details");
}

bool DECODER_CheckKeySettings(std::string* key, std::string* problem) {
  struct Check {
    const char* setting;
    size_t digits;
  };
  // The order decides what is reported: the check stops at the first malformed setting and names
  // that one alone.
  for (const Check& c :
       {Check{kKeeLoqSetting, kKeeLoqKeyDigits}, Check{kBarcodeSetting, kBarcodeKeyDigits},
        Check{kRemoteKeySettings[0], kBarcodeKeyDigits},
        Check{kRemoteKeySettings[1], kBarcodeKeyDigits},
        Check{kRemoteMaskSetting, kRemoteMaskDigits},
        Check{kHubDbConnSetting, kHubDbConnKeyDigits}}) {
    // Sized for the longest key, 32 digits or 16 bytes; shorter keys fill just the front.
    uint8_t bytes[kLongestKeyDigits / 2] = {};
    if (readHexKey(c.setting, c.digits, bytes) != KeyState::malformed) continue;
    if (key != nullptr) *key = c.setting;
    if (problem != nullptr) *problem = describe(c.digits);
    return false;
  }
  return true;
}
