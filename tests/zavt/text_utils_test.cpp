#include "zavt/text_utils.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "zavt/byte_order.h"

namespace {

// Splits a copy of `text` into at most `n` fields and returns them.
std::vector<std::string> split(const std::string& text, char sep, int n, int* count) {
  std::vector<char> buf(text.begin(), text.end());
  buf.push_back('\0');
  // One guard slot past n: a split that wrote beyond n would change it.
  std::vector<char*> fields(static_cast<size_t>(n) + 1, nullptr);
  char guard = 'G';
  fields[static_cast<size_t>(n)] = &guard;
  *count = u_split_string_safed(buf.data(), sep, fields.data(), n);
  EXPECT_EQ(fields[static_cast<size_t>(n)], &guard) << "wrote past the n fields";
  std::vector<std::string> out;
  for (int i = 0; i < *count; ++i) out.emplace_back(fields[static_cast<size_t>(i)]);
  return out;
}

TEST(SplitStringSafed, CountsFieldsAndNeverMoreThanAsked) {
  struct Case {
    const char* text;
    char sep;
    int n;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"a;b;c", ';', 10, {"a", "b", "c"}},
      {"", ';', 5, {""}},
      {"a;", ';', 5, {"a", ""}},
      {";a", ';', 5, {"", "a"}},
      {"abc", ';', 1, {"abc"}},
      {"a;b;c;d", ';', 2, {"a", "b"}},          // the rest is dropped, not appended
      {"RAW;1;2;3;4", ';', 4, {"RAW", "1", "2", "3"}},
      {"x\x04y\x04z", '\x04', 50, {"x", "y", "z"}},
  };
  for (const auto& c : cases) {
    int count = 0;
    auto got = split(c.text, c.sep, c.n, &count);
    EXPECT_EQ(count, static_cast<int>(c.want.size())) << c.text;
    EXPECT_EQ(got, c.want) << c.text;
  }
}

TEST(SplitStringSafed, GroupListsOfTheMediaCommandFitNineteenFields) {
  // Nineteen groups with the trailing ';' that the group text of a medium
  // carries: the empty twentieth field is not counted.
  std::string nineteen;
  for (int g = 1; g <= 19; ++g) nineteen += std::to_string(g) + ";";
  int count = 0;
  auto fields = split(nineteen, ';', 19, &count);
  EXPECT_EQ(count, 19);
  EXPECT_EQ(fields.front(), "1");
  EXPECT_EQ(fields.back(), "19");

  // The default group text has twenty numbers: it is accepted as nineteen
  // fields, the last one reading 0.
  std::string defaults = "90;1";
  for (int i = 0; i < 18; ++i) defaults += ";0";
  fields = split(defaults, ';', 19, &count);
  EXPECT_EQ(count, 19);
  EXPECT_EQ(fields[0], "90");
  EXPECT_EQ(fields[1], "1");
  EXPECT_EQ(utils_atoi(fields[18].c_str()), 0);
}

TEST(SplitStringSafed, RefusesMissingArguments) {
  char text[] = "a;b";
  char* fields[2];
  EXPECT_EQ(u_split_string_safed(nullptr, ';', fields, 2), 0);
  EXPECT_EQ(u_split_string_safed(text, ';', nullptr, 2), 0);
  EXPECT_EQ(u_split_string_safed(text, ';', fields, 0), 0);
  EXPECT_STREQ(text, "a;b");
}

TEST(UtilsAtoi, LeadingNumberOrZero) {
  struct Case {
    const char* text;
    int want;
  };
  const Case cases[] = {
      {"42", 42},   {"  -17abc", -17}, {"+8", 8},   {"abc", 0},   {"", 0},
      {"-", 0},     {"3.9", 3},        {"0x10", 0}, {"2147483647", INT_MAX},
      {"-2147483648", INT_MIN},
  };
  for (const auto& c : cases) EXPECT_EQ(utils_atoi(c.text), c.want) << c.text;
  EXPECT_EQ(utils_atoi(nullptr), 0);
  // An unsigned 32-bit cell comes back exactly through a cast.
  EXPECT_EQ(static_cast<unsigned>(utils_atoi("4294967295")), 4294967295u);
  EXPECT_EQ(static_cast<unsigned>(utils_atoi("3000000000")), 3000000000u);
}

