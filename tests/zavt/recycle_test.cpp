#include "zavt/recycle.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "support/manual_clock.h"
#include "support/test_support.h"

namespace {

TEST(Recycle, HoursCountFromRunAndCanChangeAtAnyTime) {
  constexpr int64_t kHourMs = 3600LL * 1000;
  // First: the watcher waits on it until the recycler is gone.
  vantor::test::ManualClock clock;
  ZAVT::sRecycle recycler(240);
  EXPECT_EQ(recycler.timeOutHours(), 240);
  EXPECT_EQ(recycler.remainingMs(), -1);  // not running yet
  std::atomic<int> fired{0};
  recycler.setOnTimeOut([&] { ++fired; });
  recycler.run();
  recycler.run();  // a second call starts nothing more
  EXPECT_EQ(recycler.remainingMs(), 240 * kHourMs);
  clock.advanceMs(kHourMs);
  EXPECT_EQ(recycler.remainingMs(), 239 * kHourMs);

  // The console's setting: still counted from the run.
  recycler.setTimeOutHours(720);
  EXPECT_EQ(recycler.timeOutHours(), 720);
  EXPECT_EQ(recycler.remainingMs(), 719 * kHourMs);

  recycler.setTimeOutHours(0);  // off
  EXPECT_EQ(recycler.remainingMs(), -1);
  EXPECT_EQ(fired.load(), 0);

  // A short time-out is noticed by the watcher even while it waits.
  recycler.setTimeOutMinutes(61);
  EXPECT_EQ(recycler.remainingMs(), 60 * 1000);
  clock.advanceMs(60 * 1000 - 1);
  EXPECT_EQ(recycler.remainingMs(), 1);
  EXPECT_EQ(fired.load(), 0);
  clock.advanceMs(1);
  EXPECT_TRUE(vantor::test::waitFor([&] { return fired.load() == 1; }));
  EXPECT_EQ(recycler.remainingMs(), 0);
}

TEST(Recycle, DestroyingTheRecyclerStopsItsWatcher) {
  std::atomic<int> fired{0};
  {
    ZAVT::sRecycle recycler(1);
    recycler.setOnTimeOut([&] { ++fired; });
    recycler.run();
  }
  EXPECT_EQ(fired.load(), 0);
}

TEST(RecycleDeathTest, EndsTheProcessWithItsOwnExitCode) {
  EXPECT_EXIT(
      {
        ZAVT::sRecycle recycler(240);
        recycler.setTimeOutMinutes(1);
        recycler.run();
        for (;;) std::this_thread::sleep_for(std::chrono::milliseconds(50));
      },
      ::testing::ExitedWithCode(ZAVT::sRecycle::kExitRecycle), "process recycling");
}

}  // namespace
