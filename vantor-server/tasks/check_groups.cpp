// The task runner's cadence: the periodic checks in four groups, tested in
// their order on every pass. Which check runs in which group, the group's
// period, how its stopwatch is read and whether it waits for the index
// check are the rows of server/periodic_jobs.h; the build fails when a
// group and its rows disagree.
#include "vantor-server/tasks/check_groups.h"

#include <span>
#include <string_view>

#include "vantor-server/integrity/duplicate_id_check.h"
#include "vantor-server/server/periodic_jobs.h"
#include "vantor-server/server/vantor_server.h"
#include "vantor-server/server/vantor_server_multi.h"
#include "vantor-server/tasks/statistics.h"
#include "vantor-server/tasks/task_clean.h"
#include "zavt/log.h"
#include "zavt/stop_watch.h"

namespace {

using vantor::schedule::Cadence;
using vantor::schedule::Job;
using vantor::schedule::JobOf;
using vantor::schedule::PeriodicJob;

// A check as the group runs it: its row of the table, the function that
// row names (which `run` calls), and the call.
struct Check {
  Job job;
  const char* function;
  void (*run)(cVantorServer& server, cBD* lender);
};

constexpr Check k30s[] = {
    {Job::kStuckUsers, "Task_Check_SincData_4_OR_7",
     [](cVantorServer& s, cBD* lender) { s.Task_Check_SincData_4_OR_7(lender); }},
    {Job::kMediaValidity, "VANTOR_checkMidiaValidade",
     [](cVantorServer& s, cBD* lender) { s.VANTOR_checkMidiaValidade(lender); }},
    {Job::kDuplicateHubIds, "VANTOR_checkMidia_Duplicated_IdController",
     [](cVantorServer& s, cBD* lender) { VANTOR_checkMidia_Duplicated_IdController(&s, lender); }},
};

constexpr Check k90s[] = {
    // The clean-up works on the default client's database: another client's
    // connection is no use to it.
    {Job::kTaskCleanUp, "tasksClean",
     [](cVantorServer& s, cBD* lender) {
       tasksClean(s.clientId == cVantorServerMulti::defaultClientId() ? lender : nullptr);
     }},
    {Job::kButtonEvents, "CheckVantorBotEvents",
     [](cVantorServer& s, cBD* lender) { s.CheckVantorBotEvents(lender); }},
    {Job::kStatisticsNotice, "VANTOR_Stats", [](cVantorServer&, cBD*) { VANTOR_Stats(); }},
};

constexpr Check k15min[] = {
    {Job::kFacialEventIds, "CheckVantorFacialMidiaId",
     [](cVantorServer& s, cBD* lender) { s.CheckVantorFacialMidiaId(lender); }},
    {Job::kIdleConnections, "Database_CloseIdleConnections",
     [](cVantorServer& s, cBD* lender) { s.Database_CloseIdleConnections(lender); }},
};

constexpr Check k10min[] = {
    {Job::kMediaUpgrade, "tblMidiasUpgrade",
     [](cVantorServer& s, cBD* lender) { s.tblMidiasUpgrade(lender); }},
    {Job::kContacts, "VANTOR_CheckTable_contacts",
     [](cVantorServer& s, cBD* lender) { s.VANTOR_CheckTable_contacts(lender); }},
    {Job::kVisitorMedia, "VANTOR_checkVisitantes",
     [](cVantorServer& s, cBD* lender) { s.VANTOR_checkVisitantes(lender); }},
    {Job::kVisitCloseOut, "VANTOR_checkVisitantes_BaixaAutomaticaVisita",
     [](cVantorServer& s, cBD* lender) { s.VANTOR_checkVisitantes_BaixaAutomaticaVisita(lender); }},
    {Job::kOldLogs, "VANTOR_checkOldSystemLogs",
     [](cVantorServer& s, cBD* lender) { s.VANTOR_checkOldSystemLogs(lender); }},
    {Job::kOrphanMedia, "checkOrphanMedia",
     [](cVantorServer& s, cBD* lender) { s.checkOrphanMedia(lender); }},
    {Job::kImpossibleDates, "CheckVantorInvalidDateEvents",
     [](cVantorServer& s, cBD* lender) { s.CheckVantorInvalidDateEvents(lender); }},
};

struct CheckGroup {
  const char* name;
  ZAVT::StopWatch TaskRunnerState::*watch;
  std::span<const Check> checks;

