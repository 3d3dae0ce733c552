#include "zavt/recycle.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "support/test_support.h"

namespace {

TEST(Recycle, HoursCountFromRunAndCanChangeAtAnyTime) {
  ZAVT::sRecycle recycler(240);
  EXPECT_EQ(recycler.timeOutHours(), 240);
  EXPECT_EQ(recycler.remainingMs(), -1);  // not running yet
  std::atomic<int> fired{0};
  recycler.setOnTimeOut([&] { ++fired; });
  recycler.run();
  recycler.run();  // a second call starts nothing more
  int64_t left = recycler.remainingMs();
  EXPECT_GT(left, 239LL * 3600 * 1000);
  EXPECT_LE(left, 240LL * 3600 * 1000);

  recycler.setTimeOutHours(720);  // the console's setting
  EXPECT_EQ(recycler.timeOutHours(), 720);
  EXPECT_GT(recycler.remainingMs(), 719LL * 3600 * 1000);

  recycler.setTimeOutHours(0);  // off
  EXPECT_EQ(recycler.remainingMs(), -1);
  EXPECT_EQ(fired.load(), 0);

  // A short time-out is noticed by the watcher even while it waits.
  recycler.setTimeOutMinutes(1);  // 1.2 s of real time at the test scale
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
