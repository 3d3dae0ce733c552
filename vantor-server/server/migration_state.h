#pragma once
// MigrationState: what the media migrations (migration/) keep between runs:
// whether the media-table upgrade is still to be done, and how many runs of
// it and of the contacts migration failed in a row, so that the first
// failure is logged at error and the rest at debug until a run passes.
//
// Threads: the start-up worker, the one-time work (worker B or C), the task
// worker and a resynchronisation's schema chain may each run them, one
// after another for one server; atomics.
#include <atomic>
#include <cstdint>

#include "vantor-server/server/startup_steps.h"

struct MigrationState {
  // The media-table upgrade (migration/media_upgrade.h) runs while set; it
  // clears it when it went through, and later runs return at once.
  PendingFlag pendingMediaUpgrade{kPendingSet};
  // Failures of the media-table upgrade since it last ran through.
  std::atomic<int32_t> mediaUpgradeFailures{0};
  // Failures of the contacts migration since its last run without one.
  std::atomic<int32_t> contactsFailures{0};
};
