/*
 * Checks u_string's cipher, which works in place: EnCrypt replaces the text, and DeCrypt restores
 * it or returns false and leaves it empty. The key is read through the shared Settings instance,
 * so the fixture clears that before and after each test to keep one test's key out of the next.
 */
#include <gtest/gtest.h>

#include <string>

#include "zavt/settings.h"
#include "zavt/u_string.h"

namespace {

class TextCipherTest : public ::testing::Test {
 protected:
  void SetUp() override { vantor::Settings::instance().clear(); }
  void TearDown() override { vantor::Settings::instance().clear(); }
};

TEST_F(TextCipherTest, DeCryptGivesBackWhatEnCryptHid) {
  const std::string texts[] = {"", "{\"login\":\"ana\"}", "ação — 日本 \x01 end",
                               std::string(100000, 'x')};
  for (const auto& text : texts) {
    u_string t(text);
    t.EnCrypt();
    EXPECT_NE(t, text);
    EXPECT_TRUE(t.find_first_of("\r\n\"") == std::string::npos) << "must travel in a header";
    EXPECT_TRUE(t.DeCrypt());
    EXPECT_EQ(t, text);
  }
}

TEST_F(TextCipherTest, SameTextEnciphersDifferentlyEachTime) {
  u_string a("{\"login\":\"ana\"}"), b(a);
  a.EnCrypt();
  b.EnCrypt();
  EXPECT_NE(a, b);
}

TEST_F(TextCipherTest, ForeignOrAlteredTextsDecipherToNothing) {
  u_string good("{\"login\":\"ana\"}");
  good.EnCrypt();
  u_string altered(good);
  // Picks whichever of A and B is not there already, so the text surely differs while its length
  // stays the same.
  altered[20] = altered[20] == 'A' ? 'B' : 'A';
  u_string cut(good.substr(0, good.size() - 4));

  // A clear JSON login must not pass for a deciphered one.
  for (u_string t : {altered, cut, u_string("{\"login\":\"ana\"}"), u_string(""),
                     u_string("AAAA"), u_string("not base64 at all!")}) {
    EXPECT_FALSE(t.DeCrypt()) << t;
    EXPECT_TRUE(t.empty());
  }
}

TEST_F(TextCipherTest, TheKeyIsASetting) {
  u_string t("segredo");
  t.EnCrypt();
  vantor::Settings::instance().set("cipher_key", "another installation");
  // A failed DeCrypt empties its string, so the wrong key is tried on a copy and t survives for
  // the right one.
  u_string other(t);
  EXPECT_FALSE(other.DeCrypt());
  vantor::Settings::instance().clear();
  EXPECT_TRUE(t.DeCrypt());
  EXPECT_EQ(t, "segredo");
  EXPECT_TRUE(vantor::Settings::isSecret("cipher_key"));
  EXPECT_TRUE(vantor::Settings::isSecret("temporary_key_login"));
}

}  // namespace
