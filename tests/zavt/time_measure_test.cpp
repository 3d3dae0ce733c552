/*
 * Checks that elapsed time is read from the seam's clock; with a manual clock nothing else moves
 * it, so the expected milliseconds are exact.
 */
#include "zavt/time_measure.h"

#include <gtest/gtest.h>

#include "support/manual_clock.h"
#include "zavt/time_seam.h"

namespace {

TEST(TimeMeasure, ReadsMillisecondsOnTheSeam) {
  vantor::test::ManualClock clock;
  const int64_t start = u_TimeMeasureStart();
  vantor::timeseam::sleepMs(1500);
  EXPECT_EQ(u_TimeMeasureStop(start), 1500);
  clock.advanceMs(7);
  EXPECT_EQ(u_TimeMeasureStop(start), 1507);
  EXPECT_EQ(u_TimeMeasureStop(u_TimeMeasureStart() + 10'000'000), 0);  // a mark ahead reads 0
}

}  // namespace
