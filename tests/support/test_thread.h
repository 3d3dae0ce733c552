#pragma once
// A thread a test starts beside its own (a check that retries, a peer that
// keeps sending), ended however the test ends.
#include <functional>
#include <thread>
#include <utility>

namespace vantor::test {

// Runs `body` on a thread of its own. When the test ends while the thread
// still runs (a failed assertion returned, an accessor threw), `release` runs
// first — whatever lets the body finish: a peer listening again, a database
// resumed, a loop's flag cleared — and the thread is joined before the
// objects it uses go. A std::thread left joinable would abort the whole test
// program instead of failing one test.
class TestThread {
 public:
  TestThread(std::function<void()> body, std::function<void()> release)
      : release_(std::move(release)), thread_(std::move(body)) {}
  TestThread(const TestThread&) = delete;
  TestThread& operator=(const TestThread&) = delete;
  ~TestThread() {
    if (!thread_.joinable()) return;
    release_();
    thread_.join();
  }

  // Waits for the body to end, as the test's own path does.
  void join() {
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::function<void()> release_;
  std::thread thread_;
};

}  // namespace vantor::test
