/*
 * Turns a tblusuarios row into a user record. The load by id selects the same column list that the
 * row reader takes apart by position, so any query whose select list begins with it can use the
 * reader too.
 */
#include "utils/vantor_user_loader.h"

#include <string>

#include "utils/cBD.h"
#include "utils/pg_result.h"

// A column's place here is its index in VANTOR_USER_FromRow and in the kVantorUserCol values, so
// reordering must change all of them together. quote_literal of NULL gives NULL, which COALESCE
// turns into the bare word NULL.
const char kVantorUserColumns[] =
    "tblusuarios.id, tblusuarios.nome, tblusuarios.sobrenome, tblusuarios.cargo, "
    "tblusuarios.depto, tblusuarios.divisao, tblusuarios.localidade, tblusuarios.veic_placa, "
    "tblusuarios.veic_marca, tblusuarios.veic_modelo, tblusuarios.veic_cor, "
    "tblusuarios.telefone, tblusuarios.doc, tblusuarios.tipo_doc, tblusuarios.id_controladora, "
    "tblusuarios.sinc_option, tblusuarios.habilitado, tblusuarios.tipo, "
    "COALESCE(quote_literal(tblusuarios.sinc),'NULL'), "
    "COALESCE(quote_literal(tblusuarios.data_edicao::text),'NULL')";

void VANTOR_USER_FromRow(cBD* db, pg_result* r, int row, tpUSER* user) {
  *user = tpUSER{};
  db->GetValue(r, row, kVantorUserColId, &user->id);
  auto text = [&](int col) { return std::string(db->GetString(r, row, col).c_str()); };
  // Cut to `max` characters (one Latin-1 byte each on the hub).
  auto cut = [&](int col, size_t max) {
    return std::string(db->GetString(r, row, col).truncateChars(max));
  };
  user->name = text(1);
  user->surname = text(2);
  for (int k = 0; k < 4; ++k) user->field[k] = cut(3 + k, 20);
  for (int k = 4; k < 8; ++k) user->field[k] = cut(3 + k, 10);
  user->phone = cut(11, 20);
  user->document = cut(12, 20);
  user->documentType = text(13);
  db->GetValue(r, row, kVantorUserColHubId, &user->hubId);
  db->GetValue(r, row, 15, &user->option);
  int enabled = 1;
  int tipo = 0;
  db->GetValue(r, row, 16, &enabled);
  db->GetValue(r, row, 17, &tipo);
  // Only 2 clears the flag; 0, 1 and other values all give 1.
  user->byte1 = enabled == 2 ? 0 : 1;
  user->byte2 = static_cast<uint8_t>(tipo);
  user->value1 = user->id;
  user->sincLiteral = text(kVantorUserColSinc);
  user->editedLiteral = text(kVantorUserColEdited);
}

int VANTOR_USER_Load_SINC_MODE(ZAVT::zavt_vantor& /*config*/, tpUSER* user, cBD* db) {
  // The id goes into the statement before VANTOR_USER_FromRow resets the record. With no row or a
  // failed query the record stays as the caller passed it.
  const std::string sql = std::string("SELECT ") + kVantorUserColumns +
                          " FROM tblusuarios WHERE id=" + std::to_string(user->id);
  vantor::db::PgResult r;
  const int rows = db->exec2(sql.c_str(), r.slot());
  if (rows < 0) return kVantorUserLoadFailed;
  if (rows == 0) return kVantorUserMissing;
  VANTOR_USER_FromRow(db, r.get(), 0, user);
  return kVantorUserLoaded;
}
