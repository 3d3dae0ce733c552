#pragma once
// RunningWork: long work of one room that other rooms step aside for while
// it runs. The room that runs it raises its flag; the rooms that wait read
// it through the server object, so the flags live here, below all of them,
// rather than in the state of the room that raises them.
//
// Threads: atomics, written by the thread that runs the work and read by
// the other workers of the server.
#include <atomic>
#include <cstdint>

struct RunningWork {
  // 1 while a resynchronisation mode runs (app/resync_modes.cpp, worker B).
  // The history tick, the long-task pass and the task and report workers
  // pass the server over meanwhile.
  std::atomic<int32_t> resync{0};
  // 1 while the index check runs (tasks/index_check.cpp), and after it
  // failed until it succeeds. The 90-second check group, the login-module
  // and orphan-media checks and the pull of the hub's stored event log wait
  // for it.
  std::atomic<int32_t> indexCheck{0};
};
