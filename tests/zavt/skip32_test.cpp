/*
 * Checks a cipher that rewrites one 32-bit word in place, first on fixed pairs and then on 20000
 * pseudo-random words. Since each call overwrites its argument, decrypting right after encrypting
 * must bring the plain value back.
 */
#include "zavt/skip32.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>

namespace {

constexpr uint8_t kReferenceKey[kSkip32KeyBytes] = {0x00, 0x99, 0x88, 0x77, 0x66,
                                                    0x55, 0x44, 0x33, 0x22, 0x11};
constexpr uint8_t kZeroKey[kSkip32KeyBytes] = {};
constexpr uint8_t kOnesKey[kSkip32KeyBytes] = {0xff, 0xff, 0xff, 0xff, 0xff,
                                               0xff, 0xff, 0xff, 0xff, 0xff};

// The first row is the test value of the cipher's published reference code;
// the others were checked against an independent implementation.
TEST(Skip32, KnownValuesBothWays) {
  struct Vector {
    const uint8_t* key;
    uint32_t plain;
    uint32_t cipher;
  };
  const Vector vectors[] = {
      {kReferenceKey, 0x33221100u, 0x819d5f1fu},
      {kZeroKey, 0u, 0xb8e4fea5u},
      {kZeroKey, 0xffffffffu, 0x8706964cu},
      {kOnesKey, 123456789u, 0x9d463ef0u},
  };
  for (const Vector& v : vectors) {
    uint32_t value = v.plain;
    CRYPTO_Skip32_Encrypt(v.key, &value);
    EXPECT_EQ(value, v.cipher) << std::hex << v.plain;
    CRYPTO_Skip32_Decrypt(v.key, &value);
    EXPECT_EQ(value, v.plain) << std::hex << v.cipher;
  }
}

TEST(Skip32, DecryptionInvertsEncryptionAndTheKeyMatters) {
  // The fixed seed gives the same words on every run, so a failure can be repeated.
  std::mt19937 random(61);
  int same = 0;
  for (int i = 0; i < 20000; ++i) {
    const uint32_t plain = random();
    uint32_t a = plain, b = plain;
    CRYPTO_Skip32_Encrypt(kReferenceKey, &a);
    CRYPTO_Skip32_Encrypt(kZeroKey, &b);
    if (a == b) ++same;
    CRYPTO_Skip32_Decrypt(kReferenceKey, &a);
    ASSERT_EQ(a, plain);
  }
  // Two keys may map a word to the same result by chance, about once in 2^32 words, so one match
  // is tolerated.
  EXPECT_LE(same, 1);
  uint32_t untouched = 42;
  // A null key must leave the word at 42, and a null word must not be dereferenced.
  CRYPTO_Skip32_Decrypt(nullptr, &untouched);
  CRYPTO_Skip32_Decrypt(kReferenceKey, nullptr);
  EXPECT_EQ(untouched, 42u);
}

}  // namespace
