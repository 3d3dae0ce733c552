#include "zavt/timer_service.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>
#include <vector>

#include "support/test_support.h"
#include "zavt/time_seam.h"

namespace {

using vantor::timeseam::monotonicMs;

int threadsOfThisProcess() {
  int n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

// Loads the timer and waits until it runs out; returns the nominal
// milliseconds that passed from just before the load, or -1 when it never
// ran out.
int64_t nominalMsUntilStopped(hal_timer& timer, int ms) {
  int64_t start = monotonicMs();
  timer = ms;
  if (!vantor::test::waitFor([&] { return timer.Stopped(); }, std::chrono::seconds(30))) return -1;
  return monotonicMs() - start;
}

TEST(TimerService, ManualTicksCountDownToZeroAndStopThere) {
  if (HAL_Timer_TickRunning()) GTEST_SKIP() << "the tick thread of an earlier test counts too";
  uint32_t* a = HAL_Timer_Add_WithName(16, "tx_timeout");
  uint32_t* b = HAL_Timer_Add_WithName(4, "other");
  ASSERT_NE(a, nullptr);
  ASSERT_NE(a, b);
  EXPECT_EQ(HAL_Timer_GetType(a, 3), 16);
  EXPECT_EQ(HAL_Timer_GetType(b, 0), 4);
  EXPECT_EQ(HAL_Timer_Word_Read(a), 0u);

  HAL_Timer_Word_Write(a, 3);
  HAL_Timer_Word_Write(b, 1);
  HAL_Timer_Tick_Hook();
  EXPECT_EQ(HAL_Timer_Word_Read(a), 2u);
  EXPECT_EQ(HAL_Timer_Word_Read(b), 0u);
  HAL_Timer_Tick_Hook();
  HAL_Timer_Tick_Hook();
  HAL_Timer_Tick_Hook();  // already 0: must not wrap round to 4294967295
  EXPECT_EQ(HAL_Timer_Word_Read(a), 0u);
  EXPECT_EQ(HAL_Timer_Word_Read(b), 0u);

  HAL_Timer_Remove(a);
  EXPECT_EQ(HAL_Timer_GetType(a, 0), -1);
  EXPECT_EQ(HAL_Timer_GetType(nullptr, 0), -1);
  HAL_Timer_Remove(nullptr);
  EXPECT_EQ(HAL_Timer_Word_Read(nullptr), 0u);
  HAL_Timer_Remove(b);
}

TEST(TimerService, HalTimerRunsOutOnceAfterItsTime) {
  ASSERT_TRUE(HAL_Timer_StartTick());
  hal_timer timer;
  EXPECT_TRUE(timer.Stopped());  // nothing loaded yet
  timer.Initialize(4, "TimerSincData");

  for (int ms : {50, 40, 400}) {
    SCOPED_TRACE(ms);
    int64_t took = nominalMsUntilStopped(timer, ms);
    ASSERT_GE(took, 0) << "never ran out";
    EXPECT_GE(took, ms);
    // Once out it stays out: a few more ticks must not wrap it round.
    int64_t later = monotonicMs() + 100;
    ASSERT_TRUE(vantor::test::waitFor([&] { return monotonicMs() > later; }));
    EXPECT_TRUE(timer.Stopped());
    EXPECT_EQ(timer.value(), 0u);
  }

  // A reload while it runs replaces the value.
  timer = 1000000;
  EXPECT_GT(timer.value(), 900000u);
  timer = -5;
  EXPECT_TRUE(timer.Stopped());
}

TEST(TimerService, AHalTimerLoadedBeforeInitialiseStillCounts) {
  ASSERT_TRUE(HAL_Timer_StartTick());
  hal_timer timer;
  int64_t took = nominalMsUntilStopped(timer, 60);
  EXPECT_GE(took, 60);
  EXPECT_EQ(HAL_Timer_GetType(timer.word(), 0), 0);
}

TEST(TimerService, StartingTheTickAgainAddsNoThreadAndNoSpeed) {
  ASSERT_TRUE(HAL_Timer_StartTick());
  int threads = threadsOfThisProcess();
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(HAL_Timer_StartTick());
  EXPECT_EQ(threadsOfThisProcess(), threads);
  EXPECT_TRUE(HAL_Timer_TickRunning());

  hal_timer timer;
  timer.Initialize(16, "kordex");
  EXPECT_GE(nominalMsUntilStopped(timer, 300), 300);
}

TEST(TimerService, TimersComeAndGoWhileTheTickRuns) {
  ASSERT_TRUE(HAL_Timer_StartTick());
  std::atomic<int> ranOut{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 25; ++i) {
        hal_timer timer;
        timer.Initialize(8, "churn");
        timer = 5 + (i + t) % 7;
        if (vantor::test::waitFor([&] { return timer.Stopped(); }, std::chrono::seconds(30))) ++ranOut;
        uint32_t* raw = HAL_Timer_Add_WithName(4, "raw");
        HAL_Timer_Word_Write(raw, 1000000);
        HAL_Timer_Remove(raw);
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(ranOut.load(), 100);
}

}  // namespace