  // The group's cadence is that of its rows (all alike, checked below).
  constexpr const Cadence& cadence() const { return JobOf(checks.front().job).cadence; }
};

// In the order a pass tests them. Every group restarts its stopwatch when it
// has run, the 10-minute one too: left running, it would make the group (and
// the network-time query of its last check) run on every pass from its first
// run on.
constexpr CheckGroup kGroups[] = {
    {"30s", &TaskRunnerState::watch30s, k30s},
    {"90s", &TaskRunnerState::watch90s, k90s},
    {"15min", &TaskRunnerState::watch15min, k15min},
    {"10min", &TaskRunnerState::watch10min, k10min},
};

// Every check of a group calls the function of its row, kept by a
// stopwatch read in whole seconds or minutes, with the group's period,
// reading and wait for the index check, on the task worker and its
// connection (or none); and every row of the table the task worker keeps by
// a stopwatch is a check of one group, once.
constexpr bool GroupsMatchTheTable() {
  using vantor::schedule::Connection;
  using vantor::schedule::kMinuteMs;
  using vantor::schedule::kSecondMs;
  using vantor::schedule::Pace;
  using vantor::schedule::Thread;
  using vantor::schedule::WhileIndexCheck;
  const auto waits = [](const Cadence& c) { return c.whileIndexCheck == WhileIndexCheck::kWaits; };
  for (const CheckGroup& group : kGroups) {
    const Cadence& first = group.cadence();
    for (const Check& check : group.checks) {
      const PeriodicJob& row = JobOf(check.job);
      const Cadence& c = row.cadence;
      if (std::string_view(row.entry) != check.function) return false;
      if (c.pace != Pace::kStopwatch || (c.unitMs != kSecondMs && c.unitMs != kMinuteMs))
        return false;
      if (c.periodMs != first.periodMs || c.unitMs != first.unitMs || waits(c) != waits(first))
        return false;
      if (row.thread != Thread::kTaskWorker) return false;
      if (row.connection != Connection::kTask && row.connection != Connection::kTaskDefaultClient &&
          row.connection != Connection::kNone)
        return false;
    }
  }
  for (const PeriodicJob& row : vantor::schedule::kPeriodicJobs) {
    if (row.cadence.pace != Pace::kStopwatch || row.thread != Thread::kTaskWorker) continue;
    int found = 0;
    for (const CheckGroup& group : kGroups)
      for (const Check& check : group.checks) found += check.job == row.job ? 1 : 0;
    if (found != 1) return false;
  }
  return true;
}
static_assert(GroupsMatchTheTable(), "the check groups are the rows of server/periodic_jobs.h");

bool due(const cVantorServer& server, const CheckGroup& group) {
  const ZAVT::StopWatch& watch = server.taskRunner.*group.watch;
  const Cadence& cadence = group.cadence();
  if (cadence.unitMs == vantor::schedule::kSecondMs)
    return watch.getSeconds() > cadence.periodMs / cadence.unitMs;
  return watch.getMinutes() > cadence.periodMs / cadence.unitMs;
}

}  // namespace

void RunDueCheckGroups(cVantorServer& server, cBD* lender) {
  using vantor::schedule::WhileIndexCheck;
  for (const CheckGroup& group : kGroups) {
    if (!due(server, group)) continue;
    if (group.cadence().whileIndexCheck == WhileIndexCheck::kWaits &&
        server.running.indexCheck.load() != 0)
      continue;
    LOGD("clienteid: %d verificacoes de %s", server.clientId, group.name);
    for (const Check& check : group.checks) check.run(server, lender);
    (server.taskRunner.*group.watch).Start();
  }
}

void StartCheckGroupWatches(cVantorServer& server) {
  server.taskRunner.watch90s.Start();
  server.taskRunner.watch15min.Start();
  server.taskRunner.watch30s.Start();
  server.taskRunner.watch10min.Start();
}
