#include "zavt/u_semaphore.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "support/manual_clock.h"
#include "support/test_support.h"
#include "zavt/stop_watch.h"

namespace {

TEST(Semaphore, TakeTimesOutWhileHeldAndSucceedsOnceReleased) {
  u_SM_HANDLE sm = u_SM_Create();
  ASSERT_EQ(u_SM_Take(sm, 0), 0);

  {
    // The registry's 10 s wait, on the manual clock: the wait of the
    // test's own thread moves it by the whole time-out.
    vantor::test::ManualClock clock;
    ZAVT::StopWatch watch;
    watch.Start();
    EXPECT_NE(u_SM_Take(sm, 10000), 0);
    EXPECT_EQ(watch.getMilliseconds(), 10000);
  }

  // Released by another thread while a taker waits.
  std::atomic<bool> taken{false};
  std::thread waiter([&] { taken = u_SM_Take(sm, 120000) == 0; });
  EXPECT_EQ(u_SM_Release(sm), 0);
  waiter.join();
  EXPECT_TRUE(taken.load());

  EXPECT_EQ(u_SM_Release(sm), 0);
  EXPECT_EQ(u_SM_Release(sm), 0);  // a free semaphore stays free, once
  EXPECT_EQ(u_SM_Take(sm, 0), 0);
  EXPECT_NE(u_SM_Take(sm, 0), 0);
  u_SM_Destroy(sm);
}

TEST(Semaphore, SerialisesThreadsAsALock) {
  u_SM_HANDLE sm = u_SM_Create();
  int counter = 0;  // guarded by sm
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 500; ++i) {
        ASSERT_EQ(u_SM_Take(sm, -1), 0);
        ++counter;
        u_SM_Release(sm);
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(counter, 3000);
  u_SM_Destroy(sm);
}

TEST(Semaphore, NullHandleIsRefused) {
  EXPECT_NE(u_SM_Take(nullptr, 0), 0);
  EXPECT_NE(u_SM_Release(nullptr), 0);
  u_SM_Destroy(nullptr);
}

}  // namespace
