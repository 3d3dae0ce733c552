#pragma once
// SyncPassState: what the synchronisation (sync/) keeps from one tick to the
// next: its connection, the timer that says when the next pass is due, the
// pass's progress and the request records it fills for the hub.
//
// Threads: worker B of the server's slot (the tick, its pass and the steps
// they call), or the thread that calls SincData; the resynchronisation modes
// of the tick count their work in `activityCount` too. The counts are
// atomics so that other threads may read them; the rest belongs to the
// thread that runs the pass.
#include <atomic>
#include <cstdint>
#include <memory>

#include "hub-sdk/kordex_media_commands.h"
#include "hub-sdk/kordex_user_commands.h"
#include "utils/cBD.h"
#include "zavt/timer_service.h"

struct SyncPassState {
  // The synchronisation worker's connection, kept from one tick to the next
  // and lent to the tick, its pass and the steps they call (opened and
  // renewed by cVantorServer::KeptConnection).
  std::unique_ptr<cBD> syncConnection;
  // The next pass is due when it has run out: the server's start loads it
  // with kFirstSyncPassMs, each pass with the wait after a completed or a cut
  // pass (server/cadences.h).
  hal_timer TimerSincData;
  // The rows the pass found waiting and those it has done.
  std::atomic<int32_t> syncTotal{0};
  std::atomic<int32_t> syncDone{0};
  // What the pass is doing, for its debug lines and records.
  char syncText[256] = {};
  // Failures of a hub counter's erase in a row, counted by the user and the
  // media writes (back to 0 at the fourth, when a user's publishes its
  // reason in `syncText`).
  std::atomic<int32_t> errorRepeats{0};
  // The tick's work counted, in the pass's texts (reset at the start).
  std::atomic<int32_t> activityCount{0};
  // Request records of the pass. The buffers of `sdkMedia` are given by the
  // last step of the start-up sequence and live until the process ends.
  tpKORDEX_SDK_VANTOR_MEDIA sdkMedia{};
  tpKORDEX_SDK_VANTOR_USER sdkUser{};
};
