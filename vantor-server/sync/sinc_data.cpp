// The data step of the synchronisation tick: it runs a pass
// (cVantorServer::SincData, sinc_pass.h) when the pass's timer has run out.
#include <exception>
#include <string>

#include "hub-sdk/kordex_sdk.h"
#include "platform/debug_printer.h"
#include "utils/cBD.h"
#include "utils/data_reader.h"
#include "utils/sinc_codes.h"
#include "vantor-server/server/periodic_jobs.h"
#include "vantor-server/server/status_channel.h"
#include "vantor-server/server/vantor_server.h"
#include "vantor-server/sync/sinc_data.h"
#include "vantor-server/sync/sinc_report.h"
#include "vantor-server/sync/sinc_steps.h"
#include "zavt/connection_retest.h"
#include "zavt/log.h"
#include "zavt/options.h"
#include "zavt/zavt_vantor.h"

int cVantorServer::SincData_Reserved1() { return 0; }
int cVantorServer::SincData_Reserved2() { return 0; }
int cVantorServer::SincData_Reserved3() { return 0; }

int cVantorServer::StartSincFree() {
  if (options.dbg_all != 0) LOGI(">Comunicação com controladoras");
  KORDEX_SDK_MEDIA_DataFree(&syncPass.sdkMedia);
  return 0;
}

int SincBdData(cVantorServer* server, cBD* db) {
  constexpr const char* kStep = "SincBdData";
  if (options.dis_sinc_data != 0) {
    server->sinc.WriteRecord(kStatusSyncDisabled, kStep, 1293,
                             "O sincronismo de dados está desativado");
    return 0;
  }
  if (db->Connect(0, 2) == nullptr) {
    ZAVT::aconnectionshttp::ForceRetest();
    ++server->syncPass.activityCount;
    const std::string why = OutageReport::ReasonText(db->GetError());
    server->sinc.WriteRecord(kStatusDatabaseFailure, kStep, 1317,
                             "Não foi possível conectar ao banco de dados: " + why);
    server->outages.Failed(kSincDatabaseRoad, why, vantor::log::Level::error);
    cVantorServer::RetryPause();
    return 1;
  }
  server->outages.Worked(kSincDatabaseRoad, "responde de novo");
  // A pass runs only when its timer has run out; the pass loads it again.
  // Between passes the tick encodes clear card numbers; a pass encodes them
  // itself, those of the media it writes first.
  if (!server->syncPass.TimerSincData.Stopped()) {
    static_assert(vantor::schedule::RunsAs(vantor::schedule::Job::kCardNumbers,
                                           vantor::schedule::Thread::kSyncWorker,
                                           vantor::schedule::Pace::kEveryPass, "NsCripto"));
    NsCripto(server, db);
    ++server->syncPass.activityCount;
    return 0;
  }
  server->sinc.WriteRecord(kStatusWaiting, kStep, 1338, "Sinc. Checking data (1154)");
  // Whatever leaves the pass is told to the operator; the next tick runs
  // a pass again.
  const SincReport report(*server, kStep);
  try {
    server->SincData();
  } catch (const std::exception& e) {
    DEBUG_Printf(DEBUG_HEADER_FMT, DEBUG_PrintAppExecFileName(), kStep, 1350);
    DEBUG_Printf("Erro executando ctrl->SincData();");
    report.failure(kStatusCommandFailed, 1350,
                   std::string("Erro executando ctrl->SincData(): ") + e.what());
  } catch (...) {
    DEBUG_Printf(DEBUG_HEADER_FMT, DEBUG_PrintAppExecFileName(), kStep, 1350);
    DEBUG_Printf("Erro executando ctrl->SincData();");
    report.failure(kStatusCommandFailed, 1350, "Erro executando ctrl->SincData();");
  }
  DEBUG_Printf(DEBUG_HEADER_FMT, DEBUG_PrintAppExecFileName(), kStep, 1353);
  DEBUG_Printf("EXIT: ctrl->SincData();");
  return 0;
}

// Users removed from the hub or waiting to go out again after a
// resynchronisation are sent again, 200 at a time.
void cVantorServer::Task_Check_SincData_4_OR_7(cBD* lender) {
  constexpr const char* kName = "Task_Check_SincData_4_OR_7";
  ZAVT::DataReader reader(kName);
  ZAVT::DataReader writer(kName);
  if (lender != nullptr) {
    reader.Connect(*lender);
    writer.Connect(*lender);
  } else {
    reader.Connect(config->ConnInfo());
    writer.Connect(config->ConnInfo());
  }
  // Runs every 30 seconds: a failure is told once while it lasts, and a
  // later run takes the rest up again.
  for (;;) {
    const int users = reader.exec("SELECT id FROM tblusuarios WHERE ( sinc=" SINC_SQL(SINC_REMOVED)
                                  " OR sinc=" SINC_SQL(SINC_RESEND_AFTER_RESYNC) " ) LIMIT 200;");
    if (users < 0) {
      outages.Failed(kName, "usuarios a reenviar nao lidos: " + reader.error,
                     vantor::log::Level::error);
      return;
    }
    if (users == 0) break;
    while (reader.Read()) {
      const int user = reader.GetInt(0);
      writer.execFmt("update tblusuarios set sinc=" SINC_SQL(SINC_TO_SEND) " where id=%d", user);
      if (writer.HasError()) {
        outages.Failed(kName, "usuario " + std::to_string(user) + " nao reenviado: " + writer.error,
                       vantor::log::Level::error);
        return;
      }
    }
  }
  outages.Worked(kName);
}
