// Push-button events become type 29, line-error and reader-not-found
// events type 9, without person or credential.
#include "vantor-server/integrity/event_retype.h"

#include <libpq-fe.h>

#include <string>

#include "hub-sdk/kordex_event_types.h"
#include "utils/cBD.h"
#include "utils/pg_result.h"
#include "vantor-server/integrity/lent_connection.h"
#include "vantor-server/server/status_channel.h"
#include "vantor-server/server/vantor_server.h"
#include "zavt/zavt_vantor.h"

namespace {

// Finds events by the text of their location and rewrites each through the clearing function,
// which empties the personal fields and sets the type in one statement. Two database objects share
// the work: one runs the selections, the other the rewrites, and both borrow the lender's
// connection when there is one. The two kinds run one after the other and share one failure text,
// which decides at the end whether the outage is reported or ended.
constexpr const char* kRetypeCheck = "CheckVantorBotEvents";
constexpr int kEventsPerKindPerRun = 100;

// What an event of these kinds holds of a person, a vehicle and a medium.
constexpr const char* kClearedTexts[] = {
    "nome",          "sobrenome",    "veic_marca",  "veic_modelo",     "veic_cor",
    "veic_placa",    "nomecontrolador", "cargo",    "localidade",      "depto",
    "divisao",       "doc",          "telefone",    "email",           "midia_tipo_desc",
    "m_veic_marca",  "m_veic_modelo", "m_veic_placa", "m_veic_cor",    "m_descricao",
    "m_tipo_desc",   "m_grupos",     "m_digitado",  "m_descricao_pc",  "m_animal",
    "m_nome",        "m_email",      "m_telefone",  "m_obs",           "modulo",
};
// Zeroing midia_ns32_0 also keeps a rewritten event out of the facial check, which selects only
// events where it is not 0.
constexpr const char* kClearedNumbers[] = {
    "id_foto_rosto", "id_foto_doc", "midia_tipo",  "midia_ns32_0",   "midia_ns32_1",
    "id_user_bd",    "visita_id",   "id_midia_bd", "m_tipocadastro", "m_foto_id",
    "m_foto2_id",    "id_user_tblvantors",
};

}  // namespace

int CheckVantorBotEvents_ClearEvent(cBD* db, int eventId, int type) {
  db->Query_Mount_Init();
  for (const char* column : kClearedTexts) db->Query_PutValue(column, "");
  for (const char* column : kClearedNumbers) db->Query_PutValue(column, 0);
  db->Query_PutValue("tipo", type);
  unsigned id = static_cast<unsigned>(eventId);
  return db->Exec_INSERT_OR_UPDATE("tblvantors", &id, 1);
}

void cVantorServer::CheckVantorBotEvents(cBD* lender) {
  task.WriteRecord(kStatusWaiting, kRetypeCheck, 649,
                   "Verificando eventos de botoeiras e sensores [599]");
  cBD queries(config->ConnInfo().c_str(), kRetypeCheck);
  cBD rewrites(config->ConnInfo().c_str(), kRetypeCheck);
  BorrowForCheck(queries, lender);
  BorrowForCheck(rewrites, lender);
  std::string failure;

  // Each kind: the events at locations `where` not of `type` yet.
  auto retype = [&](int type, const char* where) {
    vantor::db::PgResult events;
    // Events already of the type are left out, so they do not use up the limit. In SQL a NULL tipo
    // is not unequal to anything, so such an event is never selected.
    const std::string sql = "SELECT id FROM tblvantors WHERE tipo!=" + std::to_string(type) +
                            " AND " + where + " LIMIT " + std::to_string(kEventsPerKindPerRun);
    const int count = queries.exec2(sql.c_str(), events.slot());
    if (count < 0 && failure.empty()) failure = queries.GetError();
    // A failed selection gives a negative count, so the loop does not run and the other kind still
    // gets its turn.
    for (int row = 0; row < count; ++row) {
      int event = 0;
      if (queries.GetValue(events.get(), row, 0, &event) != cBD::kOk) continue;
      // A failed rewrite does not stop the batch, and only the first reason of the whole run is
      // kept.
      if (CheckVantorBotEvents_ClearEvent(&rewrites, event, type) != cBD::kOk && failure.empty())
        failure = "evento " + std::to_string(event) + ": " + rewrites.GetError();
    }
  };
  retype(VANTOR_EVT_BOTOEIRA, "localvantor ILIKE '%BOTOEIRA%'");
  // A push button whose location also names a line error ends as a line
  // error: this kind goes second.
  retype(VANTOR_EVT_MBASIC_ERROR,
         "(localvantor ILIKE '%ERRO LINHA%' OR localvantor ILIKE '%NOT FOUND%')");
  // The failure text is already a copy of its own, so letting the connections go here cannot lose
  // the reason reported below.
  queries.DBClose();
  rewrites.DBClose();
  if (failure.empty())
    outages.Worked(kRetypeCheck);
  else
    outages.Failed(kRetypeCheck, failure);
}
