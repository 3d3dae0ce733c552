#pragma once
// MigrationState: what the media migrations (migration/) keep between runs:
// whether the media-table upgrade is still to be done. (Their failures are
// the server's outage report's to remember.)
//
// Threads: the start-up worker, the one-time work (worker B or C), the task
// worker and a resynchronisation's schema chain may each run them, one
// after another for one server; atomics.
#include "vantor-server/server/startup_steps.h"

struct MigrationState {
  // The media-table upgrade (migration/media_upgrade.h) runs while set; it
  // clears it when it went through, and later runs return at once.
  PendingFlag pendingMediaUpgrade{kPendingSet};
};
