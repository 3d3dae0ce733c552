#pragma once
// IntegrityState: what the checks of the stored data (integrity/) keep
// between runs: the turns of the duplicate hub-id check. (What fails is the
// server's outage report's to remember.)
//
// Threads: the start-up worker, the task worker and a resynchronisation's
// schema chain may each start the duplicate check; its runs take turns on
// the lock below. The synchronisation tick reads `duplicateCheckRunning`.
#include <atomic>
#include <cstdint>
#include <mutex>

struct IntegrityState {
  // Runs of the duplicate hub-id check (integrity/duplicate_id_check.h) take
  // turns on this lock, held for a whole run.
  std::mutex duplicateCheckLock;
  // Runs of the check in progress or waiting for their turn: the
  // synchronisation tick does no synchronisation while it is not 0.
  std::atomic<int32_t> duplicateCheckRunning{0};
};
