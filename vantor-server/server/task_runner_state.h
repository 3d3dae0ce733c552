#pragma once
// TaskRunnerState: what the task runner (tasks/) keeps from one pass to the
// next: its connection and the stopwatches of its four groups of periodic
// checks (tasks/check_groups.h).
//
// Threads: the task worker of the server's slot, after the one-time work
// (worker B or C) has used the connection and started the stopwatches; the
// task worker waits for that work (`pendingOneTimeTasks`).
#include <atomic>
#include <cstdint>
#include <memory>

#include "utils/cBD.h"
#include "zavt/stop_watch.h"

struct TaskRunnerState {
  // The task worker's connection, kept from one pass of the task runner to
  // the next and lent to its statements and checks. Used first by the
  // one-time work, then by the task worker's thread only.
  std::unique_ptr<cBD> taskConnection;
  // The time since each group of periodic checks last ran.
  ZAVT::StopWatch watch30s;
  ZAVT::StopWatch watch90s;
  ZAVT::StopWatch watch15min;
  ZAVT::StopWatch watch10min;
  // The runner's activity text and how often it changed (its thread only).
  char activityText[3072] = {};
  std::atomic<int32_t> activityTextChanges{0};
};
