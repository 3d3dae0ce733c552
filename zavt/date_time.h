#pragma once
// A local date and time to the second, as the program shows and stores it.
//
// A default-constructed value is not valid and formats with zeros
// ("0000-00-00 00:00:00"), which callers use to recognise an unset date.
#include <cstdint>
#include <ctime>

#include "zavt/u_string.h"

namespace ZAVT {

class sDateTime {
 public:
  sDateTime() = default;

  // Sets the fields; a combination that is not a real date-time (month 13,
  // 31 April, 25 h …) leaves the value invalid and answers false.
  bool Set(int year, int month, int day, int hour, int minute, int second);
  // The local time of a Unix time.
  void SetFromTimeT(time_t t);
  // Accepts "YYYY-MM-DD hh:mm:ss" (also with 'T' between date and time, a
  // fraction of a second, or without the seconds), "YYYY-MM-DD",
  // "DD/MM/YYYY hh:mm:ss" and "DD/MM/YYYY". Returns 0 when accepted, 1
  // otherwise (the value is then invalid).
  int Set_FromString(const char* text);

  // Sets the value to the network time from the server of the setting
  // `ntp_server` (one exchange, time-out `ntp_timeout_ms`). Returns 0 on
  // success; 1 with the value invalid when no usable answer came (logged as a
  // warning).
  int NTP_GetDateTime();

  bool isValid() const { return valid_; }
  void Invalidate() { *this = sDateTime(); }

  // Moves the value by `minutes` (negative: back) as the local clock reads
  // the instant that many minutes away; an invalid value stays invalid.
  void AddMinutes(int minutes);

  // Seconds from the machine's clock to this time: positive when this time
  // is ahead. 0 for an invalid value (callers test isValid first).
  int32_t DiffInSeconds_FromNow() const;
  // The Unix time of this local time; -1 when invalid.
  time_t ToTimeT() const;

  u_string GetDateTimeDBFormat() const;  // "YYYY-MM-DD hh:mm:ss"
  // The local time now to the millisecond, "YYYY-MM-DD hh:mm:ss.mmm": a
  // stamp that tells apart what was made a moment apart (generated names).
  static u_string TimeStampString();
  u_string GetDateTimeString() const;    // the same form, for texts and columns
  u_string GetDateString() const;        // "YYYY-MM-DD"
  int GetDateAsInt() const;              // YYYYMMDD, 0 when invalid

  int year() const { return year_; }
  int month() const { return month_; }
  int day() const { return day_; }
  int hour() const { return hour_; }
  int minute() const { return minute_; }
  int second() const { return second_; }

 private:
  int year_ = 0, month_ = 0, day_ = 0, hour_ = 0, minute_ = 0, second_ = 0;
  bool valid_ = false;
};

// The machine's current local time.
sDateTime DateTime_Now();

}  // namespace ZAVT
