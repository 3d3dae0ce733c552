#pragma once
// A typed credential code checked without any hub, by its length:
//   7 characters          a vehicle plate: type 17
//   9, '.' or ',' at 3    a Wiegand-26 code "fff.ccccc" (facility below 256,
//                         code below 65536): type 4, facility x 65536 + code
//   10 digits             a card number: type 4
//   12 digits             a printed bar code (UPC-A check digit; bar-code
//                         type in the first two digits), deciphered with the
//                         bar-code key: type 11
//   14, 15 or 16          a remote-control code "aaaaa.mmm.bbbbb" (with a
//                         leading '0' and no separators at 14; marked '1'
//                         (first kind) or '2' (second kind) at 14 and 16),
//                         deciphered with the remote-control keys: type 7,
//                         or 1 / 0 for the marked kinds
// The keys and the mask are the installation's settings
// (platform/decoder_keys.h); a code whose key is unset is not recognised.
#include <cstdint>

// Room of the description a check writes (when the record has one).
inline constexpr int KORDEX_SDK_CODE_DESC_SIZE = 256;

struct tpKORDEX_SDK_CODE_CHECK {
  const char* code = nullptr;  // the typed code (UTF-8; at most 99 bytes are read)
  uint32_t media_type = 0;
  uint32_t first = 0;
  uint32_t second = 0;
  char* desc = nullptr;        // KORDEX_SDK_CODE_DESC_SIZE bytes, or null
};

// 0 with the media type, the two numbers and the description written; 7 for
// a code that is none of the above (the record is left as it was, but for
// the description "INVALID" when neither remote-control key fits).
int KORDEX_SDK_MEDIA_CheckCode_OffLine(tpKORDEX_SDK_CODE_CHECK* record);
