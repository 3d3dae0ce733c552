/*
 * Checks how sDateTime parses, prints, shifts and compares times. Set_FromString answers 0 or 1,
 * and a refused text leaves an invalid object that prints as all zeros. The test that depends on
 * the current time holds it still with a ManualClock, which must exist before DateTime_Now is
 * called.
 */
#include "zavt/date_time.h"

#include <gtest/gtest.h>

#include <ctime>

#include "support/manual_clock.h"

namespace {

TEST(DateTime, ParsesTheTextsOfTheStorageRoads) {
  struct Case {
    const char* text;
    const char* db;  // null: refused
  };
  // Slashed dates put the day first, so 05/01/2024 is 5 January. Missing time parts become zero, a
  // fraction of a second is dropped and outer blanks are ignored, but fields need their full
  // digits and no other text may follow.
  const Case cases[] = {
      {"2024-01-05 08:07:06", "2024-01-05 08:07:06"},
      {"2024-01-05T08:07:06", "2024-01-05 08:07:06"},
      {"2024-01-05 08:07:06.123456", "2024-01-05 08:07:06"},
      {"  2024-01-05 08:07  ", "2024-01-05 08:07:00"},
      {"2024-01-05", "2024-01-05 00:00:00"},
      {"05/01/2024 08:07:06", "2024-01-05 08:07:06"},
      {"29/02/2024", "2024-02-29 00:00:00"},
      {"2023-02-29 00:00:00", nullptr},  // not a leap year
      {"2024-04-31 00:00:00", nullptr},
      {"2024-13-01 00:00:00", nullptr},
      {"2024-01-05 24:00:00", nullptr},
      {"2024-01-05 08:60:00", nullptr},
      {"2024-01-05 08:07:06 junk", nullptr},
      {"0000-00-00 00:00:00", nullptr},
      {"2024-1-5 8:7:6", nullptr},
      {"", nullptr},
      {"hoje", nullptr},
  };
  for (const auto& c : cases) {
    ZAVT::sDateTime dt;
    int r = dt.Set_FromString(c.text);
    if (c.db == nullptr) {
      EXPECT_EQ(r, 1) << c.text;
      EXPECT_FALSE(dt.isValid()) << c.text;
      EXPECT_EQ(dt.GetDateTimeDBFormat(), "0000-00-00 00:00:00") << c.text;
    } else {
      EXPECT_EQ(r, 0) << c.text;
      EXPECT_TRUE(dt.isValid()) << c.text;
      EXPECT_EQ(dt.GetDateTimeDBFormat(), c.db) << c.text;
    }
  }
  ZAVT::sDateTime dt;
  EXPECT_EQ(dt.Set_FromString(nullptr), 1);
  ASSERT_EQ(dt.Set_FromString("2024-01-05 08:07:06"), 0);
  EXPECT_EQ(dt.GetDateString(), "2024-01-05");
  // The date as decimal digits: 2024 * 10000 + 1 * 100 + 5.
  EXPECT_EQ(dt.GetDateAsInt(), 20240105);
  EXPECT_EQ(dt.GetDateTimeString(), "2024-01-05 08:07:06");
}

TEST(DateTime, AddMinutesCrossesDaysMonthsAndYears) {
  struct Case {
    const char* from;
    int minutes;
    const char* to;
  };
  // The last row goes back 365 days across 29 February 2024, so it lands on 11 June, not 10 June.
  // Seconds are untouched: 23:58:30 plus 5 minutes is 00:03:30.
  const Case cases[] = {
      {"2024-12-31 23:58:30", 5, "2025-01-01 00:03:30"},
      {"2024-03-01 00:02:00", -5, "2024-02-29 23:57:00"},
      {"2024-06-10 12:00:00", 0, "2024-06-10 12:00:00"},
      {"2024-06-10 12:00:00", -60 * 24 * 365, "2023-06-11 12:00:00"},
  };
  for (const auto& c : cases) {
    ZAVT::sDateTime dt;
    ASSERT_EQ(dt.Set_FromString(c.from), 0) << c.from;
    dt.AddMinutes(c.minutes);
    EXPECT_TRUE(dt.isValid()) << c.from;
    EXPECT_EQ(dt.GetDateTimeDBFormat(), c.to) << c.from << " " << c.minutes;
  }
  ZAVT::sDateTime unset;
  unset.AddMinutes(5);
  EXPECT_FALSE(unset.isValid());
  EXPECT_EQ(unset.GetDateTimeDBFormat(), "0000-00-00 00:00:00");
}

TEST(DateTime, DifferenceFromTheMachineClockIsSigned) {
  // The manual clock holds the machine's time still while the test reads it.
  const std::time_t t0 = 1700000000;
  vantor::test::ManualClock clock(t0);
  ZAVT::sDateTime ahead, behind, now = ZAVT::DateTime_Now();
  ASSERT_TRUE(now.isValid());
  EXPECT_EQ(now.ToTimeT(), t0);
  ahead.SetFromTimeT(t0 + 16);
  behind.SetFromTimeT(t0 - 15);
  EXPECT_EQ(ahead.DiffInSeconds_FromNow(), 16);
  EXPECT_EQ(behind.DiffInSeconds_FromNow(), -15);
  EXPECT_EQ(now.DiffInSeconds_FromNow(), 0);
  clock.advanceMs(2500);
  // After 2500 ms the clock reads t0 + 2 in whole seconds: 16 - 2 = 14, and now, fixed at t0,
  // gives -2.
  EXPECT_EQ(ahead.DiffInSeconds_FromNow(), 14);
  EXPECT_EQ(now.DiffInSeconds_FromNow(), -2);
  // An unset time also gives 0, the same as one equal to the present; isValid tells them apart.
  EXPECT_EQ(ZAVT::sDateTime().DiffInSeconds_FromNow(), 0);
  EXPECT_EQ(ZAVT::sDateTime().GetDateAsInt(), 0);

  // Now in database form round-trips through the parser.
  ZAVT::sDateTime parsed;
  ASSERT_EQ(parsed.Set_FromString(now.GetDateTimeDBFormat().c_str()), 0);
  EXPECT_EQ(parsed.ToTimeT(), now.ToTimeT());

  // The time stamp: the same local time, to the millisecond.
  EXPECT_EQ(ZAVT::sDateTime::TimeStampString(),
            ZAVT::DateTime_Now().GetDateTimeDBFormat() + ".500");
  // 2501 ms since t0 stays in the same second, so only the millisecond part changes.
  clock.advanceMs(1);
  EXPECT_EQ(ZAVT::sDateTime::TimeStampString(),
            ZAVT::DateTime_Now().GetDateTimeDBFormat() + ".501");
}

}  // namespace
