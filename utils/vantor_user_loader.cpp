#include "utils/vantor_user_loader.h"

#include <cstdio>

#include "utils/cBD.h"

int VANTOR_USER_Load_SINC_MODE(ZAVT::zavt_vantor& /*config*/, tpUSER* user, cBD* db) {
  char sql[700];
  std::snprintf(sql, sizeof sql,
                "SELECT nome, sobrenome, cargo, depto, divisao, localidade, veic_placa, "
                "veic_marca, veic_modelo, veic_cor, telefone, doc, tipo_doc, id_controladora, "
                "sinc_option, habilitado, tipo, COALESCE(quote_literal(sinc),'NULL'), "
                "COALESCE(quote_literal(data_edicao::text),'NULL') FROM tblusuarios WHERE id=%u",
                user->id);
  pg_result* r = nullptr;
  const int rows = db->exec2(sql, &r);
  if (rows < 0) return 1;
  if (rows == 0) {
    cBD::resClear(&r);
    return 6;
  }
  const uint32_t id = user->id;
  *user = tpUSER{};
  user->id = id;
  auto text = [&](int col) { return std::string(db->GetString(r, 0, col).c_str()); };
  // Cut to `max` characters (one Latin-1 byte each on the hub).
  auto cut = [&](int col, size_t max) {
    return std::string(db->GetString(r, 0, col).truncateChars(max));
  };
  user->name = text(0);
  user->surname = text(1);
  for (int k = 0; k < 4; ++k) user->field[k] = cut(2 + k, 20);
  for (int k = 4; k < 8; ++k) user->field[k] = cut(2 + k, 10);
  user->phone = cut(10, 20);
  user->document = cut(11, 20);
  user->documentType = text(12);
  db->GetValue(r, 0, 13, &user->hubId);
  db->GetValue(r, 0, 14, &user->option);
  int enabled = 1;
  int tipo = 0;
  db->GetValue(r, 0, 15, &enabled);
  db->GetValue(r, 0, 16, &tipo);
  user->byte1 = enabled == 2 ? 0 : 1;
  user->byte2 = static_cast<uint8_t>(tipo);
  user->value1 = id;
  user->sincLiteral = text(17);
  user->editedLiteral = text(18);
  cBD::resClear(&r);
  return 0;
}
