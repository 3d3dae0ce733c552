/*
 * Checks the conversion of date texts into an RTCTime record and of the record into database text.
 * Accepted cases go both ways, so the parsed fields are compared through the formatted text.
 */
#include "zavt/rtc_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Returning a std::string copies the text before the local buffer goes away.
std::string dbText(const RTCTime& t) {
  char out[32];
  return u_RTCTime2FormatDB_cstr(t, out, sizeof out);
}

TEST(StringToRtcTime, AcceptsTheDateParserFormsAndOnlyRealDates) {
  struct Case {
    const char* text;
    int result;
    const char* db;   // the record as database text when accepted
    int weekday;
  };
  // Weekdays count from Sunday as 0: 2023-05-24 was a Wednesday, 3, and 2000-01-01 a Saturday, 6.
  const Case cases[] = {
      {"2023-05-24 13:45:00", 0, "2023-05-24 13:45:00", 3},
      {" 2024-02-29 23:59:59 ", 0, "2024-02-29 23:59:59", 4},
      {"2023-05-24", 0, "2023-05-24 00:00:00", 3},
      {"24/05/2023 13:45:07", 0, "2023-05-24 13:45:07", 3},
      {"01/01/2000", 0, "2000-01-01 00:00:00", 6},
      {"2023-02-29 10:00:00", 1, nullptr, 0},  // no such day
      {"2023-05-24 25:00:00", 1, nullptr, 0},
      {"24-05-2023", 1, nullptr, 0},
      {"", 1, nullptr, 0},
      {"ontem", 1, nullptr, 0},
  };
  for (const auto& c : cases) {
    RTCTime t{};
    t.year = 7;  // a refused text leaves the record alone
    ASSERT_EQ(u_StringToRtcTime(c.text, &t), c.result) << c.text;
    if (c.result != 0) {
      EXPECT_EQ(t.year, 7) << c.text;
      continue;
    }
    EXPECT_EQ(dbText(t), c.db) << c.text;
    EXPECT_EQ(t.weekday, c.weekday) << c.text;
  }
  EXPECT_EQ(u_StringToRtcTime(nullptr, nullptr), 1);
}

TEST(RTCTime2FormatDB, FourDigitYearAndCutToTheBuffer) {
  RTCTime first{};
  first.year = 1;
  first.month = first.day = first.hour = first.minute = first.second = 1;
  EXPECT_EQ(dbText(first), "0001-01-01 01:01:01");
  // 11 bytes hold ten characters and the closing zero, so the text is cut right after the date.
  char small[11];
  EXPECT_STREQ(u_RTCTime2FormatDB_cstr(first, small, sizeof small), "0001-01-01");
}

}  // namespace
