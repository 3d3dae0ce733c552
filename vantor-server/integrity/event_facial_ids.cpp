// Facial events get the id of their medium's row, which their medium number
// holds.
#include <string>

#include "platform/media_types.h"
#include "utils/data_reader.h"
#include "vantor-server/integrity/lent_connection.h"
#include "vantor-server/server/status_channel.h"
#include "vantor-server/server/vantor_server.h"
#include "zavt/zavt_vantor.h"

namespace {

// Works through the facial events still without a medium row id, a limited batch a run. One reader
// lists the events and a second writes each one, both on the lender's connection when there is
// one. An updated event no longer matches the selection, so later runs reach the rest. The outcome
// of the run ends or reports the outage under the check's name.
constexpr const char* kFacialCheck = "CheckVantorFacialMidiaId";
constexpr int kFacialEventsPerRun = 100;

}  // namespace

void cVantorServer::CheckVantorFacialMidiaId(cBD* lender) {
  ZAVT::DataReader events(kFacialCheck);
  ZAVT::DataReader update(kFacialCheck);
  ConnectCheckReader(events, config->ConnInfo(), lender);
  ConnectCheckReader(update, config->ConnInfo(), lender);
  std::string failure;
  if (events.execFmt("SELECT id,midia_ns32_0 FROM tblvantors WHERE ((midia_tipo=%d AND "
                     "midia_ns32_0<>0) AND id_midia_bd=0) LIMIT %d;",
                     TIPO_MIDIA_FACIAL, kFacialEventsPerRun) < 0)
    failure = "eventos não lidos: " + events.error;
  task.WriteRecord(kStatusWaiting, kFacialCheck, 623, "Verificando biometrias faciais e ids [601]");
  while (events.Read()) {
    const int event = events.GetInt("id");
    update.InsertOrUpdateInit();
    // The selection admits only a nonzero number, so the write takes the event out of the next
    // run's selection: midia_ns32_0 57 gives id_midia_bd 57.
    update.set("id_midia_bd", events.GetInt("midia_ns32_0"));
    if (update.Update("tblvantors", event) == 0) continue;
    // The event is selected again by the next run; the others go on.
    task.WriteRecord(kStatusWaiting, kFacialCheck, 634,
                     "Verificando biometrias faciais e ids. Erro [612]");
    startupSteps.watchRetry.Start();
    // Only the first reason is kept; a later failure does not replace it.
    if (failure.empty()) failure = "evento " + std::to_string(event) + ": " + update.error;
  }
  if (failure.empty())
    outages.Worked(kFacialCheck);
  else
    outages.Failed(kFacialCheck, failure);
}
