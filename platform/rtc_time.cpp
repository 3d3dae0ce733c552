/*
 * Converts between instants and calendar records in local time. Clock reads and timeval
 * conversions both end in RTCTimeFromTimeT, and RTCTimeToTimeT goes the other way after checking
 * the fields.
 */
#include "platform/rtc_time.h"

#include "platform/debug_printer.h"
#include "zavt/time_seam.h"

uint32_t RTCTimeFromTimeT(time_t seconds, uint32_t microseconds, RTCTime* t) {
  struct tm local {};
  // The reentrant form: the clock is read from many threads at once.
  localtime_r(&seconds, &local);
  t->second = static_cast<uint8_t>(local.tm_sec);
  t->minute = static_cast<uint8_t>(local.tm_min);
  t->hour = static_cast<uint8_t>(local.tm_hour);
  t->day = static_cast<uint8_t>(local.tm_mday);
  // The C library counts months from 0 and years from 1900, while the record holds the calendar
  // values.
  t->month = static_cast<uint8_t>(local.tm_mon + 1);
  t->weekday = static_cast<uint8_t>(local.tm_wday);
  t->year = static_cast<uint16_t>(local.tm_year + 1900);
  // Microseconds become nanoseconds; the largest value, 999999000, fits in 32 bits.
  t->subSecond = microseconds * 1000u;
  return t->subSecond;
}

uint32_t RTCTimeFromTimeval(const struct timeval& tv, RTCTime* t) {
  return RTCTimeFromTimeT(tv.tv_sec, static_cast<uint32_t>(tv.tv_usec), t);
}

uint32_t RTCGetTime(RTCTime* t) {
  const int64_t us = vantor::timeseam::wallClockUs();
  // Both parts come from one reading, so 1500000 gives second 1 and 500000 microseconds.
  return RTCTimeFromTimeT(static_cast<time_t>(us / 1000000), static_cast<uint32_t>(us % 1000000), t);
}

uint32_t RTCGetSubSeconds() {
  RTCTime t{};
  return RTCGetTime(&t);
}

void RTCSetTime(RTCTime* t) {
  DEBUG_PRINT_HEADER();
  DEBUG_Printf("%02d/%02d/%04d %d %02d:%02d:%02d", t->day, t->month, t->year, t->weekday, t->hour,
               t->minute, t->second);
  // The trace above shows the weekday as the caller passed it; 7 is left as it is.
  if (t->weekday > 7) t->weekday = 0;
  DEBUG_PRINT_HEADER();
  DEBUG_Printf("ERRO NAO FUNCIONA NESSA PLATAFORMA");
}

time_t RTCTimeToTimeT(const RTCTime& t) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month must be checked before it indexes the table. mktime would not reject bad fields but
  // carry them over, turning 31 April into 1 May.
  if (t.month < 1 || t.month > 12 || t.hour > 23 || t.minute > 59 || t.second > 59) return -1;
  bool leap = (t.year % 4 == 0 && t.year % 100 != 0) || t.year % 400 == 0;
  int days = kDays[t.month - 1] + (t.month == 2 && leap ? 1 : 0);
  if (t.day < 1 || t.day > days) return -1;
  struct tm local {};
  local.tm_sec = t.second;
  local.tm_min = t.minute;
  local.tm_hour = t.hour;
  local.tm_mday = t.day;
  local.tm_mon = t.month - 1;
  local.tm_year = t.year - 1900;
  local.tm_isdst = -1;  // let the zone rules decide
  return mktime(&local);
}
