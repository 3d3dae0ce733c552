#include "zavt/timer_service.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>
#include <vector>

#include "support/manual_clock.h"
#include "support/test_support.h"

namespace {

int threadsOfThisProcess() {
  int n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

// On the manual clock the tick thread, when one runs, counts nothing: only
// the test's moves of the clock and HAL_Timer_Tick_Hook do.
TEST(TimerService, ManualTicksCountDownToZeroAndStopThere) {
  vantor::test::ManualClock clock;
  uint32_t* a = HAL_Timer_Add_WithName(16, "tx_timeout");
  uint32_t* b = HAL_Timer_Add_WithName(4, "other");
  ASSERT_NE(a, nullptr);
  ASSERT_NE(a, b);
  EXPECT_EQ(HAL_Timer_GetType(a, 3), 16);
  EXPECT_EQ(HAL_Timer_GetType(b, 1), 4);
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
  EXPECT_EQ(HAL_Timer_LastLoad(a), 3u);

  HAL_Timer_Remove(a);
  EXPECT_EQ(HAL_Timer_GetType(a, 0), -1);
  EXPECT_EQ(HAL_Timer_LastLoad(a), 0u);
  EXPECT_EQ(HAL_Timer_GetType(nullptr, 0), -1);
  HAL_Timer_Remove(nullptr);
  EXPECT_EQ(HAL_Timer_Word_Read(nullptr), 0u);
  HAL_Timer_Remove(b);
}

TEST(TimerService, HalTimerRunsOutOnceAfterItsTime) {
  ASSERT_TRUE(HAL_Timer_StartTick());
  vantor::test::ManualClock clock;
  hal_timer timer;
  EXPECT_TRUE(timer.Stopped());  // nothing loaded yet
  timer.Initialize(4, "TimerSincData");

  for (int ms : {50, 40, 400}) {
    SCOPED_TRACE(ms);
    timer = ms;
    EXPECT_EQ(timer.value(), static_cast<uint32_t>(ms));
    clock.advanceMs(ms - 1);
    EXPECT_EQ(timer.value(), 1u);
    clock.advanceMs(1);
    EXPECT_TRUE(timer.Stopped());
    // Once out it stays out: more time must not wrap it round.
    clock.advanceMs(100);
    EXPECT_EQ(timer.value(), 0u);
    EXPECT_EQ(timer.lastLoad(), static_cast<uint32_t>(ms));
  }

  // A reload while it runs replaces the value and counts from the reload.
  timer = 1000000;
  clock.advanceMs(250);
  EXPECT_EQ(timer.value(), 999750u);
  timer = 600;
  clock.advanceMs(100);
  EXPECT_EQ(timer.value(), 500u);
  timer = -5;
  EXPECT_TRUE(timer.Stopped());
  EXPECT_EQ(timer.lastLoad(), 0u);
}

TEST(TimerService, ItsMillisecondsMoveWithTheClockOfTheTimers) {
  vantor::test::ManualClock clock;
  const unsigned long start = HAL_TimerGetMiliseconds();
  EXPECT_EQ(HAL_TimerGetMiliseconds(), start);  // the manual clock stands still
  clock.advanceMs(5);
  EXPECT_EQ(HAL_TimerGetMiliseconds(), start + 5);
}

TEST(TimerService, AHalTimerLoadedBeforeInitialiseStillCounts) {
  vantor::test::ManualClock clock;
  hal_timer timer;
  timer = 60;
  clock.advanceMs(59);
  EXPECT_EQ(timer.value(), 1u);
  clock.advanceMs(1);
  EXPECT_TRUE(timer.Stopped());
  EXPECT_EQ(HAL_Timer_GetType(timer.word(), 0), 0);
}

// A second start, or a tick thread that runs beside the moves of the clock,
// neither adds a thread nor counts a millisecond twice.
TEST(TimerService, StartingTheTickAgainAddsNoThreadAndNoSpeed) {
  ASSERT_TRUE(HAL_Timer_StartTick());
  int threads = threadsOfThisProcess();
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(HAL_Timer_StartTick());
  EXPECT_EQ(threadsOfThisProcess(), threads);
  EXPECT_TRUE(HAL_Timer_TickRunning());

  vantor::test::ManualClock clock;
  hal_timer timer;
  timer.Initialize(16, "kordex");
  timer = 300;
  for (int i = 0; i < 299; ++i) {
    clock.advanceMs(1);
    std::this_thread::yield();  // lets the tick thread run between the moves
  }
  EXPECT_EQ(timer.value(), 1u);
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
