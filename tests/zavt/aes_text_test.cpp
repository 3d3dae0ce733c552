/*
 * Checks that AES_String_Encrypt and AES_String_Decrypt undo each other, and that text which is
 * altered, malformed or under another key yields no output. The coded form is Base64, so the
 * second test decodes it, flips a bit and encodes it again before decrypting. Decryption answers 0
 * on success, 1 for input it cannot take and 2 for well-formed text that fails under the key.
 */
#include "zavt/aes_text.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "zavt/base64.h"

namespace {

const unsigned char kKey[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

TEST(AesText, DecryptsWhatWasEncrypted) {
  for (const std::string& clear : {std::string("host=10.0.0.5;dbname=vantor;5432"), std::string(),
                                  std::string(1000, 'x')}) {
    std::string coded;
    ASSERT_TRUE(AES_String_Encrypt(clear, kKey, &coded));
    char* out = nullptr;
    ASSERT_EQ(AES_String_Decrypt(coded.c_str(), kKey, &out), 0);
    // Reading out through std::string needs a NUL-terminated buffer; empty text too must give a
    // buffer, not null.
    EXPECT_EQ(std::string(out), clear);
    std::free(out);
  }
  // A fresh nonce each time: the same text never enciphers the same way.
  std::string a, b;
  ASSERT_TRUE(AES_String_Encrypt("same", kKey, &a));
  ASSERT_TRUE(AES_String_Encrypt("same", kKey, &b));
  EXPECT_NE(a, b);
}

TEST(AesText, RefusesAlteredTextOtherKeysAndGarbage) {
  std::string coded;
  ASSERT_TRUE(AES_String_Encrypt("host=10.0.0.5;dbname=vantor;5432", kKey, &coded));

  size_t n = 0;
  unsigned char* raw = crypto::Base64Decode(coded, &n);
  ASSERT_NE(raw, nullptr);
  raw[14] ^= 0x01;  // one bit of the cipher text
  std::string altered = crypto::Base64Encode(raw, n);
  std::free(raw);

  unsigned char otherKey[16];
  std::copy(std::begin(kKey), std::end(kKey), otherKey);
  otherKey[0] ^= 0x80;

  // A non-null start means the first null check passes only if the failing call itself cleared the
  // pointer.
  char* out = reinterpret_cast<char*>(1);
  EXPECT_EQ(AES_String_Decrypt(altered.c_str(), kKey, &out), 2);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(AES_String_Decrypt(coded.c_str(), otherKey, &out), 2);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(AES_String_Decrypt("not base64!", kKey, &out), 1);
  EXPECT_EQ(AES_String_Decrypt("Zm9v", kKey, &out), 1);  // too short to hold nonce and tag
  EXPECT_EQ(AES_String_Decrypt(nullptr, kKey, &out), 1);
  EXPECT_EQ(AES_String_Decrypt(coded.c_str(), nullptr, &out), 1);
  EXPECT_EQ(AES_String_Decrypt(coded.c_str(), kKey, nullptr), 1);
  EXPECT_EQ(out, nullptr);
}

}  // namespace
