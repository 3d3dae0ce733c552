// Visits left open more than 10 days are closed by the system.
#include <string>

#include "utils/data_reader.h"
#include "vantor-server/integrity/lent_connection.h"
#include "vantor-server/server/status_channel.h"
#include "vantor-server/server/vantor_server.h"
#include "zavt/log.h"
#include "zavt/zavt_vantor.h"

namespace {

constexpr const char* kCloseOutCheck = "VANTOR_checkVisitantes_BaixaAutomaticaVisita";

// The exit status and note of a visit the system closed.
constexpr int kVisitClosedBySystem = 6;
constexpr const char* kClosedBySystemNote =
    "BAIXADO AUTOMATICAMENTE PELO SISTEMA. Pois constava à mais de 10 dias dentro do local sem "
    "dar baixa";

}  // namespace

void cVantorServer::VANTOR_checkVisitantes_BaixaAutomaticaVisita(cBD* lender) {
  // The open visits are read on the report connection (the reports' server
  // may be another than the one the updates go to), unless a connection is
  // lent for the whole check.
  ZAVT::DataReader visits(kCloseOutCheck);
  ZAVT::DataReader update(kCloseOutCheck);
  ConnectCheckReader(visits, config->ConnInfoReport(), lender);
  ConnectCheckReader(update, config->ConnInfo(), lender);
  task.WriteRecord(kStatusWaiting, kCloseOutCheck, 381, "Verificando visitantes baixa automática [377]");

  if (visits.execFmt("SELECT id FROM tblvisitas WHERE saida_status=0 AND data_entrada<( NOW() - "
                     "INTERVAL '10 days') LIMIT 100;") < 0) {
    task.WriteRecord(kStatusWaiting, kCloseOutCheck, 390,
                     "Verificando visitantes baixa automática. Erro [391]");
    startupSteps.watchRetry.Start();
    outages.Failed(kCloseOutCheck, "visitas não lidas: " + visits.error);
    return;
  }
  int closed = 0;
  while (visits.Read()) {
    const int visit = visits.GetInt("id");
    update.InsertOrUpdateInit();
    update.set("saida_status", kVisitClosedBySystem);
    update.set("saida_obs", kClosedBySystemNote);
    update.setNow("data_saida");
    if (update.Update("tblvisitas", visit) != 0) {
      // The visits not closed yet wait for the next run.
      task.WriteRecord(kStatusWaiting, kCloseOutCheck, 408,
                       "Verificando visitantes baixa automática. Erro [408]");
      startupSteps.watchRetry.Start();
      outages.Failed(kCloseOutCheck,
                   "visita " + std::to_string(visit) + " não baixada: " + update.error);
      return;
    }
    ++closed;
  }
  outages.Worked(kCloseOutCheck);
  if (closed > 0)
    LOGI("clienteid: %d %d visita(s) aberta(s) há mais de 10 dias baixada(s) automaticamente",
         clientId, closed);
}
