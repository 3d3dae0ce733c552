#pragma once
// SyncTickState: what the synchronisation tick (app/sinc_tick.cpp) and the
// resynchronisation modes it runs (app/resync_modes.cpp) keep from one tick
// to the next.
//
// Threads: worker B of the server's slot; loaded by the server's start on
// the main thread before the worker sees the server.
#include <atomic>
#include <cstdint>

#include "zavt/stop_watch.h"
#include "zavt/timer_service.h"

struct SyncTickState {
  // The time since the tick last began or ended.
  ZAVT::StopWatch watchSincTick;
  // The tick looks for resynchronisation requests when it has run out, and
  // loads it with kResyncCheckPeriodMs (0 at the start: the first tick looks).
  hal_timer tcheckConn;
  // Loaded by the server's start with kFirstConnectionCloseMs; nothing
  // waits on it.
  hal_timer TimerCloseConn;
  // The marker of the last resynchronisation mode that ran (partial or
  // full); 0 when none has run since the start.
  std::atomic<int32_t> lastResyncMode{0};
  // Reset by the server's start; nothing counts in it.
  std::atomic<int32_t> legacyEventCount{0};
};
