// The dynamic-field value lists filled from the data already stored. The
// users table's trigger keeps the user lists in step from the moment it is
// created; this fills them with what was there before.
#include <libpq-fe.h>

#include "utils/cBD.h"
#include "utils/sinc_codes.h"
#include "vantor-server/schema/schema_session.h"
#include "vantor-server/server/vantor_server.h"
#include "zavt/log.h"
#include "zavt/zavt_vantor.h"

namespace {

struct DynamicList {
  const char* logLine;
  const char* list;  // the list's second key (the first is "vantor")
  const char* query;
  // The list is emptied first and so holds exactly the current values;
  // the others only grow.
  bool rebuilt;
};

// Persons (type 1) with values of their own: users being removed and
// full-resynchronisation marker rows hold none.
#define PERSONS_WITH_VALUES                     \
  "tipo=1 and (sinc<>" SINC_SQL(SINC_TO_DELETE) \
  " and sinc<>" SINC_SQL(SINC_FULL_RESYNC_MARKER) ")"

const DynamicList kLists[] = {
    {"Campo dinâmico: Veiculos marcas", "veic_marca",
     "select distinct(upper(replace(trim(xx.a), '\n', '')))\r\n"
     "as marca\r\n"
     "from(select distinct(veic_marca) as a from tblmidias) as xx\r\n"
     "order by marca asc\r\n",
     true},
    {"Campo dinâmico: cargos", "user_cargo",
     "select distinct(cargo) from tblusuarios where " PERSONS_WITH_VALUES " order by cargo asc",
     false},
    {"Campo dinâmico: depto", "user_depto",
     "select distinct(depto) from tblusuarios where " PERSONS_WITH_VALUES " order by depto asc",
     false},
    {"Campo dinâmico: divisao", "user_divisao",
     "select distinct(divisao) from tblusuarios where " PERSONS_WITH_VALUES " order by divisao asc",
     false},
    {"Campo dinâmico: localidade", "user_localidade",
     "select distinct(localidade) from tblusuarios where " PERSONS_WITH_VALUES
     " order by localidade asc",
     false},
};

}  // namespace

void cVantorServer::VANTOR_checkCamposDinamicos() {
  cBD db(config->ConnInfo().c_str(), "VANTOR_checkCamposDinamicos");
  if (cBD* session = SchemaSession::Of(*this)) db.BorrowConnection(*session);
  for (const DynamicList& list : kLists) {
    LOGI("%s", list.logLine);
    pg_result* rows = nullptr;
    const int count = db.exec2(list.query, &rows);
    if (count < 0) {
      LOGW("clienteid: %d campo dinâmico %s não lido: %s", clientId, list.list, db.GetError());
    }
    if (list.rebuilt) db.CAMPO_DINAMICO_Limpar("vantor", list.list);
    // Values are read whole, however long; empty ones and those the list
    // has already are left out by the save.
    for (int row = 0; row < count; ++row) {
      u_string value;
      db.GetValue(rows, row, 0, value);
      db.CAMPO_DINAMICO_Salvar("vantor", list.list, value.c_str());
    }
    cBD::resClear(&rows);
  }
}
