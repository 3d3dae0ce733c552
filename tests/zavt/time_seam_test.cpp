#include "zavt/time_seam.h"

#include <gtest/gtest.h>

#include <chrono>

#include "support/test_support.h"

namespace {

using Clock = std::chrono::steady_clock;

long realMsOf(int64_t nominalMs) {
  auto start = Clock::now();
  vantor::timeseam::sleepMs(nominalMs);
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

TEST(TimeSeam, ScaledPauseTakesAFractionAndTheClockAgrees) {
  ASSERT_DOUBLE_EQ(vantor::timeseam::scale(), vantor::test::kTestTimeScale);
  int64_t before = vantor::timeseam::monotonicMs();
  long real = realMsOf(5000);  // a 5-second retry pause
  int64_t nominal = vantor::timeseam::monotonicMs() - before;
  EXPECT_GE(real, 100);        // 5000 * 0.02
  EXPECT_LT(real, 2500);       // well short of the nominal 5 s, even under sanitizers
  EXPECT_GE(nominal, 5000);    // the scaled clock saw the full pause
}

TEST(TimeSeam, UnscaledPauseWaitsTheFullTime) {
  double saved = vantor::timeseam::scale();
  ASSERT_TRUE(vantor::timeseam::setScale(1.0));
  EXPECT_GE(realMsOf(300), 300);
  vantor::timeseam::setScale(saved);
}

TEST(TimeSeam, RefusesScalesOutsideTheRange) {
  double saved = vantor::timeseam::scale();
  EXPECT_FALSE(vantor::timeseam::setScale(0.0));
  EXPECT_FALSE(vantor::timeseam::setScale(-1.0));
  EXPECT_FALSE(vantor::timeseam::setScale(2.0));
  EXPECT_DOUBLE_EQ(vantor::timeseam::scale(), saved);
  EXPECT_EQ(realMsOf(0), 0);
}

}  // namespace
