#include "zavt/stop_watch.h"

#include <gtest/gtest.h>

#include "zavt/u_thread.h"

namespace {

TEST(StopWatch, ReadsScaledTimeSinceTheLastStart) {
  ZAVT::StopWatch watch;
  EXPECT_FALSE(watch.isRunning());
  EXPECT_EQ(watch.getMilliseconds(), 0);  // never started

  watch.Start();
  ZAVT::sThread::SleepSeconds(31);  // a scaled pause, as the 30 s cadence sees it
  EXPECT_GE(watch.getSeconds(), 31);
  EXPECT_EQ(watch.getMinutes(), watch.getSeconds() / 60);

  watch.Start();  // restarts from zero
  EXPECT_LT(watch.getSeconds(), 31);

  ZAVT::sThread::Sleep(61 * 1000);
  int64_t ms = watch.Stop();
  EXPECT_GE(ms, 61 * 1000);
  EXPECT_GE(watch.getMinutes(), 1);
  EXPECT_FALSE(watch.isRunning());
  ZAVT::sThread::Sleep(5000);
  EXPECT_EQ(watch.getMilliseconds(), ms);  // frozen by Stop()
  EXPECT_EQ(watch.Stop(), ms);
}

TEST(Thread, WholeSecondPausesOnTheSeam) {
  ZAVT::StopWatch watch;
  watch.Start();
  HAL_TaskDelay1s(3);
  EXPECT_GE(watch.getMilliseconds(), 3000);
  watch.Start();
  HAL_TaskDelay1s(0);
  HAL_TaskDelay1s(-2);
  ZAVT::sThread::SleepSeconds(-1);
  EXPECT_LT(watch.getMilliseconds(), 1000);
}

}  // namespace
