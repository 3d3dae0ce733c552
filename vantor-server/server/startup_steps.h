#pragma once
// StartupSteps: where a server stands in its one-time steps. The start-up
// sequence (worker A) runs its steps until each has succeeded once; the
// other workers wait for the steps they depend on. Every room may read these
// flags: they are the server's phases, not the state of one subsystem.
//
// Threads: the flags are atomics, written by the thread that runs the step
// and read by every worker of the server. `watchRetry` is started on the
// main thread by the server's start and restarted by a failed step or check
// on the thread that ran it; only the task tables' step reads it.
#include <atomic>
#include <cstdint>

#include "vantor-server/server/one_time_gate.h"
#include "zavt/stop_watch.h"

// The client's database as the start-up meets it (the database-name check,
// the reset of users left half-sent, the start-up sequence's wait for it): a
// road of the server's outage report (outage_report.h), so that a database
// that does not let the server in is told once, whichever met it first, and
// once more when it answers.
inline constexpr const char* kStartupDatabaseRoad = "inicialização: banco de dados";

// The start-up sequence's other failures (a step of the start-up
// maintenance, the task tables): the sequence runs again about once a
// second until it has gone through, so each reason is told once, and the
// sequence's end once.
inline constexpr const char* kStartupRoad = "inicialização";

// 3 while a one-time step is still to be done, 0 once it has succeeded.
using PendingFlag = std::atomic<int32_t>;
inline constexpr int32_t kPendingSet = 3;
inline constexpr int32_t kPendingDone = 0;

struct StartupSteps {
  // The start-up sequence (app/startup_sequence.cpp): worker A runs it while
  // set; cleared once every step has passed. Workers B and C, the task and
  // report workers pass the server over until then.
  PendingFlag pendingStartup{kPendingSet};
  // The steps of the sequence, each cleared by its own success: the
  // database-name check (server/database_name_check.cpp), the start-up
  // maintenance (app/startup_maintenance.cpp), its build-version check
  // (app/build_version_check.cpp) and the task tables
  // (tasks/task_tables.cpp).
  PendingFlag pendingDatabaseName{kPendingSet};
  PendingFlag pendingMaintenance{kPendingSet};
  PendingFlag pendingBuildVersion{kPendingSet};
  PendingFlag pendingTaskTables{kPendingSet};
  // The schema chain (app/schema_check.cpp); a resynchronisation sets it
  // again, so that the chain runs once more after the mode.
  PendingFlag pendingTableCheck{kPendingSet};
  // The one-time work after start-up (tasks/task_runner.cpp), run behind
  // `oneTimeTasksGate` by whichever of workers B and C comes first. The task
  // runner, the report workers and the history tick do nothing until it is
  // cleared.
  PendingFlag pendingOneTimeTasks{kPendingSet};
  OneTimeGate oneTimeTasksGate;
  // Started with the server and restarted by a failed step or check: the
  // task tables' step waits until it shows kTaskTablesStartWaitMs.
  ZAVT::StopWatch watchRetry;
};
