// cBD: the login check, saving a login and loading one with its groups and
// modules (table zavt_login).
//
// No line written here ever holds a password or a digest: logins are named,
// passwords never.
#include <cstdio>
#include <string>

#include "platform/debug_printer.h"
#include "utils/cBD.h"
#include "zavt/log.h"
#include "zavt/settings.h"

namespace {

// The administrator login, which has every permission, and the group whose
// members have every permission (both named in any letter case).
constexpr const char* kAdminLogin = "admin";
constexpr const char* kAdminGroup = "administradores";
constexpr const char* kAdminPasswordKey = "admin_default_password";
constexpr const char* kAdminPasswordDefault = "qovel";
constexpr const char* kAdminAutoText = "Administrador: Login criado automaticamente pelo sistema";
// The name a new login's creator gets while nobody is logged in (the
// administrator's bootstrap).
constexpr const char* kBootstrapCreator = "SYSTEM";

std::string defaultAdminPassword() {
  return vantor::Settings::instance().get(kAdminPasswordKey, kAdminPasswordDefault);
}

std::string loginExcerpt(const std::string& login) { return vantor::log::Excerpt(login, 100); }

// The SQL trace of the debug printer is off while a statement carries a
// password's digest.
class QuietTrace {
 public:
  explicit QuietTrace(uint32_t& trace) : trace_(trace), saved_(trace) { trace_ = 0; }
  ~QuietTrace() { trace_ = saved_; }
  QuietTrace(const QuietTrace&) = delete;
  QuietTrace& operator=(const QuietTrace&) = delete;

 private:
  uint32_t& trace_;
  uint32_t saved_;
};

// The server's primary message alone: its detail lines may quote the row,
// digest included.
std::string primaryMessage(const pg_result* r) {
  const char* text = r != nullptr ? PQresultErrorField(r, PG_DIAG_MESSAGE_PRIMARY) : nullptr;
  return text != nullptr ? text : "";
}

}  // namespace

int cBD::loginSelect(const std::string& condition, vantor::db::PgResult& out) {
  out.reset(exec(("SELECT * FROM zavt_login WHERE " + condition).c_str(), 0));
  if (vantor::db::Succeeded(out.get())) return kOk;
  if (out) error_ = primaryMessage(out.get());
  LOGW("zavt_login não lido: %s", vantor::log::Excerpt(GetError()).c_str());
  return kFail;
}

int cBD::PassaDadosBdVariavel(tpLogin* record, pg_result* r) {
  if (record == nullptr || r == nullptr || PQntuples(r) < 1) return kFail;
  auto text = [&](const char* column, std::string& field) {
    u_string value;
    GetValue(r, 0, column, value);
    field = value;
  };
  text("nome", record->name);
  text("login", record->login);
  text("senha2", record->digest);
  // Only the 32 digits of a digest are kept: the column may be wider.
  if (record->digest.size() > 32) record->digest.resize(32);
  text("email", record->email);
  text("telefone", record->telephone);
  text("descricao", record->description);
  text("grupos", record->groups);
  int id = 0;
  GetValue(r, 0, "id", &id);
  record->id = id;
  record->lastLogin = RTCTime{};
  GetValue(r, 0, "dt_last_login", &record->lastLogin);
  record->password.clear();
  if (trace_ != 0) {
    DEBUG_PRINT_HEADER();
    DEBUG_Printf("nome: %s login: %s email: %s telefone: %s id: %d grupos: %s",
                 record->name.c_str(), record->login.c_str(), record->email.c_str(),
                 record->telephone.c_str(), record->id, record->groups.c_str());
  }
  return kOk;
}

