/*
 * A watcher thread sleeps towards the uptime limit, recomputing the time left after each wake-up,
 * and at the limit runs the replacement action or ends the process. run() records the start time
 * and starts that thread; changing the limit only stores it and wakes the watcher.
 */
#include "zavt/recycle.h"

#include <cstdio>
#include <cstdlib>

#include <spdlog/spdlog.h>

#include "zavt/log.h"
#include "zavt/time_seam.h"

namespace ZAVT {
namespace {

// Longest single wait of the watcher, so a clock that jumps or a lost
// wake-up costs at most this much.
constexpr int64_t kMaxWaitMs = 60 * 1000;

// Takes 64 bits so that hours * 60 cannot overflow first: 40,000,000 hours is 2,400,000,000
// minutes and is cut to INT32_MAX.
int clampMinutes(int64_t minutes) {
  if (minutes <= 0) return 0;
  return minutes > INT32_MAX ? INT32_MAX : static_cast<int>(minutes);
}

void recycleNow(int minutes) {
  LOGW("process recycling: %d h %d min of uptime reached, ending with code %d to be restarted",
       minutes / 60, minutes % 60, sRecycle::kExitRecycle);
  if (auto logger = vantor::log::logger()) logger->flush();
  std::fprintf(stderr, "vantor-server: process recycling after %d minutes of uptime (exit %d)\n",
               minutes, sRecycle::kExitRecycle);
  std::fflush(stdout);
  std::fflush(stderr);
  // No orderly shutdown exists for the worker threads: end without running
  // static destructors under them.
  std::_Exit(sRecycle::kExitRecycle);
}

}  // namespace

sRecycle::sRecycle(int hours) : timeoutMinutes_(clampMinutes(static_cast<int64_t>(hours) * 60)) {}

sRecycle::~sRecycle() {
  {
    // Set under the mutex so the watcher cannot miss it between testing stop_ and starting to
    // wait.
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  changed_.notify_all();
  if (watcher_.joinable()) watcher_.join();
}

void sRecycle::run() {
  std::lock_guard lock(mutex_);
  if (watcher_.joinable()) return;
  startMs_.store(vantor::timeseam::monotonicMs());
  watcher_ = std::thread([this] { watch(); });
}

void sRecycle::setTimeOutHours(int hours) {
  setTimeOutMinutes(clampMinutes(static_cast<int64_t>(hours) * 60));
}

void sRecycle::setTimeOutMinutes(int minutes) {
  timeoutMinutes_.store(clampMinutes(minutes));
  changed_.notify_all();
}

int64_t sRecycle::remainingMs() const {
  int64_t start = startMs_.load();
  int minutes = timeoutMinutes_.load();
  if (start < 0 || minutes <= 0) return -1;
  int64_t left = start + static_cast<int64_t>(minutes) * 60000 - vantor::timeseam::monotonicMs();
  // An overdue limit is cut to 0 because watch() acts on exactly 0 and takes a negative value as
  // no limit running.
  return left > 0 ? left : 0;
}

void sRecycle::setOnTimeOut(std::function<void()> action) {
  std::lock_guard lock(mutex_);
  onTimeOut_ = std::move(action);
}

void sRecycle::watch() {
  std::unique_lock lock(mutex_);
  while (!stop_) {
    int64_t left = remainingMs();
    if (left == 0) {
      int minutes = timeoutMinutes_.load();
      // Copied and then called without the lock, so the action may itself call setOnTimeOut
      // without a deadlock.
      auto action = onTimeOut_;
      lock.unlock();
      if (action) {
        action();
        return;
      }
      recycleNow(minutes);
    }
    int64_t waitMs = left < 0 || left > kMaxWaitMs ? kMaxWaitMs : left;
    vantor::timeseam::waitFor(changed_, lock, waitMs * 1000);
  }
}

}  // namespace ZAVT
