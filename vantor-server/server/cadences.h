#pragma once
// The periods and pauses the server keeps, named by what they are for and
// written down in one place, so that a reader sees at once how often each
// job runs and how long each waits. All in milliseconds; every one runs on
// the time seam (ZAVT::sThread::Sleep, HAL_TaskDelayMs, hal_timer), so the
// tests scale or step them. Which job runs at which of them, on which thread
// and connection, is the table of periodic_jobs.h.
//
// The layers below the server keep their own, where this header cannot be
// included: the reconnect pause of the event-bus client
// (zavt/events_client.cpp), the reconnect pause of the hub command link
// (hub-sdk/kordex_command_link.cpp) and the keep-alive of the hub's event
// channel (hub-sdk/kordex_event_channel.cpp).
#include <cstdint>

namespace vantor::cadence {

// The workers of a slot ------------------------------------------------------
// Workers A (start-up steps) and B (synchronisation tick) rest after each
// server of their slot and after each pass over all of them; worker C
// (access events and history) rests before each server and after each pass.
inline constexpr int kWorkerServerPauseMs = 100;
inline constexpr int kWorkerPassPauseMs = 1000;
inline constexpr int kEventWorkerServerPauseMs = 10;
inline constexpr int kEventWorkerPassPauseMs = 200;
// A process that serves no client here (server mode "nuvem2") only says so,
// this often; the main thread of a serving one sleeps while its workers run.
inline constexpr int kIdleProcessNoticeMs = 5000;
inline constexpr int kMainThreadSleepMs = 60000;

// Start-up --------------------------------------------------------------------
// The server's timers as SincStart loads them: the kept connection's first
// close, the first synchronisation pass and the first history pass.
inline constexpr int kFirstConnectionCloseMs = 15000;
inline constexpr int kFirstSyncPassMs = 50;
inline constexpr int kFirstHistoryPassMs = 300;
// The clock check asks again after no time source answered, and compares
// again while the clock is off.
inline constexpr int kClockSourceRetryMs = 5000;
inline constexpr int kClockRecheckMs = 10000;
// The database-name check waits after each failure before its next try.
inline constexpr int kDatabaseNameRetryMs = 10000;
// Schema steps: after each of the first fixes of the events table (each
// holds the table's lock, and the event storage waiting on it gets its turn),
// and after a failure of the steps that wait longer than kRetryPauseMs.
inline constexpr int kEventsTableFixPauseMs = 5000;
inline constexpr int kSchemaLongPauseMs = 10000;

// Failures ----------------------------------------------------------------------
// After a failure, before the step that failed is tried again
// (cVantorServer::RetryPause).
inline constexpr int kRetryPauseMs = 5000;

// The synchronisation tick (worker B) --------------------------------------------
// Resynchronisation requests are looked for this often.
inline constexpr int kResyncCheckPeriodMs = 15000;
// The next pass follows one that completed after this long, and one cut
// short (hub lost, database failure) after the longer wait.
inline constexpr int kSyncPassAfterCompletedMs = 5000;
inline constexpr int kSyncPassAfterCutMs = 10000;
// The hub takes one row this often on average: a row that overran its slot
// is made up by the next ones, of which at most this many start at once
// (sync/sinc_pace.h).
inline constexpr int kHubRowSpacingMs = 5;
inline constexpr int kHubRowCatchUpRows = 2;
// After the hub refused to remove a medium (a revocation not done).
inline constexpr int kRefusedMediumRemovalPauseMs = 20000;
// After the hub did not erase a counter of a user just written.
inline constexpr int kCounterErasePauseMs = 500;
// A resynchronisation mode pauses before each attempt, and a mode that
// failed runs again after the longer wait; the partial mode lets the hub
// settle once its statements ran.
inline constexpr int kResyncAttemptPauseMs = 500;
inline constexpr int kResyncModeRetryMs = 10000;
inline constexpr int kPartialResyncSettleMs = 5000;

// The task queue --------------------------------------------------------------
// A client's start-up makes sure of the task tables only once the retry
// stopwatch (started with the server, restarted by a failed start-up step)
// shows this long, and answers "not yet" before.
inline constexpr int kTaskTablesStartWaitMs = 5000;
// A failed SQL task is due again this much later, and a task whose
// dependency is still pending waits this much more; both on the server's
// clock, which the runner also reads to tell which tasks are due.
inline constexpr int kFailedSqlTaskRetryMs = 5 * 60 * 1000;
inline constexpr int kTaskDependencyWaitMs = 5 * 60 * 1000;

// The task runner's periodic checks run in four groups (tasks/check_groups.cpp,
// their members in periodic_jobs.h).
// A group runs on the first pass of the task worker after its stopwatch
// shows more than its period, read in whole seconds for the two short ones
// and in whole minutes for the two long ones: the 30-second group runs 31 s
// after it last ran, the 15-minute one 16 minutes after, each plus up to one
// pass of the worker.
inline constexpr int kChecksEvery30sMs = 30 * 1000;
inline constexpr int kChecksEvery90sMs = 90 * 1000;
inline constexpr int kChecksEvery15minMs = 15 * 60 * 1000;
inline constexpr int kChecksEvery10minMs = 10 * 60 * 1000;

// The task and report workers (tasks/task_workers.cpp), one of each per slot.
// Their pauses grow with the slot number w, so the slots do not reach the
// database at the same moments. The task worker rests before each server of
// its slot and for (w + 10) s after each pass; the report workers rest
// (10·w + 1000) ms before each server and 10 s after each pass. With the
// console flag every pass first rests the longer pause (the task worker's
// plus w s), and a report worker rests after each server too. A server
// whose resynchronisation runs is passed over after the long wait.
inline constexpr int kTaskWorkerServerPauseMs = 10;
inline constexpr int kTaskWorkerPassPauseMs = 10000;
inline constexpr int kTaskWorkerConsolePassPauseMs = 60000;
inline constexpr int kTaskWorkerSlotStaggerMs = 1000;
inline constexpr int kReportWorkerServerPauseMs = 1000;
inline constexpr int kReportWorkerSlotStaggerMs = 10;
inline constexpr int kReportWorkerConsoleServerPauseMs = 15000;
inline constexpr int kReportWorkerPassPauseMs = 10000;
inline constexpr int kReportWorkerConsolePassPauseMs = 60000;
inline constexpr int kResyncRunningPauseMs = 30000;

// Access events and history (worker C) -------------------------------------------
// A short pause after every history file saved, and a longer one after each
// run of them, so a hub with a backlog of files is not asked for them back
// to back.
inline constexpr int kHistoryFilePauseMs = 5;
inline constexpr int kHistoryLongPauseMs = 50;
// The lines of an imported CSV events file that reach the database start
// this far apart on average (start to start: a line's own work counts
// toward it), so an import of a large backlog leaves the database to the
// rest of the suite; at most 1000 lines a second. As the hub's rows, a line
// that overran its slot is made up by the next ones, of which at most this
// many start at once.
inline constexpr int kHistoryLineSpacingMs = 1;
inline constexpr int kHistoryLineCatchUpLines = 2;
// What failed and is not tried on every pass (an envelope the import could
// not finish, a hub file over the bound) waits this long before its first
// retry, twice as long after each failure for the same reason, and never
// longer than the longest wait.
inline constexpr int64_t kHistoryRetryFirstWaitMs = 5000;
inline constexpr int64_t kHistoryRetryLongestWaitMs = 600000;
// The pull of a hub's stored event log (the long-task pass) loads the history
// timer: briefly once an event is stored or handed back, then with the wait
// before the next pull after an event handled, after a failure and after an
// empty log. An installation whose server may set the system clock gets the
// longer waits.
inline constexpr int kStoredEventHandledMs = 50;
inline constexpr int kStoredEventPullAfterHandledMs = 1000;
inline constexpr int kStoredEventPullAfterHandledClockSetMs = 5000;
inline constexpr int kStoredEventPullAfterFailureMs = 10000;
inline constexpr int kStoredEventPullAfterFailureClockSetMs = 30000;
inline constexpr int kStoredEventPullAfterEmptyMs = 15000;
inline constexpr int kStoredEventPullAfterEmptyClockSetMs = 30000;

// Integrity checks ---------------------------------------------------------------
// The close of idle connections ends those of another client idle longer
// than this (measured by the database's clock).
inline constexpr int kIdleConnectionMs = 2 * 60 * 1000;
// The duplicate check gives the hub ids of deleted rows back a batch at a
// time, with this pause between batches, so a large backlog does not hold
// the tables.
inline constexpr int kDeletedRowsBatchPauseMs = 20;
// The index check pauses before each definition it looks up, and once more
// before queuing a missing one, so a walk at start-up leaves the catalogue to
// the clients; it waits this long between its tries of the task tables it
// queues into.
inline constexpr int kIndexRowPauseMs = 200;
inline constexpr int kIndexTaskTablesRetryMs = 10000;
// The duplicate-id check of the start-up maintenance rests after each count
// and each repair pass of a table, so the tables it alters stay free for the
// clients between passes.
inline constexpr int kDuplicateIdPauseMs = 50;

// Media migrations ----------------------------------------------------------------
// The contacts migration rests between its batches: after each batch of
// units whose own columns it moves, and after each batch of units with media
// or of media contacts handed to persons, so the tables stay free for the
// clients while a large backlog moves.
inline constexpr int kUnitContactsBatchPauseMs = 5;
inline constexpr int kContactsBatchPauseMs = 30;
// The media-table upgrade rests after each batch of person groups, of
// vehicles to name and of persons to consolidate (its vehicle batches
// follow each other at once).
inline constexpr int kPersonGroupsBatchPauseMs = 30;
inline constexpr int kVehicleNamesBatchPauseMs = 50;
inline constexpr int kConsolidationBatchPauseMs = 30;
// The visitor checks complete badges and delete removed visitor media in
// passes, with this pause between passes.
inline constexpr int kVisitorPassPauseMs = 10;
// The archive routine of the database's data folder waits after a failed
// archiver, before it looks for the database's lock file, around the log
// reset and before it starts the database service.
inline constexpr int kArchiveFailedPauseMs = 2000;
inline constexpr int kArchiveLockCheckPauseMs = 2000;
inline constexpr int kArchiveLogResetPauseMs = 200;
inline constexpr int kArchiveServiceStartPauseMs = 500;

// Maintenance commands ------------------------------------------------------------
// A console job that runs an external program (a dump, an archiver) looks
// this often whether it has ended.
inline constexpr int kCommandWaitPollMs = 100;
// The table check counts a table's rows again after this pause when the
// count failed.
inline constexpr int kTableCountRetryMs = 1000;
// The recovery jobs give the programs they end time to go, the database
// server time to settle after its lock file or log was touched, and say
// "please wait" once a second while it starts.
inline constexpr int kRecoveryStopPauseMs = 1000;
inline constexpr int kRecoveryDatabasePauseMs = 3000;
inline constexpr int kRecoveryLogResetPauseMs = 500;
inline constexpr int kRecoveryWaitLinePauseMs = 1000;
// The full database check waits after ending the suite's programs and
// after the data folder's archive.
inline constexpr int kFullCheckStopPauseMs = 2000;
inline constexpr int kFullCheckDatabaseStartPauseMs = 4000;

}  // namespace vantor::cadence
