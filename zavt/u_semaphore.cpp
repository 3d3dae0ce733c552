#include "zavt/u_semaphore.h"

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
    // The deadline is on the seam clock, so a test waits a scaled time or
    // until it moves its manual clock past the deadline.
    const int64_t deadline = vantor::timeseam::monotonicUs() + static_cast<int64_t>(ms) * 1000;
    while (sm->taken) {
      const int64_t left = deadline - vantor::timeseam::monotonicUs();
      if (left <= 0) return 1;
      vantor::timeseam::waitFor(sm->freed, lock, left);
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
