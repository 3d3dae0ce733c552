#pragma once
// The one place where the program waits and reads time.
//
// The server's pauses (retry waits of 4, 5, 10 and 20 seconds, timers,
// stopwatches) and its reads of the wall clock all go through here, so that
// tests can run them scaled down or on a clock of their own.
//
// Scaled clock (the program's only mode). The shipped server runs with
// scale 1: every duration is exactly what the code asks for. With a scale
// s < 1, a pause of d lasts d*s of real time and the monotonic clock below
// runs 1/s times faster, so a stopwatch that reads "5 s" after a scaled
// 5-second pause still agrees with it. The wall clock is the machine's.
//
// Manual clock (tests only). Time stands still until the test moves it:
// advanceMs() moves it forward, and so does every pause of the thread that
// drives the test (the one that switched the clock to manual), by the
// pause's length, so code the test calls directly runs at once. A pause on
// any other thread waits until the clock reaches its end. Each advance
// counts down the timers (zavt/timer_service.h) before it returns, and
// wakes every pause whose end it passed and waits until those threads have
// left their pause. The wall clock moves with the manual clock, from a
// start the test may choose. Nothing then depends on how fast threads are
// scheduled, so a test can assert exact remainders.
//
// Switching between the modes and changing the scale keep the monotonic
// clock continuous: it never goes back.
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <mutex>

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

// The real time a pause of `nominalMs` lasts on the scaled clock, for a
// duration the program hands to a clock outside it (the database's now());
// on the manual clock, which has no real length, `nominalMs` itself.
int64_t realMs(int64_t nominalMs);

// The wall clock: microseconds and whole seconds since 1970-01-01 UTC.
int64_t wallClockUs();
std::time_t wallClockSeconds();

// For code that waits on a condition variable of its own: waits on `cv`
// (`lock` held, as for std::condition_variable) at most `nominalUs`, and may
// also return earlier, so the caller checks its condition and its deadline
// on the monotonic clock in a loop. Scaled: a scaled real wait. On the manual
// clock another thread looks at the clock again every millisecond of real
// time; the driving thread waits for the signal a scaled real time and, when
// none came, moves the clock by the whole time-out, as its pause would.
void waitFor(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, int64_t nominalUs);

// Called with the new monotonic time (µs) on every move of the manual clock,
// on the moving thread, before the move returns. One listener, set once by
// the timer service; null removes it.
using AdvanceListener = void (*)(int64_t nowUs);
void setAdvanceListener(AdvanceListener listener);

// Manual clock -------------------------------------------------------------

// Switches to the manual clock; the calling thread becomes the one that
// drives the test. The wall clock starts at the machine's, cut to a whole
// second. Calling it again only changes the driving thread.
void useManualClock();
// Back to the scaled clock; pauses still waiting for the manual clock wait
// out what is left of them scaled.
void useScaledClock();
bool manualClock();

// Moves the manual clock forward (nothing on the scaled clock or for 0 or
// less); see above for what returns with it.
void advanceMs(int64_t ms);
void advanceUs(int64_t us);

// Sets the manual clock's wall-clock time (nothing on the scaled clock).
void setWallClockUs(int64_t unixUs);

// Pauses of threads other than the driving one that wait for the manual
// clock now, so a test can let its workers reach their pause before it
// moves the clock.
int waitingPauses();

}  // namespace vantor::timeseam
