/*
 * Converts between date-time text and RTCTime. Reading leaves the parsing to sDateTime and adds
 * the weekday; writing formats the fields as they stand, without checking them.
 */
#include "zavt/rtc_text.h"

#include <cstdio>

#include "zavt/date_time.h"

namespace {

// Day of the week of a Gregorian date, 0 for Sunday (Sakamoto's method).
int weekday(int year, int month, int day) {
  static const int offset[12] = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
  // January and February count as part of the year before, so a leap day shifts only the dates
  // after it.
  if (month < 3) year -= 1;
  // For 2024-03-01: 2024 + 506 - 20 + 5 + 2 + 1 = 2518, and 2518 % 7 = 5, a Friday.
  return (year + year / 4 - year / 100 + year / 400 + offset[month - 1] + day) % 7;
}

}  // namespace

int u_StringToRtcTime(const char* text, RTCTime* out) {
  if (out == nullptr) return 1;
  ZAVT::sDateTime parsed;
  if (parsed.Set_FromString(text) != 0) return 1;
  out->year = static_cast<uint16_t>(parsed.year());
  out->month = static_cast<uint8_t>(parsed.month());
  out->day = static_cast<uint8_t>(parsed.day());
  out->hour = static_cast<uint8_t>(parsed.hour());
  out->minute = static_cast<uint8_t>(parsed.minute());
  out->second = static_cast<uint8_t>(parsed.second());
  out->weekday = static_cast<uint8_t>(weekday(parsed.year(), parsed.month(), parsed.day()));
  out->subSecond = 0;
  return 0;
}

char* u_RTCTime2FormatDB_cstr(const RTCTime& time, char* out, size_t size) {
  if (out == nullptr || size == 0) return out;
  std::snprintf(out, size, "%04u-%02u-%02u %02u:%02u:%02u", static_cast<unsigned>(time.year),
                static_cast<unsigned>(time.month), static_cast<unsigned>(time.day),
                static_cast<unsigned>(time.hour), static_cast<unsigned>(time.minute),
                static_cast<unsigned>(time.second));
  return out;
}
