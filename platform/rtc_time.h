#pragma once
// The date-time record of the whole system and the local clock behind it.
#include <sys/time.h>

#include <cstdint>
#include <ctime>

#include "zavt/rtc_time_record.h"

// Fills the record from the local clock (one read, so the calendar fields and
// the sub-second field belong to the same instant) and returns the sub-second
// field. Safe from any number of threads at once.
uint32_t RTCGetTime(RTCTime* t);

// The sub-second field of the local clock now.
uint32_t RTCGetSubSeconds();

// The clock is not set on this platform (it is set through the command runner
// with the date program); this only reports the request through the debug
// printer. A weekday above 7 in the caller's record is replaced by 0.
void RTCSetTime(RTCTime* t);

// The conversion RTCGetTime makes, from a given instant, in the process's
// local time zone (TZ as the C library resolves it).
uint32_t RTCTimeFromTimeval(const struct timeval& tv, RTCTime* t);
uint32_t RTCTimeFromTimeT(time_t seconds, uint32_t microseconds, RTCTime* t);

// The instant a record names in local time (seconds since the epoch; the
// sub-second field is not used), or -1 when the record is not a valid
// date-time.
time_t RTCTimeToTimeT(const RTCTime& t);