int cBD::Verifica(const char* loginText, const char* password, const char* /*unused*/) {
  QuietTrace quiet(trace_);
  const std::string who = loginText != nullptr ? loginText : "";
  char digest[33];
  CriptoSenha(password, digest);
  std::string whoLiteral, digestLiteral;
  login_ = tpLogin{};
  if (SqlLiteral(who, whoLiteral) != kOk || SqlLiteral(digest, digestLiteral) != kOk) {
    LOGW("login %s não verificado: %s", loginExcerpt(who).c_str(),
         vantor::log::Excerpt(GetError()).c_str());
    return kFail;
  }
  // The second pass runs only after the administrator was created.
  for (int pass = 0; pass < 2; ++pass) {
    vantor::db::PgResult r;
    login_ = tpLogin{};
    clearPermissions();
    if (loginSelect("login=" + whoLiteral + " AND senha2=" + digestLiteral, r) != kOk)
      return kFail;
    if (PQntuples(r.get()) > 0) {
      PassaDadosBdVariavel(&login_, r.get());
      r.reset();
      if (Carregar(&login_) != kOk) {
        LOGW("login %s: grupos e permissões não carregados: %s", loginExcerpt(who).c_str(),
             vantor::log::Excerpt(GetError()).c_str());
        login_ = tpLogin{};
        return kFail;
      }
      u_string groups(login_.groups);
      login_.groups = groups.tolower();
      login_.password = password != nullptr ? password : "";
      LOGD("login %s verificado", loginExcerpt(who).c_str());
      return kOk;
    }
    if (pass > 0 || who != kAdminLogin || createDefaultAdmin(digest) != kOk) break;
  }
  LOGD("login %s recusado", loginExcerpt(who).c_str());
  return kNotFound;
}

// Creates the administrator login when the check was of "admin" with the
// default password and no "admin" exists: 0 created, 1 not. A check with any
// other password creates nothing, so a wrong guess never makes an account.
int cBD::createDefaultAdmin(const char* digest) {
  char defaultDigest[33];
  CriptoSenha(defaultAdminPassword().c_str(), defaultDigest);
  if (std::string(digest) != defaultDigest) return kFail;
  vantor::db::PgResult existing;
  if (loginSelect("login='admin'", existing) != kOk || PQntuples(existing.get()) > 0)
    return kFail;
  RTCTime now{};
  RTCGetTime(&now);
  Query_Mount_Init();
  Query_PutValue("login", kAdminLogin);
  Query_PutValue("senha2", defaultDigest);
  Query_PutValue("nome", kAdminAutoText);
  Query_PutValue("descricao", kAdminAutoText);
  Query_PutValue("criado_em", &now);
  Query_PutValue("ativo", 1);
  // One statement that inserts only while no "admin" exists: two checks at
  // once make one login.
  std::string sql;
  SetInsertFromSelect(true);
  Query_Mount_INSERT("zavt_login", &sql);
  SetInsertFromSelect(false);
  sql += " WHERE NOT EXISTS (SELECT 1 FROM zavt_login WHERE login='admin')";
  vantor::db::PgResult made(exec(sql.c_str(), 0));
  if (!vantor::db::Succeeded(made.get())) {
    error_ = made ? primaryMessage(made.get()) : std::string(GetError());
    LOGW("login admin não criado: %s", vantor::log::Excerpt(GetError()).c_str());
    return kFail;
  }
  LOGI("login admin criado com a senha padrão da configuração %s", kAdminPasswordKey);
  return kOk;
}

void cBD::clearPermissions() {
  allPermissions_ = 0;
  groupIds_.clear();
  groupNames_.clear();
  moduleIds_.clear();
  moduleNames_.clear();
}

int cBD::Carregar(tpLogin* record) {
  clearPermissions();
  if (record == nullptr || (record->id == 0 && record->login.empty())) {
    DBClose();
    return kFail;
  }
  std::string condition;
  if (record->id != 0) {
    condition = "id=" + std::to_string(record->id);
  } else if (SqlLiteral(record->login, condition) == kOk) {
    condition = "login=" + condition;
  } else {
    DBClose();
    return kFail;
  }
  vantor::db::PgResult r;
  const int selected = loginSelect(condition, r);
  login_.id = 0;
  int ret = kFail;
  if (selected != kOk) {
    ret = kFail;
  } else if (PQntuples(r.get()) == 0) {
    ret = kNotFound;
  } else {
    PassaDadosBdVariavel(record, r.get());
    r.reset();
    ret = loadPermissions(*record);
  }
  DBClose();
  return ret;
}

