// Typed codes checked without a hub.
#include "hub-sdk/kordex_offline_code.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "zavt/settings.h"
#include "zavt/skip32.h"

namespace {

using vantor::Settings;

// Builds typed codes with the same cipher and keys the checker is given through the settings, then
// compares its result, media type, number and description. The fixture installs the keys before a
// test and clears the settings after it; check() runs one code against a pre-filled record, so a
// refusal can be seen to leave the fields alone. Codes that must decipher are made by encrypting a
// known plain value, and where a cipher needs a special shape the test searches for one.
const uint8_t kBarcodeKey[10] = {0x00, 0x99, 0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11};
const uint8_t kRemoteKey1[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
const uint8_t kRemoteKey2[10] = {10, 9, 8, 7, 6, 5, 4, 3, 2, 1};
constexpr uint32_t kMask = 0xA5A5A5A5u;

// The cipher works in place, so the by-value parameter serves as the buffer and the caller's
// number stays as it was.
uint32_t encrypt(const uint8_t* key, uint32_t value) {
  CRYPTO_Skip32_Encrypt(key, &value);
  return value;
}

uint32_t decrypt(const uint8_t* key, uint32_t value) {
  CRYPTO_Skip32_Decrypt(key, &value);
  return value;
}

// The remote-control form of a 32-bit value and a middle part.
std::string remoteForm(uint32_t value, uint32_t middle, char separator = '.') {
  char text[32];
  std::snprintf(text, sizeof text, "%05u%c%03u%c%05u", value >> 16, separator, middle, separator,
                value & 0xFFFF);
  return text;
}

// Weights 3 and 1 alternate from the left, starting with 3. For "31234567890" that is 3 * 23 + 25
// = 94, so the digit is 6. The outer % 10 turns a 10 into 0 when the sum is already a multiple of
// ten. The argument must hold at least eleven digits.
std::string withCheckDigit(const std::string& eleven) {
  int sum = 0;
  for (size_t i = 0; i < 11; ++i) sum += (eleven[i] - '0') * (i % 2 == 0 ? 3 : 1);
  return eleven + static_cast<char>('0' + (10 - sum % 10) % 10);
}

class OfflineCode : public ::testing::Test {
 protected:
  void SetUp() override {
    // These texts are the hex form of the key arrays and the mask above. Change both together, or
    // what the tests encrypt no longer deciphers in the checker.
    Settings::instance().set("midia_barcode_key", "00998877665544332211");
    Settings::instance().set("remote_code_key_1", "0102030405060708090a");
    Settings::instance().set("remote_code_key_2", "0a090807060504030201");
    Settings::instance().set("remote_code_mask_key", "a5a5a5a5");
  }
  void TearDown() override { Settings::instance().clear(); }

  struct Outcome {
    int result;
    uint32_t type, first, second;
    std::string desc;
  };
  Outcome check(const std::string& code) {
    // The 99s and "untouched" are markers: finding them afterwards means the checker did not write
    // that field.
    char desc[KORDEX_SDK_CODE_DESC_SIZE] = "untouched";
    tpKORDEX_SDK_CODE_CHECK r;
    r.code = code.c_str();
    r.media_type = 99;
    r.first = 99;
    r.second = 99;
    r.desc = desc;
    const int result = KORDEX_SDK_MEDIA_CheckCode_OffLine(&r);
    return {result, r.media_type, r.first, r.second, desc};
  }
};

TEST_F(OfflineCode, CodesByTheirLength) {
  struct Case {
    std::string code;
    int result;
    uint32_t type, first;
    std::string desc;
  };
  // The number before the separator fills the bits above the lower 16: 255 * 65536 + 65535 =
  // 16777215. 4294967296 is one more than 32 bits can hold. The plate is accepted with blanks
  // around it and comes back in capitals.
  const Case cases[] = {
      {"255.65535", 0, 4, 16777215, "W26:255.65535"},
      {"012,00345", 0, 4, 12 * 65536 + 345, "W26:012,00345"},
      {"256.00001", 7, 99, 99, "untouched"},
      {"255.65536", 7, 99, 99, "untouched"},
      {"25a.00001", 7, 99, 99, "untouched"},
      {"2550.0001", 7, 99, 99, "untouched"},
      {"0012345678", 0, 4, 12345678, "10d:0012345678"},
      {"4294967296", 7, 99, 99, "untouched"},
      {"  abc1d23 ", 0, 17, 0, "PLACA: ABC1D23"},
      {"AB-1234", 7, 99, 99, "untouched"},
      {"1234567890123", 7, 99, 99, "untouched"},
      {"", 7, 99, 99, "untouched"},
  };
  for (const Case& c : cases) {
    const Outcome o = check(c.code);
    EXPECT_EQ(o.result, c.result) << c.code;
    EXPECT_EQ(o.type, c.type) << c.code;
    // The plate row has no expected number; its 0 is a filler and is not compared.
    if (c.code != "  abc1d23 ") {
      EXPECT_EQ(o.first, c.first) << c.code;
    }
    EXPECT_EQ(o.desc, c.desc) << c.code;
  }
}

TEST_F(OfflineCode, BarCodesAreDecipheredWithTheInstallationsKey) {
  // A value whose cipher is a ten-digit number starting with 1: bar-code type 01.
  uint32_t value = 1;
  // About a quarter of all 32-bit values lie in the wanted range, so the search normally ends
  // after a few tries.
  uint32_t cipher = encrypt(kBarcodeKey, value);
  while (cipher < 1000000000u || cipher > 1999999999u) cipher = encrypt(kBarcodeKey, ++value);
  const std::string code = withCheckDigit("0" + std::to_string(cipher).substr(0, 10));
  ASSERT_EQ(code.size(), 12u);
  Outcome o = check(code);
  EXPECT_EQ(o.result, 0);
  EXPECT_EQ(o.type, 11u);
  EXPECT_EQ(o.first, value);
  EXPECT_EQ(o.desc, "BARCODE: " + code);

  // A wrong check digit is refused before any deciphering; so is a type
  // other than 0 to 2, and a code whose key is unset.
  std::string wrong = code;
  wrong[11] = static_cast<char>('0' + (code[11] - '0' + 1) % 10);
  EXPECT_EQ(check(wrong).result, 7);
  // The check digit is right here, so the refusal comes from the leading 3.
  EXPECT_EQ(check(withCheckDigit("31234567890")).result, 7);
  Settings::instance().set("midia_barcode_key", "");
  EXPECT_EQ(check(code).result, 7);
}

TEST_F(OfflineCode, UnmarkedRemoteCodesTryBothKeys) {
  // Under the first key: the value deciphers to one whose low byte is the
  // middle part.
  const uint32_t plain1 = 0x0BADC0DEu;
  const std::string code1 = remoteForm(encrypt(kRemoteKey1, plain1), plain1 & 0xFF);
  Outcome o = check(code1);
  EXPECT_EQ(o.result, 0);
  EXPECT_EQ(o.type, 7u);
  EXPECT_EQ(o.first, plain1);
  EXPECT_EQ(o.desc, code1);

  // The second byte may match too; and the 14-character form with a
  // leading zero.
  const uint32_t plain2 = 0x00C0DE00u | 0x11;
  // The plain value is 0x00C0DE11, so the middle is its second byte, 0xDE or 222, while the low
  // byte 0x11 does not match.
  const uint32_t cipher2 = encrypt(kRemoteKey2, plain2);
  const uint32_t middle2 = (plain2 >> 8) & 0xFF;
  const uint32_t underKey1 = decrypt(kRemoteKey1, cipher2);
  // Guards the test itself: if the first key happened to fit as well, the checker could accept the
  // code without reaching the second key.
  ASSERT_NE(underKey1 & 0xFF, middle2);
  ASSERT_NE((underKey1 >> 8) & 0xFF, middle2);
  std::string code2 = remoteForm(cipher2, middle2);
  // Drops the separators at positions 5 and 9, giving 1 + 5 + 3 + 5 = 14 characters. The
  // description still comes back in the dotted form.
  const std::string compact = "0" + code2.substr(0, 5) + code2.substr(6, 3) + code2.substr(10, 5);
  o = check(compact);
  EXPECT_EQ(o.result, 0);
  EXPECT_EQ(o.first, plain2);
  EXPECT_EQ(o.desc, code2);

  // Neither key fits: "INVALID".
  const uint32_t middle = 0xFF;
  auto fits = [&](uint32_t v) { return (v & 0xFF) == middle || ((v >> 8) & 0xFF) == middle; };
  uint32_t cipher = 1;
  while (fits(decrypt(kRemoteKey1, cipher)) || fits(decrypt(kRemoteKey2, cipher))) ++cipher;
  o = check(remoteForm(cipher, middle));
  EXPECT_EQ(o.result, 7);
  // Unlike the refusals by length, this one writes the description, yet the media type keeps its
  // marker.
  EXPECT_EQ(o.desc, "INVALID");
  EXPECT_EQ(o.type, 99u);
  // A part out of range, or a separator missing.
  EXPECT_EQ(check("65536.001.00001").result, 7);
  EXPECT_EQ(check("00001.256.00001").result, 7);
  EXPECT_EQ(check("00001-001-00001").result, 7);
}

TEST_F(OfflineCode, MarkedRemoteCodesUseTheFirstKeyAndTheMask) {
  const uint32_t plain = 0x00ABCD42u;
  const std::string form = remoteForm(encrypt(kRemoteKey1, plain), 0x42);
  struct Case {
    std::string code;
    uint32_t type;
    std::string desc;
  };
  const std::string digits = form.substr(0, 5) + form.substr(6, 3) + form.substr(10, 5);
  const Case cases[] = {
      {"1" + form.substr(0, 5) + "x" + form.substr(6, 3) + "x" + form.substr(10, 5), 1, "1" + form},
      {"2" + form.substr(0, 5) + "," + form.substr(6, 3) + "," + form.substr(10, 5), 0, "2" + form},
      {"1" + digits, 1, "1" + form},
  };
  for (const Case& c : cases) {
    const Outcome o = check(c.code);
    EXPECT_EQ(o.result, 0) << c.code;
    EXPECT_EQ(o.type, c.type) << c.code;
    // The number is returned masked: 0x00ABCD42 ^ 0xA5A5A5A5 = 0xA50E68E7. The description keeps
    // the leading mark and shows dots whichever separator was typed.
    EXPECT_EQ(o.first, plain ^ kMask) << c.code;
    EXPECT_EQ(o.desc, c.desc) << c.code;
  }
  // The low byte must be the middle part; another first character is no code.
  EXPECT_EQ(check(remoteForm(encrypt(kRemoteKey1, plain), 0x43).insert(0, "1")).result, 7);
  EXPECT_EQ(check("3" + form).result, 7);
  EXPECT_EQ(check("9" + digits).result, 7);
}

}  // namespace
