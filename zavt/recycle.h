#pragma once
// Process recycling: a long-running server is restarted now and then so
// that slow leaks and stale connections cannot pile up for months.
//
// Policy. The value is hours of uptime, counted from run(). When it is
// reached the recycler logs a warning, flushes the log and ends the process
// with exit code 75 (kExitRecycle, EX_TEMPFAIL), which the service manager
// restarts (Restart=on-failure, or RestartForceExitStatus=75). No other
// path of the program uses that code, so an operator can tell a planned
// recycle from a crash. A value of 0 or below switches recycling off.
// The value may be changed at any time; the watcher applies it at once.
// Uptime is read on the time seam's monotonic clock.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

namespace ZAVT {

class sRecycle {
 public:
  static constexpr int kExitRecycle = 75;

  explicit sRecycle(int hours);
  // Stops the watcher; the process is then not recycled.
  ~sRecycle();
  sRecycle(const sRecycle&) = delete;
  sRecycle& operator=(const sRecycle&) = delete;

  // Starts the watcher thread (once; later calls do nothing).
  void run();
  void setTimeOutHours(int hours);
  int timeOutHours() const { return timeoutMinutes_.load() / 60; }
  // Finer setting for tests and short trials.
  void setTimeOutMinutes(int minutes);

  // Nominal milliseconds until recycling; -1 while switched off or before run().
  int64_t remainingMs() const;

  // Replaces what happens at the time-out (tests); the default logs and
  // ends the process.
  void setOnTimeOut(std::function<void()> action);

 private:
  void watch();

  std::atomic<int> timeoutMinutes_;
  std::atomic<int64_t> startMs_{-1};  // seam time of run()
  std::function<void()> onTimeOut_;   // set before run()
  std::mutex mutex_;
  std::condition_variable changed_;
  bool stop_ = false;                 // guarded by mutex_
  std::thread watcher_;
};

}  // namespace ZAVT
