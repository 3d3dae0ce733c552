#pragma once
// The one place where the program waits and reads elapsed time.
//
// The server's pauses (retry waits of 4, 5, 10 and 20 seconds, timers,
// stopwatches) all go through here so that tests can run them scaled down.
// The shipped server runs with scale 1: every duration is exactly what the
// code asks for. With a scale s < 1, a pause of d lasts d*s of real time and
// the monotonic clock below runs 1/s times faster, so a stopwatch that reads
// "5 s" after a scaled 5-second pause still agrees with it.
#include <cstdint>

namespace vantor::timeseam {

// Current scale factor (1.0 unless a test or VANTOR_TEST_TIME_SCALE set it).
double scale();

// Sets the scale; values outside (0, 1] are refused and leave it unchanged.
bool setScale(double s);

// Reads VANTOR_TEST_TIME_SCALE once. Returns true when the variable was set
// (and valid), so the caller can warn the operator that time is not real.
bool applyEnvironment();

// Pauses the calling thread for `ms` nominal milliseconds (0 or less returns
// at once).
void sleepMs(int64_t ms);
void sleepUs(int64_t us);

// Nominal milliseconds on a monotonic clock (scaled like the pauses).
int64_t monotonicMs();
// The same in microseconds, for finer stopwatches.
int64_t monotonicUs();

}  // namespace vantor::timeseam
