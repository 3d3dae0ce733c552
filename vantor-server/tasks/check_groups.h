#pragma once
// The periodic checks of the task runner, in four groups by cadence (periods
// in server/cadences.h). Each group has its stopwatch in the server object,
// started by the one-time work after start-up and restarted whenever the
// group has run:
//
//   30 seconds  users left in the states '4' and '7' go back to the send
//               queue, expired media are disabled, duplicate hub ids are
//               repaired;
//   90 seconds  task clean-up, push-button events retyped, the statistics
//               notice; skipped while the index check runs (its stopwatch
//               keeps counting, so it runs on the first pass after);
//   15 minutes  facial events get their medium's id, idle connections of
//               other clients are ended;
//   10 minutes  the media-table upgrade, the contacts migration, the visitor
//               checks, old logs, media whose person row is gone, events
//               with impossible dates.
//
// The checks handle and report their own failures; one that fails does not
// stop the checks after it.
class cBD;
class cVantorServer;

// Runs, in the order above, each group that is due and restarts its
// stopwatch. Every check runs on `lender`'s connection (the task clean-up,
// which works on the default client's database, only when `server` is the
// default client); null: each opens its own.
void RunDueCheckGroups(cVantorServer& server, cBD* lender);

// Starts the four stopwatches, in the order 90 s, 15 min, 30 s, 10 min.
void StartCheckGroupWatches(cVantorServer& server);
