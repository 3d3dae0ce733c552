#include "zavt/time_seam.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "support/manual_clock.h"
#include "support/scoped_state.h"
#include "support/test_support.h"
#include "zavt/timer_service.h"

namespace {

using Clock = std::chrono::steady_clock;
using vantor::test::ManualClock;
namespace seam = vantor::timeseam;

long realMsOf(int64_t nominalMs) {
  auto start = Clock::now();
  seam::sleepMs(nominalMs);
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Scaled clock ----------------------------------------------------------------

TEST(TimeSeam, ScaledPauseTakesAFractionAndTheClockAgrees) {
  ASSERT_DOUBLE_EQ(seam::scale(), vantor::test::kTestTimeScale);
  int64_t before = seam::monotonicMs();
  long real = realMsOf(5000);  // a 5-second retry pause
  int64_t nominal = seam::monotonicMs() - before;
  EXPECT_GE(real, 100);      // 5000 * 0.02
  EXPECT_GE(nominal, 5000);  // the scaled clock saw the full pause
}

TEST(TimeSeam, UnscaledPauseWaitsTheFullTimeAndAChangeOfScaleKeepsTheClockGoingOn) {
  const double saved = seam::scale();
  int64_t before = seam::monotonicUs();
  {
    vantor::test::ScopedTimeScale realTime(1.0);
    ASSERT_EQ(seam::scale(), 1.0);
    EXPECT_GE(realMsOf(300), 300);
  }
  EXPECT_EQ(seam::scale(), saved);
  EXPECT_GE(seam::monotonicUs() - before, 300000);
}

TEST(TimeSeam, RefusesScalesOutsideTheRange) {
  double saved = seam::scale();
  EXPECT_FALSE(seam::setScale(0.0));
  EXPECT_FALSE(seam::setScale(-1.0));
  EXPECT_FALSE(seam::setScale(2.0));
  EXPECT_DOUBLE_EQ(seam::scale(), saved);
  EXPECT_EQ(realMsOf(0), 0);
}

TEST(TimeSeam, ScaledWallClockIsTheMachines) {
  EXPECT_FALSE(seam::manualClock());
  const auto machine = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  EXPECT_NEAR(static_cast<double>(seam::wallClockSeconds()), static_cast<double>(machine), 2.0);
  seam::advanceMs(100000);  // no effect on the scaled clock
  seam::setWallClockUs(0);
  EXPECT_NEAR(static_cast<double>(seam::wallClockSeconds()), static_cast<double>(machine), 2.0);
}

// Manual clock ----------------------------------------------------------------

TEST(ManualClock, StandsStillUntilMovedAndTheDriversPausesMoveIt) {
  ManualClock clock(1700000000);
  const int64_t start = seam::monotonicUs();
  const int64_t wall = seam::wallClockUs();
  EXPECT_EQ(wall, 1700000000LL * 1000000);
  // Real time passes: the clock does not see it.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(seam::monotonicUs(), start);

  clock.advanceMs(1500);
  EXPECT_EQ(seam::monotonicUs() - start, 1500000);
  // A 20-second retry pause of the driving thread returns at once, 20 s on.
  const auto real = Clock::now();
  seam::sleepMs(20000);
  seam::sleepUs(250);
  EXPECT_LT(Clock::now() - real, std::chrono::seconds(5));
  EXPECT_EQ(seam::monotonicUs() - start, 21500250);
  EXPECT_EQ(seam::wallClockUs() - wall, 21500250);
  EXPECT_EQ(seam::wallClockSeconds(), 1700000021);

  clock.setWallClock(1800000000);
  EXPECT_EQ(seam::wallClockSeconds(), 1800000000);
  EXPECT_EQ(seam::monotonicUs() - start, 21500250);  // the monotonic clock did not jump
  // Negative and zero moves do nothing.
  clock.advanceMs(-5);
  clock.advanceMs(0);
  EXPECT_EQ(seam::monotonicUs() - start, 21500250);
}

TEST(ManualClock, APauseOfAnotherThreadEndsWhenTheClockReachesItsEnd) {
  ManualClock clock;
  std::atomic<int> done{0};
  std::thread sleeper([&] {
    seam::sleepMs(5000);
    ++done;
    seam::sleepMs(5000);
    ++done;
  });
  ASSERT_TRUE(clock.waitForPauses(1));
  // Real time passes: the pause does not see it.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(done.load(), 0);
  clock.advanceMs(4999);
  EXPECT_EQ(seam::waitingPauses(), 1);
  // The move that reaches the end returns once the sleeper has left it.
  clock.advanceMs(1);
  EXPECT_TRUE(vantor::test::waitFor([&] { return done.load() == 1; }));
  // The second pause starts at the sleeper's own time and needs 5 s more.
  ASSERT_TRUE(clock.waitForPauses(1));
  clock.advanceMs(4999);
  EXPECT_EQ(done.load(), 1);
  clock.advanceMs(1);
  sleeper.join();
  EXPECT_EQ(done.load(), 2);
}

TEST(ManualClock, AMoveReturnsAfterThePausesItEndedHaveLeft) {
  ManualClock clock;
  constexpr int kThreads = 4;
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) threads.emplace_back([i] { seam::sleepMs(100 * (i + 1)); });
  ASSERT_TRUE(clock.waitForPauses(kThreads));
  for (int step = 1; step <= kThreads; ++step) {
    clock.advanceMs(100);
    EXPECT_EQ(seam::waitingPauses(), kThreads - step);
  }
  for (auto& t : threads) t.join();
}

TEST(ManualClock, BackOnTheScaledClockThePausesGoOnAndTimeNeverGoesBack) {
  int64_t before = seam::monotonicUs();
  std::atomic<bool> done{false};
  std::thread sleeper;
  {
    ManualClock clock;
    clock.advanceMs(3600 * 1000);  // an hour on
    sleeper = std::thread([&] {
      seam::sleepMs(1000);  // 20 ms of real time once scaled
      done = true;
    });
    ASSERT_TRUE(clock.waitForPauses(1));
    EXPECT_FALSE(done.load());
  }
  EXPECT_FALSE(seam::manualClock());
  sleeper.join();
  EXPECT_TRUE(done.load());
  EXPECT_GE(seam::monotonicUs() - before, 3600LL * 1000 * 1000);
}

// A timed wait of the driving thread that no signal ends moves the clock by
// its whole time-out; one that a signal ends leaves the clock where it was.
TEST(ManualClock, ATimedWaitOfTheDriverEitherTimesOutWhollyOrNotAtAll) {
  ManualClock clock;
  std::mutex mutex;
  std::condition_variable cv;
  bool signalled = false;
  const int64_t start = seam::monotonicUs();
  {
    std::unique_lock lock(mutex);
    seam::waitFor(cv, lock, 10 * 1000 * 1000);
  }
  EXPECT_EQ(seam::monotonicUs() - start, 10 * 1000 * 1000);

  std::thread signaller([&] {
    std::lock_guard lock(mutex);
    signalled = true;
    cv.notify_all();
  });
  {
    std::unique_lock lock(mutex);
    // A scaled hour of real time is 72 s: the signal comes long before.
    while (!signalled) seam::waitFor(cv, lock, 3600LL * 1000 * 1000);
  }
  signaller.join();
  EXPECT_EQ(seam::monotonicUs() - start, 10 * 1000 * 1000);
}

TEST(ManualClock, EveryMoveCountsTheTimersDownBeforeItReturns) {
  ManualClock clock;
  hal_timer timer;
  timer.Initialize(4, "TimerSincData");
  timer = 5000;
  clock.advanceMs(1234);
  EXPECT_EQ(timer.value(), 3766u);
  seam::sleepMs(3765);
  EXPECT_EQ(timer.value(), 1u);
  EXPECT_FALSE(timer.Stopped());
  clock.advanceMs(1);
  EXPECT_TRUE(timer.Stopped());
  EXPECT_EQ(timer.lastLoad(), 5000u);
}

}  // namespace