TEST(UtilsTrim, BothEndsInPlace) {
  char a[] = " \t abc def \r\n";
  EXPECT_EQ(utils_trim(a), a);
  EXPECT_STREQ(a, "abc def");
  char b[] = "   ";
  EXPECT_STREQ(utils_trim(b), "");
  char c[] = "x";
  EXPECT_STREQ(utils_trim(c), "x");
  EXPECT_EQ(utils_trim(nullptr), nullptr);
}

TEST(UtilsStrupr, LettersOfLatin1InUtf8KeepTheirLength) {
  struct Case {
    std::string text;
    std::string want;
  };
  const Case cases[] = {
      {"portaria 2", "PORTARIA 2"},
      {"ação çéñüþ", "AÇÃO ÇÉÑÜÞ"},
      {"x÷yÿ", "X÷Yÿ"},  // the division sign; ÿ has no capital in Latin-1
      {"\xe7" "a\xc3", "\xe7" "A\xc3"},  // Latin-1 bytes and a cut sequence stay as they are
      {"", ""},
  };
  for (const Case& c : cases) {
    std::string buf = c.text;
    EXPECT_EQ(utils_strupr(buf.data()), buf.data());
    EXPECT_EQ(buf, c.want) << c.text;
  }
  EXPECT_EQ(utils_strupr(nullptr), nullptr);
}

TEST(SplitStringRemoveQuotes, SurroundingQuotesGoInnerOnesStay) {
  struct Case {
    const char* text;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"\"11\";\"2024-01-02 03:04:05\";x", {"11", "2024-01-02 03:04:05", "x"}},
      {" \" a b \" ;c", {" a b ", "c"}},  // blanks outside the quotes leave with them
      {"\"\";;\"", {"", "", "\""}},        // an empty quoted field, an empty one, a lone quote
      {"say \"hi\";\"x", {"say \"hi\"", "\"x"}},  // quotes not around the field stay
  };
  for (const auto& c : cases) {
    std::vector<char> buf(c.text, c.text + std::strlen(c.text) + 1);
    char* fields[8];
    const int count = u_SplitStringRemoveQuotes(buf.data(), ';', fields, 8);
    std::vector<std::string> got(fields, fields + count);
    EXPECT_EQ(got, c.want) << c.text;
  }
}

TEST(CharBufferHelpers, TrimReplaceCopyClearLength) {
  char a[] = "  abc \t\n";
  char* t = u_trim2(a);
  EXPECT_STREQ(t, "abc");
  EXPECT_EQ(t, a + 2);  // points into the buffer; nothing moved
  char blanks[] = "   ";
  EXPECT_STREQ(u_trim2(blanks), "");
  EXPECT_EQ(u_trim2(nullptr), nullptr);

  char q[] = "a\"b\"c";
  EXPECT_EQ(utils_replace(q, '"', ' '), 2);
  EXPECT_STREQ(q, "a b c");
  EXPECT_EQ(utils_replace(nullptr, 'a', 'b'), 0);

  char out[6];
  std::memset(out, 'X', sizeof out);
  EXPECT_STREQ(utils_strncpy(out, "abcdefgh", sizeof out), "abcde");  // cut, terminated
  EXPECT_STREQ(utils_strncpy(out, nullptr, sizeof out), "");
  char untouched[2] = {'X', 'Y'};
  utils_strncpy(untouched, "a", 0);
  EXPECT_EQ(untouched[0], 'X');

  int values[3] = {1, 2, 3};
  utils_memclr(values, sizeof values);
  EXPECT_EQ(values[0] + values[1] + values[2], 0);
  utils_memclr(nullptr, 4);

  EXPECT_EQ(utils_strlen("ação"), 6u);  // bytes
  EXPECT_EQ(utils_strlen(nullptr), 0u);
}

TEST(ByteOrder, BigEndianNumbers) {
  const unsigned char bytes[] = {0x12, 0x34, 0x56, 0x78, 0xFF, 0xFE};
  EXPECT_EQ(make32(bytes), 0x12345678u);
  EXPECT_EQ(make32(bytes + 2), 0x5678FFFEu);
  EXPECT_EQ(make16(bytes), 0x1234);
  EXPECT_EQ(make16(bytes + 4), 0xFFFE);
}

}  // namespace
