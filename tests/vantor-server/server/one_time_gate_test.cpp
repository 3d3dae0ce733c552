// The once-gate of the one-time start-up tasks.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "support/test_support.h"
#include "vantor-server/server/one_time_gate.h"

namespace {

// A second caller arriving while the step runs on another thread gets
// "busy" at once and does not run it; afterwards every caller gets 0.
TEST(OneTimeGate, RunsTheStepOnceWhileASecondCallerArrives) {
  OneTimeGate gate;
  std::atomic<int32_t> pending{3};
  std::atomic<int> stepRuns{0};
  std::promise<void> entered;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();

  std::thread first([&] {
    const int r = gate.Run(pending, [&] {
      ++stepRuns;
      entered.set_value();
      released.wait();
      pending = 0;
      return 0;
    });
    EXPECT_EQ(r, 0);
  });
  entered.get_future().wait();

  EXPECT_EQ(gate.Run(pending, [&] { ++stepRuns; pending = 0; return 0; }), kOneTimeBusy);
  release.set_value();
  first.join();

  EXPECT_EQ(gate.Run(pending, [&] { ++stepRuns; return 0; }), 0);
  EXPECT_EQ(stepRuns.load(), 1);
  EXPECT_EQ(gate.runs(), 1);
}

// A step that fails leaves its flag set: the next caller runs it again and
// gets its result.
TEST(OneTimeGate, AFailedStepRunsAgain) {
  OneTimeGate gate;
  std::atomic<int32_t> pending{3};
  EXPECT_EQ(gate.Run(pending, [] { return 40; }), 40);
  EXPECT_EQ(gate.Run(pending, [&] { pending = 0; return 0; }), 0);
  EXPECT_EQ(gate.runs(), 2);
  EXPECT_EQ(gate.Run(pending, [] { return 40; }), 0);
  EXPECT_EQ(gate.runs(), 2);
}

// Many callers on many threads: the step runs exactly once.
TEST(OneTimeGate, ManyThreadsRunTheStepOnce) {
  for (int round = 0; round < 50; ++round) {
    OneTimeGate gate;
    std::atomic<int32_t> pending{3};
    std::atomic<int> stepRuns{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
      threads.emplace_back([&] {
        while (!go.load()) std::this_thread::yield();
        while (gate.Run(pending, [&] {
                 ++stepRuns;
                 pending = 0;
                 return 0;
               }) != 0) {
        }
      });
    go = true;
    for (auto& t : threads) t.join();
    ASSERT_EQ(stepRuns.load(), 1) << "round " << round;
  }
}

}  // namespace
