#pragma once
// The periodic checks of the task runner, in four groups by cadence: every
// 30 seconds, 90 seconds, 15 minutes and 10 minutes. Which check runs in
// which group, and how each group's stopwatch is read, are the rows of the
// table of what runs when (server/periodic_jobs.h). Each group has its
// stopwatch in the server object, started by the one-time work after
// start-up and restarted whenever the group has run. The 90-second group
// waits while the index check runs (its stopwatch keeps counting, so it runs
// on the first pass after).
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
