#pragma once
// What runs when: every periodic job of a server in one table, with its
// cadence, the thread that runs it and the connection its statements run
// on, the way a reader of a server's cron function sees at once everything
// that runs. The periods are those of cadences.h.
//
// The table is the schedule: every loop that runs a periodic job takes its
// cadence from the job's row, and names at the call the thread it is, the
// pace it keeps and the function it calls (CadenceOf, RunsAs, PassRestOf
// below), so the build stops when a row and its loop disagree. The task
// runner's check groups are built from the table the same way
// (tasks/check_groups.cpp): each group's period, its reading and whether it
// waits for the index check come from its rows, and the build fails when a
// group's rows disagree or a row of the task worker's checks is in no group.
// The table of server/README.md is this one written out; a test holds the
// two together.
//
// Not periodic, so not here: the live events (the hub's event thread, one
// event at a time as the hub sends it), the status routes (on request), the
// report program a launch starts (a thread of its own until it ends), the
// console jobs (a process of their own). Work nothing runs yet is not here
// either: the daily per-location counts and the long-task pass (events/).
// The layers below the server keep their own periods (cadences.h names
// them).
#include <cstddef>
#include <string_view>

#include "vantor-server/server/cadences.h"

namespace vantor::schedule {

// The thread a job runs on. Each slot has its own workers A, B and C, one
// task worker and two report workers ("xls" and "pdf"); each does its jobs
// for the slot's servers one after another.
enum class Thread {
  kStartupWorker,      // worker A: the start-up sequence
  kSyncWorker,         // worker B: the synchronisation tick
  kEventWorker,        // worker C: access events and history
  kSyncOrEventWorker,  // whichever of workers B and C comes first
  kTaskWorker,         // the task worker: the task runner
  kReportWorkers,      // both report workers, each for its format
  kMainThread,
};

// What a job's statements run on.
enum class Connection {
  kNone,               // no database
  kOwn,                // connections of its own, opened for the run
  kSync,               // the kept `syncConnection` (worker B)
  kHistory,            // the kept `historyConnection` (worker C)
  kTask,               // the kept `taskConnection` (the task worker)
  kTaskDefaultClient,  // `taskConnection` when the server is the default
                       // client's (whose database it works on), else its own
  kReport,             // the report worker's kept report connection
  kReportAndMain,      // the report worker's kept report and main ones
  kHubFiles,           // no database: the hub's file service (HTTPS)
};

// How a job's cadence is kept.
enum class Pace {
  // Once per server object, after its start-up sequence.
  kOnce,
  // On every pass of its worker until it has succeeded once; the worker
  // rests `periodMs` after each pass.
  kUntilDone,
  // On every pass of its worker, which rests `periodMs` after each pass,
  // plus `slotStaggerMs` times its slot number.
  kEveryPass,
  // When a timer loaded with `periodMs` has run out, looked at on every pass
  // of its worker.
  kTimer,
  // When a stopwatch restarted at each run shows more than `periodMs`, read
  // in whole `unitMs`, looked at on every pass of its worker: the 30-second
  // group runs 31 s after it last ran.
  kStopwatch,
  // `periodMs` after its last run completed, `afterCutMs` after one that
  // was cut short; looked at on every pass of its worker.
  kAfterRun,
};

enum class Job {
  kStartupSequence,
  kOneTimeWork,
  kHubChannel,
  kResyncRequests,
  kCardNumbers,
  kSyncPass,
  kHubRoad,
  kHistoryDownload,
  kHistoryImport,
  kQueuedTasks,
  kStuckUsers,
  kMediaValidity,
  kDuplicateHubIds,
  kTaskCleanUp,
  kButtonEvents,
  kStatisticsNotice,
  kFacialEventIds,
  kIdleConnections,
  kMediaUpgrade,
  kContacts,
  kVisitorMedia,
  kVisitCloseOut,
  kOldLogs,
  kOrphanMedia,
  kImpossibleDates,
  kReportLaunches,
  kDeliveryMessages,
  kIdleNotice,
};

// What a job does while the index check runs.
enum class WhileIndexCheck {
  kRuns,
  // Its turn waits: the first pass after the check runs it.
  kWaits,
  // It does nothing on that run; its next turn comes at its cadence.
  kSkipped,
};

struct Cadence {
  Pace pace;
  int periodMs = 0;
  int unitMs = 0;         // kStopwatch
  int afterCutMs = 0;     // kAfterRun
  int slotStaggerMs = 0;  // kEveryPass
  WhileIndexCheck whileIndexCheck = WhileIndexCheck::kRuns;
};

inline constexpr int kSecondMs = 1000;
inline constexpr int kMinuteMs = 60 * 1000;

constexpr Cadence Once() { return {.pace = Pace::kOnce}; }
constexpr Cadence UntilDone(int restMs) { return {.pace = Pace::kUntilDone, .periodMs = restMs}; }
constexpr Cadence EveryPass(int restMs, int slotStaggerMs = 0) {
  return {.pace = Pace::kEveryPass, .periodMs = restMs, .slotStaggerMs = slotStaggerMs};
}
constexpr Cadence Timer(int periodMs) { return {.pace = Pace::kTimer, .periodMs = periodMs}; }
constexpr Cadence Stopwatch(int periodMs, int unitMs,
                            WhileIndexCheck whileIndexCheck = WhileIndexCheck::kRuns) {
  return {.pace = Pace::kStopwatch, .periodMs = periodMs, .unitMs = unitMs,
          .whileIndexCheck = whileIndexCheck};
}
constexpr Cadence AfterRun(int periodMs, int afterCutMs) {
  return {.pace = Pace::kAfterRun, .periodMs = periodMs, .afterCutMs = afterCutMs};
}

struct PeriodicJob {
  Job job;
  const char* name;   // what it does
  const char* entry;  // the function that does it
  Cadence cadence;
  Thread thread;
  Connection connection;
};

// The check groups' cadences.
inline constexpr Cadence kEvery30s = Stopwatch(cadence::kChecksEvery30sMs, kSecondMs);
inline constexpr Cadence kEvery90s =
    Stopwatch(cadence::kChecksEvery90sMs, kSecondMs, WhileIndexCheck::kWaits);
inline constexpr Cadence kEvery15min = Stopwatch(cadence::kChecksEvery15minMs, kMinuteMs);
inline constexpr Cadence kEvery10min = Stopwatch(cadence::kChecksEvery10minMs, kMinuteMs);

// In the order of a server's life: the start-up, the synchronisation tick,
// the history, the task runner with its check groups (in the order a pass
// tests them), the reports.
inline constexpr PeriodicJob kPeriodicJobs[] = {
    {Job::kStartupSequence, "start-up sequence", "Sinc_CheckAndExecute",
     UntilDone(cadence::kWorkerPassPauseMs), Thread::kStartupWorker, Connection::kOwn},
    {Job::kOneTimeWork, "one-time work after start-up", "DoTasks_OneTime_WhenStartup", Once(),
     Thread::kSyncOrEventWorker, Connection::kTask},
    // The synchronisation tick.
    {Job::kHubChannel, "hub channel marked", "tkSincBdCommand",
     EveryPass(cadence::kWorkerPassPauseMs), Thread::kSyncWorker, Connection::kNone},
    {Job::kResyncRequests, "resynchronisation requests", "tkSincBdCommand_CheckResinc",
     Timer(cadence::kResyncCheckPeriodMs), Thread::kSyncWorker, Connection::kSync},
    {Job::kCardNumbers, "clear card numbers encoded, between passes", "NsCripto",
     EveryPass(cadence::kWorkerPassPauseMs), Thread::kSyncWorker, Connection::kSync},
    {Job::kSyncPass, "synchronisation pass", "SincData",
     AfterRun(cadence::kSyncPassAfterCompletedMs, cadence::kSyncPassAfterCutMs),
     Thread::kSyncWorker, Connection::kSync},
    {Job::kHubRoad, "hub road's outage told", "ReportHubLink",
     EveryPass(cadence::kWorkerPassPauseMs), Thread::kSyncWorker, Connection::kNone},
    // The history.
    {Job::kHistoryDownload, "history files downloaded from the hub",
     "SincHistorico_Process_Master_UploadedData_Download_From_CKordex",
     EveryPass(cadence::kEventWorkerPassPauseMs), Thread::kEventWorker, Connection::kHubFiles},
    {Job::kHistoryImport, "history envelopes imported",
     "SincHistorico_Process_Master_UploadedData", EveryPass(cadence::kEventWorkerPassPauseMs),
     Thread::kEventWorker, Connection::kHistory},
    // The task runner.
    {Job::kQueuedTasks, "queued tasks that are due", "DoTasks",
     EveryPass(cadence::kTaskWorkerPassPauseMs, cadence::kTaskWorkerSlotStaggerMs),
     Thread::kTaskWorker, Connection::kTask},
    {Job::kStuckUsers, "users left in states 4 and 7 queued again", "Task_Check_SincData_4_OR_7",
     kEvery30s, Thread::kTaskWorker, Connection::kTask},
    {Job::kMediaValidity, "expired media disabled", "VANTOR_checkMidiaValidade", kEvery30s,
     Thread::kTaskWorker, Connection::kTask},
    {Job::kDuplicateHubIds, "duplicate hub ids repaired",
     "VANTOR_checkMidia_Duplicated_IdController", kEvery30s, Thread::kTaskWorker,
     Connection::kTask},
    {Job::kTaskCleanUp, "finished tasks and old runs deleted", "tasksClean", kEvery90s,
     Thread::kTaskWorker, Connection::kTaskDefaultClient},
    {Job::kButtonEvents, "push-button and line-error events retyped", "CheckVantorBotEvents",
     kEvery90s, Thread::kTaskWorker, Connection::kTask},
    {Job::kStatisticsNotice, "statistics (switched off: a debug notice)", "VANTOR_Stats",
     kEvery90s, Thread::kTaskWorker, Connection::kNone},
    {Job::kFacialEventIds, "facial events given their medium's id", "CheckVantorFacialMidiaId",
     kEvery15min, Thread::kTaskWorker, Connection::kTask},
    {Job::kIdleConnections, "idle connections of other clients ended",
     "Database_CloseIdleConnections", kEvery15min, Thread::kTaskWorker, Connection::kTask},
    {Job::kMediaUpgrade, "media-table upgrade, until it has gone through", "tblMidiasUpgrade",
     kEvery10min, Thread::kTaskWorker, Connection::kTask},
    {Job::kContacts, "contacts migration", "VANTOR_CheckTable_contacts", kEvery10min,
     Thread::kTaskWorker, Connection::kTask},
    {Job::kVisitorMedia, "visitors' credentials off the hubs", "VANTOR_checkVisitantes",
     kEvery10min, Thread::kTaskWorker, Connection::kTask},
    {Job::kVisitCloseOut, "old open visits closed", "VANTOR_checkVisitantes_BaixaAutomaticaVisita",
     kEvery10min, Thread::kTaskWorker, Connection::kTask},
    {Job::kOldLogs, "old log rows purged", "VANTOR_checkOldSystemLogs", kEvery10min,
     Thread::kTaskWorker, Connection::kTask},
    {Job::kOrphanMedia, "media whose user row is gone removed", "checkOrphanMedia",
     Stopwatch(cadence::kChecksEvery10minMs, kMinuteMs, WhileIndexCheck::kSkipped),
     Thread::kTaskWorker, Connection::kTask},
    {Job::kImpossibleDates, "events with impossible dates deleted", "CheckVantorInvalidDateEvents",
     kEvery10min, Thread::kTaskWorker, Connection::kTask},
    // The report workers.
    {Job::kReportLaunches, "report jobs launched", "Tasks_CheckReport_MultiServer_CheckClient",
     EveryPass(cadence::kReportWorkerPassPauseMs), Thread::kReportWorkers, Connection::kReport},
    {Job::kDeliveryMessages, "reports' delivery messages written",
     "Tasks_CheckReport_MultiServer_PutMessageInQueue",
     EveryPass(cadence::kReportWorkerPassPauseMs), Thread::kReportWorkers,
     Connection::kReportAndMain},
    // A process that serves no client here (server mode "nuvem2").
    {Job::kIdleNotice, "no client served here: said", "cVantorServerMulti::Run",
     Timer(cadence::kIdleProcessNoticeMs), Thread::kMainThread, Connection::kNone},
};

inline constexpr std::size_t kPeriodicJobCount = sizeof kPeriodicJobs / sizeof kPeriodicJobs[0];

// The row of `job`: the table holds one row per job, in the order of Job.
constexpr const PeriodicJob& JobOf(Job job) { return kPeriodicJobs[static_cast<std::size_t>(job)]; }

namespace internal {
constexpr bool RowsInJobOrder() {
  for (std::size_t i = 0; i < kPeriodicJobCount; ++i)
    if (static_cast<std::size_t>(kPeriodicJobs[i].job) != i) return false;
  return static_cast<std::size_t>(Job::kIdleNotice) + 1 == kPeriodicJobCount;
}
}  // namespace internal
static_assert(internal::RowsInJobOrder(), "one row per job, in the order of Job");

// The row of `job` as the loop that runs it sees it: that loop names the
// thread it is, the pace it keeps and the function it calls, and the build
// stops here when the row says otherwise. The cadence returned is the one
// the loop keeps.
consteval Cadence CadenceOf(Job job, Thread thread, Pace pace, std::string_view function) {
  const PeriodicJob& row = JobOf(job);
  if (row.thread != thread) throw "the job's row names another thread than its loop";
  if (row.cadence.pace != pace) throw "the job's row keeps another pace than its loop";
  if (std::string_view(row.entry) != function)
    throw "the job's row names another function than its loop calls";
  return row.cadence;
}

// The same, for a call that reads nothing of the cadence (its loop's pass,
// or a one-time gate, keeps it): `static_assert(RunsAs(...))` beside it.
consteval bool RunsAs(Job job, Thread thread, Pace pace, std::string_view function) {
  (void)CadenceOf(job, thread, pace, function);
  return true;
}

// What a worker rests after each pass over the servers of its slot.
struct PassRest {
  int ms = 0;
  int perSlotMs = 0;  // times the slot number, so the slots do not meet
  constexpr int forSlot(int slot) const { return ms + slot * perSlotMs; }
};

// The rest after each pass of `thread`'s loop: that of every row the thread
// keeps by its passes (kUntilDone, kEveryPass). The build stops here when
// those rows disagree, or when the thread keeps none.
consteval PassRest PassRestOf(Thread thread) {
  bool found = false;
  PassRest rest;
  for (const PeriodicJob& row : kPeriodicJobs) {
    if (row.thread != thread) continue;
    if (row.cadence.pace != Pace::kUntilDone && row.cadence.pace != Pace::kEveryPass) continue;
    const PassRest own{.ms = row.cadence.periodMs, .perSlotMs = row.cadence.slotStaggerMs};
    if (found && (own.ms != rest.ms || own.perSlotMs != rest.perSlotMs))
      throw "the rows a worker keeps by its passes give it two rests";
    rest = own;
    found = true;
  }
  if (!found) throw "no row is kept by this thread's passes";
  return rest;
}

}  // namespace vantor::schedule
