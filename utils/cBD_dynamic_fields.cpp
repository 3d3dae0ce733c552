// cBD: dynamic field values. Table tblcampos keeps, per pair of keys, the
// distinct values seen in one free-text field (vehicle makes, job titles,
// departments ...), which the clients offer as choices.
#include "utils/cBD.h"
#include "zavt/log.h"

namespace {

// Keys and values are kept lower-cased and trimmed.
u_string normalised(const char* text) {
  u_string v = text != nullptr ? text : "";
  v.tolower();
  v.trim();
  return v;
}

// The rows of one list, compared as stored rows may hold their keys
// (blank-padded, any case); the same in all three operations.
std::string listRows(const std::string& key1, const std::string& key2) {
  return "TRIM(LOWER(chave1))=" + key1 + " AND TRIM(LOWER(chave2))=" + key2;
}

void warnList(const char* what, const char* key1, const char* key2, const char* reason) {
  LOGW("Campo dinâmico %s/%s %s: %s", key1 != nullptr ? key1 : "", key2 != nullptr ? key2 : "",
       what, reason);
}

}  // namespace

bool cBD::camposKeys(const char* key1, const char* key2, std::string& literal1,
                     std::string& literal2) {
  return SqlLiteral(normalised(key1), literal1) == kOk &&
         SqlLiteral(normalised(key2), literal2) == kOk;
}

int cBD::CAMPO_DINAMICO_Ler(const char* key1, const char* key2, std::vector<std::string>* values) {
  if (values == nullptr) return kFail;
  values->clear();
  std::string k1, k2;
  pg_result* r = nullptr;
  if (camposKeys(key1, key2, k1, k2)) {
    std::string sql =
        "SELECT DISTINCT valor FROM tblcampos WHERE " + listRows(k1, k2) + " ORDER BY valor ASC";
    r = exec(sql.c_str(), 0);
  }
  ExecStatusType status = PQresultStatus(r);
  if (status == PGRES_TUPLES_OK) {
    for (int row = 0; row < PQntuples(r); ++row) values->push_back(GetString(r, row, 0));
  } else {
    warnList("não lido", key1, key2, GetError());
  }
  resClear(&r);
  if (status != PGRES_TUPLES_OK) return status;
  return values->empty() ? kFail : kOk;
}

int cBD::CAMPO_DINAMICO_Limpar(const char* key1, const char* key2) {
  std::string k1, k2;
  pg_result* r = nullptr;
  if (camposKeys(key1, key2, k1, k2)) {
    r = exec(("DELETE FROM tblcampos WHERE " + listRows(k1, k2)).c_str(), 0);
  }
  if (PQresultStatus(r) != PGRES_COMMAND_OK) warnList("não apagado", key1, key2, GetError());
  resClear(&r);
  return kOk;
}

int cBD::CAMPO_DINAMICO_Salvar(const char* key1, const char* key2, const char* value) {
  u_string v = normalised(value);
  if (v.empty()) return kOk;
  std::string k1, k2, literal;
  if (!camposKeys(key1, key2, k1, k2) || SqlLiteral(v, literal) != kOk) {
    warnList("não salvo", key1, key2, GetError());
    return PGRES_FATAL_ERROR;
  }
  std::string sql = "SELECT 1 FROM tblcampos WHERE " + listRows(k1, k2) +
                    " AND TRIM(LOWER(valor))=" + literal + " LIMIT 1";
  pg_result* r = exec(sql.c_str(), 0);
  ExecStatusType lookup = PQresultStatus(r);
  bool known = lookup == PGRES_TUPLES_OK && PQntuples(r) > 0;
  resClear(&r);
  if (known) return kOk;

  // A failed lookup still adds the value: a list that holds a value twice
  // does less harm than one that misses it.
  Query_Mount_Init();
  // The literals keep every character, quotes included, so that the next
  // lookup finds the value again.
  Query_PutValueRAW("chave1", k1.c_str());
  Query_PutValueRAW("chave2", k2.c_str());
  Query_PutValueRAW("valor", literal.c_str());
  u_string insert;
  Query_Mount_INSERT("tblcampos", insert);
  r = exec(insert);
  if (PQresultStatus(r) != PGRES_COMMAND_OK) warnList("não salvo", key1, key2, GetError());
  resClear(&r);
  return lookup;
}
