#pragma once
// Date-time texts of the utility library for the record RTCTime.
#include <cstddef>

#include "zavt/rtc_time_record.h"

// Reads a date-time text into `out`: the forms sDateTime::Set_FromString
// accepts ("YYYY-MM-DD hh:mm:ss", "YYYY-MM-DD", "DD/MM/YYYY[ hh:mm:ss]" and
// their variants). Returns 0 only for a real date-time, with the calendar
// fields, the weekday and a zero sub-second written; 1 otherwise, with `out`
// left as it was.
int u_StringToRtcTime(const char* text, RTCTime* out);

// Writes the record as database text, "YYYY-MM-DD hh:mm:ss" with a
// four-digit year (year 1 is "0001"), into `out` of `size` bytes (cut to
// fit, always terminated) and returns `out`.
char* u_RTCTime2FormatDB_cstr(const RTCTime& time, char* out, size_t size);
