/*
 * Subtracts two monotonic microsecond readings, so 2999 µs elapsed reads as 2 whole milliseconds.
 */
#include "zavt/time_measure.h"

#include "zavt/time_seam.h"

int64_t u_TimeMeasureStart() { return vantor::timeseam::monotonicUs(); }

int u_TimeMeasureStop(int64_t start) {
  const int64_t elapsed = vantor::timeseam::monotonicUs() - start;
  return elapsed > 0 ? static_cast<int>(elapsed / 1000) : 0;
}
