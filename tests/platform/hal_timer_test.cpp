/*
 * Checks the countdown timers and the background thread that ticks them. A timer from
 * ZAVTS4_PLT_Init is set to a number of milliseconds and read back as the time left, with a manual
 * clock so that the numbers are exact. Timers stay registered until removed, so the tests remove
 * those they keep.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/hal_timer_access.h"
#include "platform/platform_init.h"
#include "support/manual_clock.h"
#include "support/test_support.h"
#include "zavt/timer_service.h"

namespace {

using vantor::test::waitFor;

int threadsNamed(const std::string& name) {
  int count = 0;
  // Linux lists each thread of the process as a folder here, with its name in "comm". A thread
  // that ends meanwhile fails to read and is not counted.
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string line;
    if (std::getline(comm, line) && line == name) ++count;
  }
  return count;
}

TEST(HalTimer, LowLevelInitStartsTheOneTickOnly) {
  EXPECT_EQ(PLT_Init_LowLevel(), 0);
  EXPECT_EQ(PLT_Init_LowLevel(), 0);
  EXPECT_TRUE(HAL_Timer_StartTick());
  EXPECT_TRUE(HAL_Timer_TickRunning());
  // A new thread may take a moment to show its name, hence the wait. The repeated start calls
  // above must not have added a second one.
  EXPECT_TRUE(waitFor([] { return threadsNamed("hal-timer-tick") == 1; }));
  EXPECT_EQ(threadsNamed("hal-timer-tick"), 1);
}

TEST(HalTimer, FiftyMillisecondTimerRunsOutExactlyOnce) {
  ASSERT_EQ(PLT_Init_LowLevel(), 0);
  vantor::test::ManualClock clock;
  uint32_t* timer = ZAVTS4_PLT_Init();
  ASSERT_NE(timer, nullptr);
  EXPECT_EQ(HAL_Timer_GetType(timer, 0), 4);
  EXPECT_EQ(HAL_TIMER_GetValue(timer), 0u);

  HAL_TIMER_SetValue(timer, 50);
  EXPECT_EQ(HAL_TIMER_GetValue(timer), 50u);
  clock.advanceMs(30);
  // 50 minus the 30 ms passed leaves 20, and the next 20 ms bring it to exactly 0.
  EXPECT_EQ(HAL_TIMER_GetValue(timer), 20u);
  clock.advanceMs(20);
  EXPECT_EQ(HAL_TIMER_GetValue(timer), 0u);

  // Run out, it stays out: neither the clock nor further ticks wrap it below
  // zero.
  clock.advanceMs(1000);
  // The value is unsigned, so one step below zero would show as a huge remaining time.
  for (int i = 0; i < 100; ++i) HAL_Timer_Tick_Hook();
  EXPECT_EQ(HAL_TIMER_GetValue(timer), 0u);
  HAL_Timer_Remove(timer);
}

TEST(HalTimer, NullTimerIsAnExpiredOne) {
  HAL_TIMER_SetValue(nullptr, 5000);
  EXPECT_EQ(HAL_TIMER_GetValue(nullptr), 0u);
}

TEST(HalTimer, EachPlatformInitRegistersAnotherTimer) {
  uint32_t* first = ZAVTS4_PLT_Init();
  uint32_t* second = ZAVTS4_PLT_Init();
  EXPECT_NE(first, second);
  HAL_Timer_Remove(first);
  HAL_Timer_Remove(second);
  PLT_Init_IO();
  WDT_Clear();
  HAL_clrwdt();
}

}  // namespace
