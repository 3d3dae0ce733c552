#pragma once
// The date-time record of the whole system. It lives in the lowest layer
// because the utility library's date texts read and write it too; the clock
// behind it is in platform/rtc_time.h.
#include <cstdint>

// One local date-time. Writers that do not know a field leave it as it was;
// RTCGetTime sets all eight.
struct RTCTime {
  uint8_t second;      // 0-59
  uint8_t minute;      // 0-59
  uint8_t hour;        // 0-23
  uint8_t day;         // day of the month, 1-31
  uint8_t month;       // 1-12
  uint8_t weekday;     // 0 Sunday to 6 Saturday
  uint16_t year;       // full year, such as 2024
  uint32_t subSecond;  // nanoseconds into the second, at microsecond resolution
};
