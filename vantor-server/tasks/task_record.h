#pragma once
// The task queue's rows: one task of tbltasks in memory (tpDBTASK), the
// codes of its type and state, and those of its runs in tbltasks_log.
//
// A task is work the server hands to itself for later: SQL statements that
// must not run inline (an index the index check found missing, a reindex
// asked from the console) are queued by the builders of task_queue.cpp and
// run one by one by the task runner, retried until they succeed
// (task_execution.cpp). Each run leaves a row in tbltasks_log.
#include <cstddef>
#include <cstdint>
#include <ctime>

#include "platform/rtc_time.h"

// What a task does (column tipo).
enum TaskType : int32_t {
  kTaskSql = 1,       // an SQL text, run by tktasks_01
  // The runner reads neither of these: such a row stays due, untouched, for
  // whatever program of the suite runs it.
  kTaskShell = 2,     // a program with its arguments (tktasks_02)
  kTaskNoAction = 3,  // a task without action
};

// Where a task stands (column statuscode).
enum TaskStatusCode : int32_t {
  kTaskNew = -1,      // as the builders queue it
  kTaskStarted = 0,   // started by the runner, or waiting for its retry
  kTaskFinished = 1,  // succeeded, or failed in a way that counts as done
};

// The condition on tbltasks that selects the pending tasks (new or started):
// the duplicate rule of the queue and the runner's choice of due rows.
inline constexpr const char* kTaskPendingCondition = "statuscode<=0";

// The most due rows one pass of the runner takes, oldest first. Any member
// of zavusr may fill the table: the bound keeps what a pass holds in memory,
// and how long the periodic checks behind it wait, within reach; the rest
// come on the next passes.
inline constexpr int kTaskDueRowsPerPass = 200;

// One run of a task in tbltasks_log: its `retcode`, and its `statuscode`.
enum TaskRunResult : int32_t {
  kRunRunning = -1,
  kRunSucceeded = 0,
  kRunFailed = 1,
};
enum TaskRunState : int32_t {
  kRunOpen = 0,
  kRunEnded = 1,
};

// Sizes of the record's text fields, terminator included: a description of
// at most 99 bytes, a command of at most 2047 (the runner reads the stored
// command into a field of this size, so the builders refuse a longer one).
inline constexpr size_t kTaskDescriptionSize = 100;
inline constexpr size_t kTaskStatusSize = 1024;
inline constexpr size_t kTaskCommandSize = 2048;

// One row of tbltasks. A time whose year is 0 is not set. Value-initialise
// it (`tpDBTASK task{};`): the builders start from a cleared record.
struct tpDBTASK {
  uint32_t id;
  uint32_t dependencyID;  // a task that must finish first; 0 for none
  int32_t tipo;           // TaskType
  uint32_t logId;         // the run's tbltasks_log row; 0 before the run
  char descricao[kTaskDescriptionSize];
  char status[kTaskStatusSize];
  // The plain command in the builders; the stored (enciphered) text in the
  // runner.
  char cmd[kTaskCommandSize];
  int32_t retcode;
  int32_t statusCode;     // TaskStatusCode
  int32_t qtdeExecucoes;  // times the runner started it
  int32_t periodicidade;  // stored, not read by the server
  int32_t intervalo;      // stored, not read by the server
  RTCTime dt_iniciar_em;  // earliest start (now when not set)
  RTCTime dt_terminar_em;
  RTCTime dt_status;
};

// The time `ms` from now on the server's clock (the time seam's wall clock,
// in local time as every time of the table is written): when a task put off
// is due again. The runner reads the same clock to tell which are due.
inline RTCTime TASK_StartIn(int64_t ms) {
  RTCTime now{};
  RTCGetTime(&now);
  RTCTime start{};
  RTCTimeFromTimeT(RTCTimeToTimeT(now) + static_cast<time_t>(ms / 1000), 0, &start);
  return start;
}
