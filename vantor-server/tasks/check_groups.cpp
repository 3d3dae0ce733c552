// The task runner's cadence: one table of the periodic check groups, tested
// in its order on every pass.
#include "vantor-server/tasks/check_groups.h"

#include "vantor-server/integrity/duplicate_id_check.h"
#include "vantor-server/server/cadences.h"
#include "vantor-server/server/vantor_server.h"
#include "vantor-server/server/vantor_server_multi.h"
#include "vantor-server/tasks/statistics.h"
#include "vantor-server/tasks/task_clean.h"
#include "zavt/log.h"
#include "zavt/stop_watch.h"

namespace {

using vantor::cadence::kChecksEvery10minMs;
using vantor::cadence::kChecksEvery15minMs;
using vantor::cadence::kChecksEvery30sMs;
using vantor::cadence::kChecksEvery90sMs;

// How a group reads its stopwatch: whole seconds or whole minutes.
enum class Reading { kSeconds, kMinutes };

struct CheckGroup {
  const char* name;
  ZAVT::StopWatch TaskRunnerState::*watch;
  int periodMs;
  Reading reading;
  bool waitsForIndexCheck;
  void (*run)(cVantorServer& server, cBD* lender);
};

void run30s(cVantorServer& s, cBD* lender) {
  s.Task_Check_SincData_4_OR_7(lender);
  s.VANTOR_checkMidiaValidade(lender);
  VANTOR_checkMidia_Duplicated_IdController(&s, lender);
}

void run90s(cVantorServer& s, cBD* lender) {
  // The clean-up works on the default client's database: another client's
  // connection is no use to it.
  tasksClean(s.clientId == cVantorServerMulti::defaultClientId() ? lender : nullptr);
  s.CheckVantorBotEvents(lender);
  VANTOR_Stats();
}

void run15min(cVantorServer& s, cBD* lender) {
  s.CheckVantorFacialMidiaId(lender);
  s.Database_CloseIdleConnections(lender);
}

void run10min(cVantorServer& s, cBD* lender) {
  s.tblMidiasUpgrade(lender);
  s.VANTOR_CheckTable_contacts(lender);
  s.VANTOR_checkVisitantes(lender);
  s.VANTOR_checkVisitantes_BaixaAutomaticaVisita(lender);
  s.VANTOR_checkOldSystemLogs(lender);
  s.checkOrphanMedia(lender);
  s.CheckVantorInvalidDateEvents(lender);
}

// In the order a pass tests them. Every group restarts its stopwatch when it
// has run, the 10-minute one too: left running, it would make the group (and
// the network-time query of its last check) run on every pass from its first
// run on.
constexpr CheckGroup kGroups[] = {
    {"30s", &TaskRunnerState::watch30s, kChecksEvery30sMs, Reading::kSeconds, false, run30s},
    {"90s", &TaskRunnerState::watch90s, kChecksEvery90sMs, Reading::kSeconds, true, run90s},
    {"15min", &TaskRunnerState::watch15min, kChecksEvery15minMs, Reading::kMinutes, false,
     run15min},
    {"10min", &TaskRunnerState::watch10min, kChecksEvery10minMs, Reading::kMinutes, false,
     run10min},
};

bool due(const cVantorServer& server, const CheckGroup& group) {
  const ZAVT::StopWatch& watch = server.taskRunner.*group.watch;
  if (group.reading == Reading::kSeconds) return watch.getSeconds() > group.periodMs / 1000;
  return watch.getMinutes() > group.periodMs / 60000;
}

}  // namespace

void RunDueCheckGroups(cVantorServer& server, cBD* lender) {
  for (const CheckGroup& group : kGroups) {
    if (!due(server, group)) continue;
    if (group.waitsForIndexCheck && server.running.indexCheck.load() != 0) continue;
    LOGD("clienteid: %d verificacoes de %s", server.clientId, group.name);
    group.run(server, lender);
    (server.taskRunner.*group.watch).Start();
  }
}

void StartCheckGroupWatches(cVantorServer& server) {
  server.taskRunner.watch90s.Start();
  server.taskRunner.watch15min.Start();
  server.taskRunner.watch30s.Start();
  server.taskRunner.watch10min.Start();
}
