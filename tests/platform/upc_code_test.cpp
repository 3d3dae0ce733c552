/*
 * Checks twelve-digit codes in both directions: a first digit, a ten-digit number and a check
 * digit. u_UPC_Check also deciphers the number with the Skip32 key held in the settings. The
 * fixture stores that key before each test and clears the settings afterwards.
 */
#include "platform/upc_code.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "zavt/settings.h"
#include "zavt/skip32.h"

namespace {

using vantor::Settings;

// Must stay equal, byte for byte, to the hex text stored by SetUp.
constexpr uint8_t kUpcKey[kSkip32KeyBytes] = {0x00, 0x99, 0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11};

class Upc : public ::testing::Test {
 protected:
  void SetUp() override {
    Settings::instance().clear();
    Settings::instance().set("midia_barcode_key", "00998877665544332211");
  }
  void TearDown() override { Settings::instance().clear(); }
};

TEST_F(Upc, CheckReadsTheNumberOfAWellFormedCode) {
  uint32_t expected = 3600029145u;  // the ten digits after the first
  CRYPTO_Skip32_Decrypt(kUpcKey, &expected);
  struct Case {
    const char* text;
    int answer;
  };
  // For 03600029145 the digits in odd places add up to 14 and the others to 16. 3 * 14 + 16 is 58,
  // and 2 more make a multiple of ten, hence the final 2.
  const Case cases[] = {
      {"036000291452", 0},
      {"  036000291452\t", 0},  // trimmed
      {"036000291453", 1},      // wrong check digit
      {"036000291450", 1},
      {"03600029145", 1},       // eleven digits
      {"0360002914520", 1},     // thirteen
      {"03600029145a", 1},
      {"", 1},
  };
  for (const Case& c : cases) {
    // The 7 is a marker: a refused code must leave the result untouched.
    uint32_t result = 7;
    EXPECT_EQ(u_UPC_Check(c.text, &result), c.answer) << c.text;
    EXPECT_EQ(result, c.answer == 0 ? expected : 7u) << c.text;
  }
  EXPECT_EQ(u_UPC_Check(nullptr, nullptr), 1);
  // Without the key nothing is read.
  Settings::instance().clear();
  EXPECT_EQ(u_UPC_Check("036000291452", nullptr), 1);
}

TEST_F(Upc, MakeWritesACodeThatChecksBack) {
  // Twelve digits and the closing zero.
  char text[13];
  ASSERT_EQ(u_UPC_Make('0', 3600029145u, text), 0);
  EXPECT_STREQ(text, "036000291452");
  ASSERT_EQ(u_UPC_Make('1', 42, text), 0);
  // 42 is padded to ten digits; the check digit is left out of the comparison.
  EXPECT_EQ(std::string(text).substr(0, 11), "10000000042");

  // A number enciphered with the key comes back from the check.
  uint32_t number = 123456;
  // u_UPC_Make writes the number as given, so the caller enciphers it first.
  CRYPTO_Skip32_Encrypt(kUpcKey, &number);
  ASSERT_EQ(u_UPC_Make('0', number, text), 0);
  uint32_t back = 0;
  ASSERT_EQ(u_UPC_Check(text, &back), 0);
  EXPECT_EQ(back, 123456u);

  EXPECT_EQ(u_UPC_Make('\0', 42, text), 1);
  EXPECT_EQ(u_UPC_Make('0', 42, nullptr), 1);
}

}  // namespace
