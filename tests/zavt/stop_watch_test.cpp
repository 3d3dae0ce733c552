/*
 * Drives the stop watch and the thread pauses on a manual clock: a pause moves that clock, so 31
 * seconds pass without real waiting and readings can be compared exactly.
 */
#include "zavt/stop_watch.h"

#include <gtest/gtest.h>

#include "support/manual_clock.h"
#include "zavt/u_thread.h"

namespace {

TEST(StopWatch, ReadsTheTimeSinceTheLastStart) {
  vantor::test::ManualClock clock;
  ZAVT::StopWatch watch;
  EXPECT_FALSE(watch.isRunning());
  EXPECT_EQ(watch.getMilliseconds(), 0);  // never started
  clock.advanceMs(1000);
  EXPECT_EQ(watch.getMilliseconds(), 0);

  watch.Start();
  EXPECT_TRUE(watch.isRunning());
  ZAVT::sThread::SleepSeconds(31);  // as the 30 s cadence sees it
  EXPECT_EQ(watch.getMilliseconds(), 31000);
  EXPECT_EQ(watch.getSeconds(), 31);
  EXPECT_EQ(watch.getMinutes(), 0);
  // 31000 + 28999 = 59999 ms, which still reads 59 s and 0 min because units are cut, not rounded;
  // one more millisecond completes the minute.
  clock.advanceMs(28999);
  EXPECT_EQ(watch.getSeconds(), 59);
  EXPECT_EQ(watch.getMinutes(), 0);
  clock.advanceMs(1);
  EXPECT_EQ(watch.getMinutes(), 1);

  watch.Start();  // restarts from zero
  EXPECT_EQ(watch.getMilliseconds(), 0);

  ZAVT::sThread::Sleep(61 * 1000);
  EXPECT_EQ(watch.Stop(), 61 * 1000);
  EXPECT_FALSE(watch.isRunning());
  ZAVT::sThread::Sleep(5000);
  EXPECT_EQ(watch.getMilliseconds(), 61 * 1000);  // frozen by Stop()
  // Stopping again returns the frozen 61000, not 66000.
  EXPECT_EQ(watch.Stop(), 61 * 1000);
  watch.Start();
  clock.advanceMs(7);
  EXPECT_EQ(watch.getMilliseconds(), 7);
}

TEST(Thread, WholeSecondPausesOnTheSeam) {
  vantor::test::ManualClock clock;
  ZAVT::StopWatch watch;
  watch.Start();
  HAL_TaskDelay1s(3);
  EXPECT_EQ(watch.getMilliseconds(), 3000);
  watch.Start();
  // Zero and negative pauses must not move the clock, least of all backwards.
  HAL_TaskDelay1s(0);
  HAL_TaskDelay1s(-2);
  ZAVT::sThread::SleepSeconds(-1);
  ZAVT::sThread::Sleep(-1);
  EXPECT_EQ(watch.getMilliseconds(), 0);
}

}  // namespace