// The groups of the login and the modules they grant. A login "admin" or a
// member of "administradores" has every permission.
int cBD::loadPermissions(const tpLogin& record) {
  if (u_string(record.login).CompareIgnoreCase(kAdminLogin)) {
    allPermissions_ = 1;
    return kOk;
  }
  u_string groups(record.groups);
  groups.trim();
  size_t from = 0;
  while (from <= groups.size()) {
    size_t end = groups.find(kLoginGroupSeparator, from);
    if (end == std::string::npos) end = groups.size();
    u_string name(groups.substr(from, end - from));
    from = end + 1;
    name.trim();
    if (name.empty()) continue;
    if (name.CompareIgnoreCase(kAdminGroup)) {
      allPermissions_ = 1;
      break;
    }
    int group = 0;
    if (Grupo(&group, name.c_str()) != kOk) continue;
    groupIds_.push_back(group);
    groupNames_.push_back(name);
    vantor::db::PgResult modules(
        exec(("SELECT p.id_modulo, m.modulo FROM zavt_login_grupo_permissao p"
              " LEFT JOIN zavt_login_modulos m ON m.id=p.id_modulo WHERE p.id_grupo=" +
              std::to_string(group) + " ORDER BY p.id_modulo")
                 .c_str(),
             0));
    if (!vantor::db::Succeeded(modules.get())) {
      LOGW("permissões do grupo %d não lidas: %s", group,
           vantor::log::Excerpt(GetError()).c_str());
      return kFail;
    }
    for (int row = 0; row < PQntuples(modules.get()); ++row) {
      int module = 0;
      GetValue(modules.get(), row, 0, &module);
      if (module == 0 || Permissao(module, 0) == kOk) continue;
      u_string moduleName;
      GetValue(modules.get(), row, 1, moduleName);
      moduleIds_.push_back(module);
      moduleNames_.push_back(moduleName);
    }
  }
  return kOk;
}

// The administrator's bootstrap: with nobody logged in, only the first
// "admin", with the default password, may be saved.
bool cBD::adminBootstrap(const tpLogin& record) {
  if (record.login != kAdminLogin || record.password != defaultAdminPassword()) return false;
  tpLogin existing;
  existing.login = kAdminLogin;
  return Carregar(&existing) == kNotFound;
}

int cBD::Salvar(tpLogin* record) {
  if (record == nullptr) return kFail;
  QuietTrace quiet(trace_);
  RTCTime now{};
  RTCGetTime(&now);
  // A record loaded from the table carries no plain password: saving it
  // keeps the stored one.
  const bool newPassword = !record->password.empty();
  char digest[33];
  CriptoSenha(record->password.c_str(), digest);
  auto refuse = [&](const std::string& why) {
    error_ = why;
    LOGW("login %s não salvo: %s", loginExcerpt(record->login).c_str(),
         vantor::log::Excerpt(why).c_str());
    return kFail;
  };
  if (record->id != 0 && login_.id == 0) return refuse("nenhum login ativo");
  if (record->id != 0 && newPassword && record->id != login_.id && allPermissions_ == 0)
    return refuse("só o próprio login ou um administrador muda a senha");
  if (record->id == 0 && login_.id == 0) {
    if (!adminBootstrap(*record)) return refuse("nenhum login ativo");
    login_.name = kBootstrapCreator;
    login_.login = kBootstrapCreator;
  }
  std::string description, email, loginText, name, digestText, editor;
  if (SqlLiteral(record->description, description) != kOk ||
      SqlLiteral(record->email, email) != kOk || SqlLiteral(record->login, loginText) != kOk ||
      SqlLiteral(record->name, name) != kOk || SqlLiteral(digest, digestText) != kOk ||
      SqlLiteral(login_.name, editor) != kOk)
    return refuse(std::string(GetError()));
  const std::string editorId = std::to_string(login_.id);
  char stamp[32];
  Time2String(&now, stamp);
  const std::string when = std::string("'") + stamp + "'";
  std::string sql;
  if (record->id != 0) {
    sql = "UPDATE zavt_login SET descricao=" + description + ",email=" + email +
          ",login=" + loginText + ",nome=" + name +
          (newPassword ? ",senha2=" + digestText : std::string()) + ",editado_por=" + editor +
          ",editado_por_id=" + editorId + ",data_edicao=" + when +
          " WHERE id=" + std::to_string(record->id);
  } else {
    sql = "INSERT INTO zavt_login (descricao,email,login,nome,senha2,editado_por,criado_por,"
          "editado_por_id,criado_por_id,data_edicao,data_criacao) VALUES (" +
          description + "," + email + "," + loginText + "," + name + "," + digestText + "," +
          editor + "," + editor + "," + editorId + "," + editorId + "," + when + "," + when + ")";
  }
  vantor::db::PgResult r(exec(sql.c_str(), 0));
  if (!vantor::db::Succeeded(r.get())) {
    return refuse(r ? primaryMessage(r.get()) : std::string(GetError()));
  }
  if (record->id != 0 && std::string(PQcmdTuples(r.get())) == "0")
    return refuse("login não encontrado");
  if (newPassword) record->digest = digest;
  LOGD("login %s salvo", loginExcerpt(record->login).c_str());
  return kOk;
}
