/*
 * Holds a local calendar time as separate fields and converts it to and from text and Unix time.
 * Each way of filling the value ends in Set, which clears it first and marks it valid only once
 * the fields pass the range checks, so a failed call leaves zeros and not the old value.
 * Conversions between the fields and Unix time follow the C library's local zone rules.
 * Differences from now and the current time take their clock from timeseam, not directly from the
 * system.
 */
#include "zavt/date_time.h"

#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "zavt/log.h"
#include "zavt/ntp_client.h"
#include "zavt/settings.h"
#include "zavt/time_seam.h"

namespace ZAVT {
namespace {

bool leapYear(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// February is listed with 28 and raised to 29 in a leap year. The month must be 1 to 12, which Set
// checks before it calls here.
int daysInMonth(int y, int m) {
  static const int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && leapYear(y) ? 29 : days[m - 1];
}

// Reads exactly `width` digits at *p.
bool digits(const char*& p, int width, int* out) {
  int v = 0;
  for (int i = 0; i < width; ++i) {
    if (!std::isdigit(static_cast<unsigned char>(p[i]))) return false;
    v = v * 10 + (p[i] - '0');
  }
  // The pointer moves only when the whole number was read; a short text stops at its closing NUL,
  // which is no digit.
  p += width;
  *out = v;
  return true;
}

bool expect(const char*& p, char c) {
  if (*p != c) return false;
  ++p;
  return true;
}

// "hh:mm[:ss[.fff]]" up to the end of the text.
bool parseTime(const char*& p, int* h, int* mi, int* s) {
  *s = 0;
  if (!digits(p, 2, h) || !expect(p, ':') || !digits(p, 2, mi)) return false;
  if (*p == ':') {
    ++p;
    if (!digits(p, 2, s)) return false;
    if (*p == '.') {
      ++p;
      // A point needs at least one digit after it, so "12:30:05." is refused; the digits are
      // skipped, not rounded.
      if (!std::isdigit(static_cast<unsigned char>(*p))) return false;
      while (std::isdigit(static_cast<unsigned char>(*p))) ++p;
    }
  }
  return true;
}

}  // namespace

bool sDateTime::Set(int year, int month, int day, int hour, int minute, int second) {
  *this = sDateTime();
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 ||
      day > daysInMonth(year, month) || hour < 0 || hour > 23 || minute < 0 || minute > 59 ||
      second < 0 || second > 59)
    return false;
  year_ = year;
  month_ = month;
  day_ = day;
  hour_ = hour;
  minute_ = minute;
  second_ = second;
  valid_ = true;
  return true;
}

void sDateTime::SetFromTimeT(time_t t) {
  struct tm local {};
  if (localtime_r(&t, &local) == nullptr) {
    *this = sDateTime();
    return;
  }
  // A leap second reads as 60, which Set would refuse, so it is held at 59.
  Set(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
      local.tm_sec > 59 ? 59 : local.tm_sec);
}

int sDateTime::Set_FromString(const char* text) {
  *this = sDateTime();
  if (text == nullptr) return 1;
  while (std::isspace(static_cast<unsigned char>(*text))) ++text;
  std::string trimmed(text);
  while (!trimmed.empty() && std::isspace(static_cast<unsigned char>(trimmed.back())))
    trimmed.pop_back();
  const char* p = trimmed.c_str();
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
  bool dateOk = false;
  // The place of the first separator picks the form: "2024-03-05" has '-' at index 4, "05/03/2024"
  // has '/' at index 2. The length test keeps these reads inside the text.
  if (std::strlen(p) >= 10 && p[4] == '-') {
    dateOk = digits(p, 4, &y) && expect(p, '-') && digits(p, 2, &mo) && expect(p, '-') &&
             digits(p, 2, &d);
  } else if (std::strlen(p) >= 10 && p[2] == '/') {
    dateOk = digits(p, 2, &d) && expect(p, '/') && digits(p, 2, &mo) && expect(p, '/') &&
             digits(p, 4, &y);
  }
  if (!dateOk) return 1;
  if (*p == ' ' || *p == 'T') {
    ++p;
    if (!parseTime(p, &h, &mi, &s)) return 1;
  }
  if (*p != '\0') return 1;
  return Set(y, mo, d, h, mi, s) ? 0 : 1;
}

int sDateTime::NTP_GetDateTime() {
  *this = sDateTime();
  auto& settings = vantor::Settings::instance();
  const std::string server = settings.get("ntp_server", vantor::defaults::kNtpServer);
  long timeoutMs = settings.getInt("ntp_timeout_ms", vantor::defaults::kNtpTimeoutMs)
                       .value_or(vantor::defaults::kNtpTimeoutMs);
  if (timeoutMs < 1) timeoutMs = vantor::defaults::kNtpTimeoutMs;
  auto r = vantor::ntp::query(server, static_cast<int>(timeoutMs));
  // The periodic checks ask again every few minutes: a network time that
  // stays out is said once, until it answers again.
  static std::atomic<bool> failing{false};
  if (!r.ok) {
    if (failing.exchange(true))
      LOGD("%s", r.error.c_str());
    else
      LOGW("%s", r.error.c_str());
    return 1;
  }
  if (failing.exchange(false)) LOGI("network time from %s again", server.c_str());
  SetFromTimeT(static_cast<time_t>(r.unixSeconds));
  return valid_ ? 0 : 1;
}

void sDateTime::AddMinutes(int minutes) {
  if (!valid_) return;
  // The factor is widened before multiplying, so a large count does not overflow an int. 23:50 on
  // 31 December plus 20 gives 00:10 on 1 January.
  SetFromTimeT(ToTimeT() + static_cast<time_t>(minutes) * 60);
}

time_t sDateTime::ToTimeT() const {
  if (!valid_) return -1;
  struct tm local {};
  local.tm_year = year_ - 1900;
  local.tm_mon = month_ - 1;
  local.tm_mday = day_;
  local.tm_hour = hour_;
  local.tm_min = minute_;
  local.tm_sec = second_;
  local.tm_isdst = -1;  // let the zone rules decide
  return mktime(&local);
}

int32_t sDateTime::DiffInSeconds_FromNow() const {
  if (!valid_) return 0;
  // The subtraction is done in 64 bits and then clamped, as a date such as year 9999 lies further
  // away than 32 bits of seconds can hold (about 68 years).
  int64_t diff = static_cast<int64_t>(ToTimeT()) - static_cast<int64_t>(vantor::timeseam::wallClockSeconds());
  if (diff > INT32_MAX) return INT32_MAX;
  if (diff < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(diff);
}

u_string sDateTime::GetDateTimeDBFormat() const {
  u_string s;
  s.printf("%04d-%02d-%02d %02d:%02d:%02d", year_, month_, day_, hour_, minute_, second_);
  return s;
}

u_string sDateTime::GetDateTimeString() const { return GetDateTimeDBFormat(); }

u_string sDateTime::GetDateString() const {
  u_string s;
  s.printf("%04d-%02d-%02d", year_, month_, day_);
  return s;
}

// Example: 5 March 2024 gives 20240000 + 300 + 5 = 20240305.
int sDateTime::GetDateAsInt() const { return valid_ ? year_ * 10000 + month_ * 100 + day_ : 0; }

u_string sDateTime::TimeStampString() {
  const int64_t us = vantor::timeseam::wallClockUs();
  // Seconds and milliseconds come from one clock reading, so they cannot disagree at a second's
  // edge: 1234567 us gives second 1 and .234.
  const std::time_t seconds = static_cast<std::time_t>(us / 1000000);
  std::tm local{};
  localtime_r(&seconds, &local);
  u_string s;
  s.printf("%04d-%02d-%02d %02d:%02d:%02d.%03d", local.tm_year + 1900, local.tm_mon + 1,
           local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
           static_cast<int>((us / 1000) % 1000));
  return s;
}

sDateTime DateTime_Now() {
  sDateTime now;
  now.SetFromTimeT(vantor::timeseam::wallClockSeconds());
  return now;
}

}  // namespace ZAVT
