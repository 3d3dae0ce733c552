/*
 * Passes a test's clock calls on to the time seam, which holds the state, so two of these must not
 * overlap: the first destroyed restores the scaled clock for both.
 */
#include "support/manual_clock.h"

#include "support/test_support.h"
#include "zavt/time_seam.h"

namespace vantor::test {

ManualClock::ManualClock() { timeseam::useManualClock(); }

// Delegating first makes the seam manual before its wall clock is set.
ManualClock::ManualClock(std::time_t unixSeconds) : ManualClock() { setWallClock(unixSeconds); }

ManualClock::~ManualClock() { timeseam::useScaledClock(); }

void ManualClock::advanceMs(int64_t ms) const { timeseam::advanceMs(ms); }

int64_t ManualClock::nowMs() const { return timeseam::monotonicMs(); }

void ManualClock::setWallClock(std::time_t unixSeconds) const {
  timeseam::setWallClockUs(static_cast<int64_t>(unixSeconds) * 1000000);
}

bool ManualClock::waitForPauses(int count) const {
  return waitFor([count] { return timeseam::waitingPauses() >= count; });
}

}  // namespace vantor::test
