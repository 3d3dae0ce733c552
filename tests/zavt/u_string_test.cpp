/*
 * Checks u_string and the free functions beside it, mostly on text that may be UTF-8 or Latin-1.
 * The conversions come in a strict form, which refuses what Latin-1 cannot hold, and a replacing
 * form, which puts a question mark there and counts it. The rest covers case mapping, trimming,
 * number parsing, cutting by bytes or characters, and picking values out of header-like text.
 */
#include "zavt/u_string.h"

#include <gtest/gtest.h>

namespace {

TEST(UString, Latin1RoundTrip) {
  u_string text("ação");
  std::string latin1;
  ASSERT_TRUE(Utf8ToLatin1(text, latin1));
  EXPECT_EQ(latin1, std::string("a\xE7\xE3o"));
  // These are four Latin-1 bytes; ToUtf8 makes six of them, as ç and ã take two each.
  u_string back(latin1);
  EXPECT_EQ(back.ToUtf8(), "ação");
}

TEST(UString, StrictDecodeNeverInventsBytes) {
  struct Case {
    const char* utf8;
    bool ok;
    const char* latin1;
  } cases[] = {
      {"plain", true, "plain"},
      {"\xEF\xBF\xBD", true, "?"},            // U+FFFD, the one agreed exception
      {"\xC3\x84\xC2\xA7", true, "\xC4\xA7"},  // "Ä§" typed as UTF-8
      {"\xC4\xA7", false, nullptr},            // U+0127: not Latin-1
      {"\xE2\x80\x99", false, nullptr},        // a typographic quote
      {"\xC0\xA7", false, nullptr},            // overlong form of a quote
      {"\xC3", false, nullptr},                // cut sequence
      {"\xA7", false, nullptr},                // lone continuation byte
      {"\xED\xA0\x80", false, nullptr},        // surrogate
  };
  for (const auto& c : cases) {
    u_string s(c.utf8);
    EXPECT_EQ(s.Utf8Decode(), c.ok) << c.utf8;
    // A refused decode must leave the string unchanged, so those rows compare with the input and
    // never touch their null latin1.
    EXPECT_EQ(s, c.ok ? c.latin1 : c.utf8) << c.utf8;
    if (c.ok) {
      // Cutting U+0127 to its low byte would give 0x27, a single quote; no accepted text may gain
      // one that way.
      EXPECT_EQ(s.find('\''), std::string::npos);
    }
  }
}

// The hub's form of a name: every character gets through, as itself or as
// one '?'.
TEST(UString, ReplacingDecodePutsOneQuestionMarkPerCharacter) {
  struct Case {
    const char* utf8;
    const char* latin1;
    size_t replaced;
  } cases[] = {
      {"Plain Name", "Plain Name", 0},
      {"Ana A\xC3\xA7\xC3\xA3o", "Ana A\xE7\xE3o", 0},
      {"Euro \xE2\x82\xAC Person", "Euro ? Person", 1},
      {"Z\xC3\xA9 Emoji \xF0\x9F\x98\x80", "Z\xE9 Emoji ?", 1},
      {"\xC5\x81ukasz", "?ukasz", 1},
      {"a\xEF\xBF\xBD" "b", "a?b", 1},  // U+FFFD, as everywhere
      {"x\xFF\xC3y", "x??y", 2},        // bytes that are no character
      {"", "", 0},
  };
  for (const auto& c : cases) {
    // Starts with old content to show that the output is overwritten, not appended to, even by the
    // empty text.
    std::string latin1 = "old";
    EXPECT_EQ(Utf8ToLatin1Replacing(c.utf8, latin1), c.replaced) << c.utf8;
    EXPECT_EQ(latin1, c.latin1) << c.utf8;
  }
}

TEST(UString, AsUtf8KeepsUtf8AndReadsAnythingElseAsLatin1) {
  EXPECT_EQ(AsUtf8("vantor\xC3\xA7\xC3\xA3"), "vantor\xC3\xA7\xC3\xA3") << "never twice";
  EXPECT_EQ(AsUtf8("vantor\xE7\xE3"), "vantor\xC3\xA7\xC3\xA3");
  EXPECT_EQ(AsUtf8("plain"), "plain");
}

// Capitals of every alphabet, by Unicode's simple case mapping, whatever the
// process's locale; a Latin-1 character keeps to Latin-1, and bytes that
// are not UTF-8 stay as they are.
TEST(UString, UpperCaseOfEveryAlphabet) {
  // ÿ and µ stay because their capitals, U+0178 and U+039C, lie outside Latin-1; ß has no
  // single-character capital in the simple mapping. In the last row the stray 0xE9 stays while the
  // ASCII letters around it still change.
  const struct {
    const char* text;
    const char* upper;
  } cases[] = {
      {"ação Ç", "AÇÃO Ç"},
      {"łukasz żółć", "ŁUKASZ ŻÓŁĆ"},
      {"Ωmega ωmega ς", "ΩMEGA ΩMEGA Σ"},
      {"straße ẞ", "STRAßE ẞ"},
      {"ǆ ı", "Ǆ I"},
      {"ÿ µ", "ÿ µ"},
      {"caf\xE9 ok", "CAF\xE9 OK"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(u_string(c.text).toupper(), std::string(c.upper)) << c.text;
}

TEST(UString, TextHelpers) {
  u_string s;
  // The 7 returned is the length of id-0007, not the argument.
  EXPECT_EQ(s.printf("%s-%04d", "id", 7), 7);
  EXPECT_EQ(s, "id-0007");
  s.appendf("/%c", 'x');
  EXPECT_EQ(s, "id-0007/x");

  EXPECT_EQ(u_string("  a  b \t").trim(), "a  b");
  EXPECT_EQ(u_string("  a  b \t c ").trim_entire(), "a b c");
  EXPECT_EQ(u_string("ação Ç").toupper(), "AÇÃO Ç");
  EXPECT_EQ(u_string("AÇÃO").tolower(), "ação");
  EXPECT_TRUE(u_string("Cartão Azul").ContainsIgnoreCase("CARTÃO"));
  EXPECT_TRUE(u_string("Ação").CompareIgnoreUtf8("ACAO"));
  EXPECT_FALSE(u_string("Ação").CompareIgnoreCase("ACAO"));

  EXPECT_EQ(u_string(" 42x").ToInt(), 42);
  EXPECT_EQ(u_string("abc").ToInt(), 0);
  EXPECT_EQ(u_string("").ToInt(), 0);
  // Beyond the int range the number saturates instead of wrapping round.
  EXPECT_EQ(u_string("2147483647").ToInt(), 2147483647);
  EXPECT_EQ(u_string("2147483648").ToInt(), 2147483647);
  // This is 2^32 + 1, which would come out as 1 if it wrapped.
  EXPECT_EQ(u_string("4294967297").ToInt(), 2147483647);
  EXPECT_EQ(u_string("99999999999999999999999").ToInt(), 2147483647);
  EXPECT_EQ(u_string("-2147483648").ToInt(), -2147483647 - 1);
  EXPECT_EQ(u_string("-4294967297").ToInt(), -2147483647 - 1);

  u_string r("a'b'c");
  EXPECT_EQ(r.replace("'", " "), 2);
  EXPECT_EQ(r, "a b c");

  // The limit counts bytes: ç fills the second and third, so a limit of 2 falls inside it and the
  // whole character goes.
  EXPECT_EQ(u_string("ação").truncate(2), "a");  // never half of "ç"
  EXPECT_EQ(u_string("ação").charCount(), 4u);
  EXPECT_EQ(u_string("ação").truncateChars(3), "açã");  // three characters, five bytes
  EXPECT_EQ(u_string("ab").truncateChars(5), "ab");
  EXPECT_EQ(u_string("€uro").truncateChars(1), "€");
  EXPECT_EQ(u_string(" a\tb\x01").leaveOnlyPrintedChars(), "ab");
  // Only the space counts as a blank here; the tab is dropped along with 0x01 and 0x7F.
  EXPECT_EQ(u_string(" ana\tde\x01 lim\x7F\u00E3 ").leaveOnlyPrintedCharsAndBlanks(),
            " anade lim\u00E3 ");

  u_string kv("clienteid=3; filename = x.csv ;n=1");
  EXPECT_EQ(kv.getValue("filename"), "x.csv");
  EXPECT_EQ(kv.getValue("none"), "");
  EXPECT_EQ(u_string("key=value=2").GetValueAfterEqual(), "value=2");
  EXPECT_EQ(u_string("10.0.0.1:443").GetValueBeforeTwoPoints(), "10.0.0.1");
  EXPECT_EQ(u_string("Content-Type:  a:b ").GetValueAfterTwoPoints(), "a:b");
  EXPECT_EQ(u_string("no colon").GetValueAfterTwoPoints(), "");
  u_string disposition(" form-data; name=\"file\"; filename=\"Foto 1.JPG\"");
  // The flag strips a surrounding pair of quotes; the lone quote further down is no pair and
  // stays.
  EXPECT_EQ(disposition.getValue("filename", true), "Foto 1.JPG");
  EXPECT_EQ(disposition.getValue("filename", false), "\"Foto 1.JPG\"");
  EXPECT_EQ(u_string("filename=x.csv").getValue("filename", true), "x.csv");
  EXPECT_EQ(u_string("filename=\"").getValue("filename", true), "\"");
  EXPECT_TRUE(u_string("ação").is_utf8());
  EXPECT_FALSE(u_string("a\xE7").is_utf8());
}

}  // namespace

namespace {

TEST(UString, RepairUtf8ReplacesOnlyBadBytes) {
  EXPECT_EQ(RepairUtf8("ação"), "ação");
  // 0xE7 would open a three-byte sequence, but o cannot continue it, so only 0xE7 is replaced and
  // the o is kept.
  EXPECT_EQ(RepairUtf8("a\xE7o"), "a\xEF\xBF\xBDo");
  EXPECT_EQ(RepairUtf8("\xC3"), "\xEF\xBF\xBD");
  EXPECT_EQ(RepairUtf8(""), "");
}

}  // namespace
