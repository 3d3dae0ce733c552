#include "vantor-server/server/one_time_gate.h"

int OneTimeGate::Run(const std::atomic<int32_t>& pending, const std::function<int()>& step) {
  if (pending.load() == 0) return 0;
  std::unique_lock hold(running_, std::try_to_lock);
  if (!hold.owns_lock()) return kOneTimeBusy;
  // The other worker may have finished between the test above and the lock.
  if (pending.load() == 0) return 0;
  ++runs_;
  return step();
}
