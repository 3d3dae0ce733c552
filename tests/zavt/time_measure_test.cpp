#include "zavt/time_measure.h"

#include <gtest/gtest.h>

#include "zavt/time_seam.h"

namespace {

TEST(TimeMeasure, ReadsMillisecondsOnTheSeam) {
  const int64_t start = u_TimeMeasureStart();
  vantor::timeseam::sleepMs(1500);  // scaled in tests; the seam's clock agrees
  EXPECT_GE(u_TimeMeasureStop(start), 1500);
  EXPECT_EQ(u_TimeMeasureStop(u_TimeMeasureStart() + 10'000'000), 0);  // a mark ahead reads 0
}

}  // namespace
