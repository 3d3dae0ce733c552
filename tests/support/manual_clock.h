#pragma once
// The manual test clock for one test or fixture (see README.md here for
// which clock a test should use).
#include <cstdint>
#include <ctime>

namespace vantor::test {

// Switches the time seam to its manual clock for the life of the object and
// back to the scaled clock afterwards, also when an assertion fails. The
// thread that makes it drives the test: its pauses move the clock. Make it
// first in a fixture, so that it outlives the objects that pause on it.
class ManualClock {
 public:
  ManualClock();
  // The wall clock starts at `unixSeconds` instead of the machine's time.
  explicit ManualClock(std::time_t unixSeconds);
  ~ManualClock();
  ManualClock(const ManualClock&) = delete;
  ManualClock& operator=(const ManualClock&) = delete;

  // Moves the clock: the timers are counted down and the pauses it ended
  // have left before it returns.
  void advanceMs(int64_t ms) const;
  // The seam's monotonic milliseconds.
  int64_t nowMs() const;
  // Sets the wall clock (whole seconds since 1970 UTC).
  void setWallClock(std::time_t unixSeconds) const;
  // Waits (in real time, at most 20 s) until `count` threads other than the
  // driving one pause on the clock; true when they do.
  bool waitForPauses(int count) const;
};

}  // namespace vantor::test
