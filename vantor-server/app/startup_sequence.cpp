// The start-up sequence of a server, run by worker A of its slot until it
// completes once. A step that fails leaves `pendingStartup` set and the next
// pass begins again; the steps with a pending flag of their own answer 0 at
// once on a retry, the others run again.
#include <string>

#include "utils/vantor_bd_init.h"
#include "vantor-server/integrity/duplicate_id_check.h"
#include "vantor-server/server/periodic_jobs.h"
#include "vantor-server/server/vantor_server.h"
#include "zavt/log.h"

namespace {
constexpr const char* kFunc = "Sinc_CheckAndExecute";
// The line of the record that says the start-up waits for the database.
constexpr int kLineWaitsForDatabase = 1045;
constexpr const char* kWaitsForDatabase = "Aguardando o banco de dados: ";
}  // namespace

void cVantorServer::Sinc_CheckAndExecute() {
  if (startupSteps.pendingStartup.load() == 0) return;
  std::string why;
  if (VANTOR_BD_Init(*config, nullptr, &why) != 0) {
    // The status says what the start-up waits for on every try; the log
    // once while the reason lasts.
    task.WriteRecord(kStatusDatabaseFailure, kFunc, kLineWaitsForDatabase,
                     kWaitsForDatabase + OutageReport::ReasonText(why));
    outages.Failed(kStartupDatabaseRoad, why, vantor::log::Level::error);
    return;
  }
  outages.Worked(kStartupDatabaseRoad, "responde de novo");
  if (Maintenance_Init() != 0) return;

  sinc.WriteRecord(kStatusWaiting, kFunc, 1051, "Verificando tabelas [1049]");
  LOGI("clienteid: %d", clientId);
  if (DB_TASKS_Init() != 0) return;

  sinc.WriteRecord(kStatusWaiting, kFunc, 1062, "Verificando tabelas [1050]");
  Task_Check_SincData_4_OR_7();

  sinc.WriteRecord(kStatusWaiting, kFunc, 1069, "Verificando tabelas [1057]");
  VANTOR_checkMidiaValidade();

  sinc.WriteRecord(kStatusWaiting, kFunc, 1076, "Verificando tabelas [1060]");
  if (VANTOR_checkMidia_Duplicated_IdController(this) != 0) return;

  sinc.WriteRecord(kStatusWaiting, kFunc, 1085, "Verificando tabelas [1068]");
  if (tblMidiasUpgrade() != 0) return;

  sinc.WriteRecord(kStatusWaiting, kFunc, 1094, "Verificando tabelas [1082]");
  LOGI("clienteid: %d", clientId);
  StartSincData();

  // From here on workers B and C serve the server.
  startupSteps.pendingStartup = kPendingDone;
  outages.Worked(kStartupRoad, "concluída");
}

// Workers B and C both ask, each on its pass; the gate lets the first run it.
int cVantorServer::RunOneTimeStartupTasks() {
  static_assert(vantor::schedule::RunsAs(
      vantor::schedule::Job::kOneTimeWork, vantor::schedule::Thread::kSyncOrEventWorker,
      vantor::schedule::Pace::kOnce, "DoTasks_OneTime_WhenStartup"));
  return startupSteps.oneTimeTasksGate.Run(startupSteps.pendingOneTimeTasks,
                                           [this] { return DoTasks_OneTime_WhenStartup(); });
}
