// cBD: permission checks of the loaded login, the grants of a login group,
// and the group and module lookups.
#include <algorithm>
#include <cstring>
#include <string>

#include "utils/cBD.h"
#include "zavt/log.h"

namespace {

// How many names of a login's groups text VerificaGrupo compares.
constexpr int kGroupsCompared = 100;

std::string groupNameQuery(int id) {
  return "SELECT grupo FROM zavt_login_grupos WHERE id=" + std::to_string(id);
}

std::string moduleNameQuery(int id) {
  return "SELECT modulo FROM zavt_login_modulos WHERE id=" + std::to_string(id);
}

}  // namespace

int cBD::Permissao(int module, int /*unused*/) {
  if (allPermissions_ != 0) return kOk;
  return std::find(moduleIds_.begin(), moduleIds_.end(), module) != moduleIds_.end() ? kOk
                                                                                      : kFail;
}

// Asked by module name, every module is granted and nothing is read.
int cBD::Permissao(const char* /*module*/, int /*unused*/) { return kOk; }

int cBD::Permissao(u_string& module, int unused) { return Permissao(module.c_str(), unused); }

int cBD::Permissao(const char* module, int unused, int loginId) {
  cBD other(connText_.c_str(), "Permissao");
  tpLogin record;
  record.id = loginId;
  // The name form answers 0 whatever the load found.
  (void)other.Carregar(&record);
  return other.Permissao(module, unused);
}

// The groups text separates its names with kLoginGroupSeparator; older rows
// of the suite's clients separated them with ';'. Both are read.
int cBD::VerificaGrupo(char* group) {
  if (group == nullptr) return kFail;
  u_string wanted(group);
  wanted.tolower();
  // Lower-casing keeps every byte count (ASCII and Latin-1 letters).
  std::memcpy(group, wanted.data(), wanted.size());
  u_string groups(login_.groups);
  groups.tolower();
  int compared = 0;
  size_t from = 0;
  while (from <= groups.size() && compared < kGroupsCompared) {
    size_t end = groups.find_first_of(std::string{kLoginGroupSeparator, ';'}, from);
    if (end == std::string::npos) end = groups.size();
    u_string name(groups.substr(from, end - from));
    from = end + 1;
    ++compared;
    if (name.trim() == wanted) return kOk;
  }
  return kFail;
}

int cBD::Permissao_Salvar(int group, int module) {
  u_string groupName, moduleName;
  if (Modulo(module, moduleName) != kOk || Grupo(group, groupName) != kOk) return kFail;
  Query_Mount_Init();
  Query_PutValue("id_grupo", group);
  Query_PutValue("id_modulo", module);
  std::string insert;
  Query_Mount_INSERT("zavt_login_grupo_permissao", &insert);
  // One request: the grant is there once, whatever was there before.
  const std::string sql = "DELETE FROM zavt_login_grupo_permissao WHERE id_grupo=" +
                          std::to_string(group) + " AND id_modulo=" + std::to_string(module) +
                          ";" + insert;
  vantor::db::PgResult r(exec(sql.c_str(), 0));
  if (vantor::db::Succeeded(r.get())) return kOk;
  LOGW("permissão do módulo %d ao grupo %d não salva: %s", module, group,
       vantor::log::Excerpt(GetError()).c_str());
  return kFail;
}

int cBD::Permissao_ApagarTudo(int group) {
  const std::string sql =
      "DELETE FROM zavt_login_grupo_permissao WHERE id_grupo=" + std::to_string(group);
  vantor::db::PgResult r(exec(sql.c_str(), 0));
  if (vantor::db::Succeeded(r.get())) return kOk;
  LOGW("permissões do grupo %d não apagadas: %s", group, vantor::log::Excerpt(GetError()).c_str());
  return kFail;
}

// Lookups ----------------------------------------------------------------------
// A failed query answers 1, as "not found" does: a group or module that
// cannot be read is never taken for one that was found.

bool cBD::lookupRow(const std::string& sql, vantor::db::PgResult& r) {
  r.reset(exec(sql.c_str(), 0));
  if (vantor::db::Succeeded(r.get())) return PQntuples(r.get()) > 0;
  LOGW("consulta de grupo ou módulo falhou: %s", vantor::log::Excerpt(GetError()).c_str());
  return false;
}

int cBD::lookupName(const std::string& sql, u_string& name) {
  vantor::db::PgResult r;
  if (!lookupRow(sql, r)) return kFail;
  GetValue(r.get(), 0, 0, name);
  return kOk;
}

int cBD::lookupName(const std::string& sql, char* name, unsigned int size, const char* label) {
  vantor::db::PgResult r;
  if (name == nullptr || size == 0 || !lookupRow(sql, r)) return kFail;
  // A name longer than the buffer is not cut: the reader logs it and the
  // lookup fails.
  return GetValue(r.get(), 0, 0, name, size, label, false) == kOk ? kOk : kFail;
}

int cBD::lookupId(const std::string& sql, int* id) {
  vantor::db::PgResult r;
  if (id == nullptr || !lookupRow(sql, r)) return kFail;
  GetValue(r.get(), 0, 0, id);
  return kOk;
}

int cBD::Grupo(int id, u_string& name) { return lookupName(groupNameQuery(id), name); }

int cBD::Grupo(int id, char* name, unsigned int size) {
  return lookupName(groupNameQuery(id), name, size, "Grupo");
}

int cBD::Grupo(int* id, const char* name) {
  std::string literal;
  if (name == nullptr || SqlLiteral(name, literal) != kOk) return kFail;
  return lookupId("SELECT id FROM zavt_login_grupos WHERE lower(grupo)=lower(" + literal +
                      ") ORDER BY id LIMIT 1",
                  id);
}

int cBD::Modulo(int id, u_string& name) { return lookupName(moduleNameQuery(id), name); }

int cBD::Modulo(int id, char* name, unsigned int size) {
  return lookupName(moduleNameQuery(id), name, size, "Modulo");
}

int cBD::Modulo(int* id, const char* name) {
  std::string literal;
  if (name == nullptr || SqlLiteral(name, literal) != kOk) return kFail;
  return lookupId("SELECT id FROM zavt_login_modulos WHERE modulo=" + literal +
                      " ORDER BY id LIMIT 1",
                  id);
}
