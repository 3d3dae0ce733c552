/*
 * Keeps two atomic readings, the start time and the span frozen by Stop(), with kNone meaning "not
 * set"; every getter works from these, and seconds and minutes are cut down from the millisecond
 * reading.
 */
#include "zavt/stop_watch.h"

#include "zavt/time_seam.h"

namespace ZAVT {

void StopWatch::Start() {
  frozenUs_.store(kNone);
  startUs_.store(vantor::timeseam::monotonicUs());
}

// A second Stop() finds the frozen value and returns it again, so the reading does not grow.
int64_t StopWatch::Stop() {
  int64_t start = startUs_.load();
  if (start == kNone) return 0;
  int64_t elapsed = frozenUs_.load();
  if (elapsed == kNone) {
    elapsed = vantor::timeseam::monotonicUs() - start;
    frozenUs_.store(elapsed);
  }
  return elapsed / 1000;
}

int64_t StopWatch::getMilliseconds() const {
  int64_t start = startUs_.load();
  if (start == kNone) return 0;
  int64_t frozen = frozenUs_.load();
  if (frozen != kNone) return frozen / 1000;
  return (vantor::timeseam::monotonicUs() - start) / 1000;
}

int64_t StopWatch::getSeconds() const { return getMilliseconds() / 1000; }
int64_t StopWatch::getMinutes() const { return getMilliseconds() / 60000; }

bool StopWatch::isRunning() const { return startUs_.load() != kNone && frozenUs_.load() == kNone; }

}  // namespace ZAVT
