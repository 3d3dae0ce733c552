#pragma once
// Elapsed-time reader on the monotonic clock of the time seam, so that the
// server's cadences (30 s, 90 s, 10 and 15 minutes) run scaled in tests.
//
// A stopwatch that was never started reads 0. Several threads may read and
// restart one stopwatch: each reading is consistent on its own.
#include <atomic>
#include <cstdint>

namespace ZAVT {

class StopWatch {
 public:
  // (Re)starts counting from now.
  void Start();
  // Returns the elapsed milliseconds and freezes the reading at that value
  // until the next Start().
  int64_t Stop();

  int64_t getMilliseconds() const;
  int64_t getSeconds() const;  // whole seconds
  int64_t getMinutes() const;  // whole minutes
  bool isRunning() const;

 private:
  static constexpr int64_t kNone = -1;
  std::atomic<int64_t> startUs_{kNone};   // seam time of the last Start()
  std::atomic<int64_t> frozenUs_{kNone};  // elapsed time kept by Stop()
};

}  // namespace ZAVT
