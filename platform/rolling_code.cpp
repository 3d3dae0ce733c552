/*
 * Ties a received hopping code to a remote by deriving that remote's key and comparing the
 * deciphered fields with its serial number.
 */
#include "platform/rolling_code.h"

#include "platform/decoder_keys.h"
#include "zavt/keeloq.h"

namespace {

constexpr uint32_t kSerialBits = 0x0FFFFFFFu;
constexpr uint32_t kLowHalfTag = 0x20000000u;
constexpr uint32_t kHighHalfTag = 0x60000000u;

}  // namespace

uint32_t DECODER_KeeLoqDecrypt(uint32_t hopping) {
  const auto key = DECODER_KeeLoqManufacturerKey();
  // A code can also decipher to 0, so 0 alone does not prove that the key is missing.
  return key ? DeKripto(hopping, *key) : 0;
}

uint64_t DECODER_HCS_DeviceKey(uint64_t manufacturerKey, uint32_t serial) {
  // The mask drops the button nibble, so each button yields the same key: 0x51234567 becomes
  // 0x21234567 here and 0x61234567 below.
  const uint32_t low = DeKripto((serial & kSerialBits) | kLowHalfTag, manufacturerKey);
  const uint32_t high = DeKripto((serial & kSerialBits) | kHighHalfTag, manufacturerKey);
  return static_cast<uint64_t>(high) << 32 | low;
}

int DECODER_HCS_Check(uint64_t manufacturerKey, uint32_t serial, uint32_t hopping) {
  const uint32_t plain = DeKripto(hopping, DECODER_HCS_DeviceKey(manufacturerKey, serial));
  // For serial 0x51234567, a plain value of 0x5167nnnn passes; the low 16 bits are not compared.
  const bool discriminationMatches = ((plain >> 16) & 0xFF) == (serial & 0xFF) &&
                                     ((plain >> 24) & 0x3) == ((serial >> 8) & 0x3);
  const bool buttonsMatch = (plain >> 28) == (serial >> 28);
  return discriminationMatches && buttonsMatch ? 0 : 1;
}
