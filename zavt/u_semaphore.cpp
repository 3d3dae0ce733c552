#include "zavt/u_semaphore.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "zavt/time_seam.h"

struct u_SM {
  std::mutex mutex;
  std::condition_variable freed;
  bool taken = false;  // guarded by mutex
};

u_SM_HANDLE u_SM_Create() { return new u_SM(); }

int u_SM_Take(u_SM_HANDLE sm, int ms) {
  if (sm == nullptr) return 1;
  std::unique_lock lock(sm->mutex);
  if (ms < 0) {
    sm->freed.wait(lock, [sm] { return !sm->taken; });
  } else {
    // The deadline is on the seam clock so a scaled test waits a scaled time;
    // each real wait is the remaining nominal time converted back.
    const int64_t deadline = vantor::timeseam::monotonicMs() + ms;
    while (sm->taken) {
      int64_t left = deadline - vantor::timeseam::monotonicMs();
      if (left <= 0) return 1;
      auto real = std::chrono::microseconds(
          static_cast<int64_t>(static_cast<double>(left) * 1000.0 * vantor::timeseam::scale()) + 1);
      sm->freed.wait_for(lock, real);
    }
  }
  sm->taken = true;
  return 0;
}

int u_SM_Release(u_SM_HANDLE sm) {
  if (sm == nullptr) return 1;
  {
    std::lock_guard lock(sm->mutex);
    sm->taken = false;
  }
  sm->freed.notify_one();
  return 0;
}

void u_SM_Destroy(u_SM_HANDLE sm) { delete sm; }
