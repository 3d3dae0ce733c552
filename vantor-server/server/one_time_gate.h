#pragma once
// OneTimeGate: lets a one-time step of a server run exactly once although
// two workers may reach it at the same moment.
//
// The first caller that finds the step pending runs it; a caller arriving
// while it runs on another thread gets kOneTimeBusy at once and takes its
// waiting path (it never blocks a worker for the length of the step). Every
// call after the step has cleared its pending flag answers 0 without
// running anything.
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>

inline constexpr int kOneTimeBusy = 1;

class OneTimeGate {
 public:
  // `pending`: the step's flag (non-zero while the step is still to be
  // done; the step clears it when it succeeds). Returns 0 when the step is
  // done, kOneTimeBusy while another thread runs it, otherwise the step's
  // own result.
  int Run(const std::atomic<int32_t>& pending, const std::function<int()>& step);

  // How many times the step has been started (for status and tests).
  int32_t runs() const { return runs_.load(); }

 private:
  std::mutex running_;
  std::atomic<int32_t> runs_{0};
};
