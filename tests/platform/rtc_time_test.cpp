/*
 * Checks the conversion between instants and calendar records in both directions, reading the
 * clock from several threads at once, and what setting the time prints and changes. The
 * conversions depend on the process-wide TZ variable, so the fixture saves it, sets a fixed zone
 * before each test and puts the old state back afterwards, unset included. Expected values are
 * written out by hand and compared field by field.
 */
#include "platform/rtc_time.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <thread>
#include <vector>

#include "zavt/switches.h"

namespace {

// Sets the process's time zone for one test and restores it after.
class RtcTime : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tz = getenv("TZ");
    hadTz_ = tz != nullptr;
    // Copied into a string, because the setenv in useZone may invalidate the pointer getenv
    // returned.
    if (hadTz_) oldTz_ = tz;
    // POSIX zone strings count hours west of UTC as positive, so the 3 puts local time three hours
    // behind UTC.
    useZone("<-03>3");  // the installations' zone, without daylight time
  }
  void TearDown() override {
    if (hadTz_)
      setenv("TZ", oldTz_.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }
  static void useZone(const char* tz) {
    setenv("TZ", tz, 1);
    tzset();
  }

 private:
  bool hadTz_ = false;
  std::string oldTz_;
};

struct Expected {
  int second, minute, hour, day, month, weekday, year;
  uint32_t subSecond;
};

void expectFields(const RTCTime& t, const Expected& e) {
  EXPECT_EQ(t.second, e.second);
  EXPECT_EQ(t.minute, e.minute);
  EXPECT_EQ(t.hour, e.hour);
  EXPECT_EQ(t.day, e.day);
  EXPECT_EQ(t.month, e.month);
  EXPECT_EQ(t.weekday, e.weekday);
  EXPECT_EQ(t.year, e.year);
  EXPECT_EQ(t.subSecond, e.subSecond);
}

constexpr time_t kLastSecondOf2023 = 1704077999;  // 2023-12-31 23:59:59 at -03
constexpr time_t kLeapDayNoon2024 = 1709218800;   // 2024-02-29 12:00:00 at -03

TEST_F(RtcTime, ConversionOfGivenInstants) {
  struct Case {
    const char* zone;
    time_t seconds;
    uint32_t micro;
    Expected e;
  };
  const Case cases[] = {
      {"<-03>3", kLastSecondOf2023, 999999, {59, 59, 23, 31, 12, 0, 2023, 999999000}},
      {"UTC0", kLastSecondOf2023, 999999, {59, 59, 2, 1, 1, 1, 2024, 999999000}},
      {"<-03>3", kLeapDayNoon2024, 0, {0, 0, 12, 29, 2, 4, 2024, 0}},
      {"<-03>3", kLeapDayNoon2024 + 12 * 3600, 1, {0, 0, 0, 1, 3, 5, 2024, 1000}},
  };
  for (const auto& c : cases) {
    useZone(c.zone);
    RTCTime t{};
    struct timeval tv = {c.seconds, static_cast<suseconds_t>(c.micro)};
    EXPECT_EQ(RTCTimeFromTimeval(tv, &t), c.e.subSecond);
    expectFields(t, c.e);
  }
}

TEST_F(RtcTime, RecordBackToAnInstant) {
  RTCTime t{};
  RTCTimeFromTimeT(kLeapDayNoon2024, 0, &t);
  EXPECT_EQ(RTCTimeToTimeT(t), kLeapDayNoon2024);
  // The 5 passed for the fraction must not show in the whole seconds that come back.
  RTCTimeFromTimeT(kLastSecondOf2023, 5, &t);
  EXPECT_EQ(RTCTimeToTimeT(t), kLastSecondOf2023);

  RTCTime bad = t;
  bad.year = 2023;
  bad.month = 2;
  bad.day = 29;  // no leap day in 2023
  EXPECT_EQ(RTCTimeToTimeT(bad), -1);
  bad.month = 13;
  EXPECT_EQ(RTCTimeToTimeT(bad), -1);
}

TEST_F(RtcTime, ClockReadFromManyThreadsGivesWholeRecords) {
  std::vector<std::thread> threads;
  std::vector<RTCTime> seen(8);
  // The vector has its full size before the threads start, so each reference stays valid and each
  // thread fills its own record.
  for (auto& t : seen)
    threads.emplace_back([&t] {
      for (int i = 0; i < 200; ++i) {
        uint32_t sub = RTCGetTime(&t);
        if (sub != t.subSecond) return;
      }
    });
  for (auto& th : threads) th.join();
  for (const auto& t : seen) {
    EXPECT_GE(t.year, 2023);
    EXPECT_TRUE(t.month >= 1 && t.month <= 12);
    EXPECT_TRUE(t.day >= 1 && t.day <= 31);
    EXPECT_LE(t.weekday, 6);
    EXPECT_LE(t.subSecond, 999999000u);
    EXPECT_EQ(t.subSecond % 1000, 0u);
  }
  EXPECT_LE(RTCGetSubSeconds(), 999999000u);
}

TEST_F(RtcTime, SetTimeOnlyReportsAndMendsTheWeekday) {
  ZAVTS4I.word[ZAVTS4I_DEBUG] = 1;
  RTCTime t = {5, 4, 3, 2, 1, 9, 2024, 0};
  ::testing::internal::CaptureStdout();
  RTCSetTime(&t);
  std::string out = ::testing::internal::GetCapturedStdout();
  ZAVTS4I.word[ZAVTS4I_DEBUG] = 0;
  // The weekday is printed as passed in, 9, before it is replaced by 0 in the caller's record.
  EXPECT_NE(out.find("02/01/2024 9 03:04:05"), std::string::npos) << out;
  EXPECT_NE(out.find("ERRO NAO FUNCIONA NESSA PLATAFORMA"), std::string::npos) << out;
  EXPECT_NE(out.find("RTCSetTime"), std::string::npos) << out;
  EXPECT_EQ(t.weekday, 0);

  t.weekday = 7;  // only values above 7 are replaced
  RTCSetTime(&t);
  EXPECT_EQ(t.weekday, 7);
}

}  // namespace
