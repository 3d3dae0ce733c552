// The database-name check of the server start: a local installation whose
// configured database is missing while the default database "vantor" exists
// gets the default database renamed to the configured name.
//
// The rename stands only when the configured connection text then opens the
// database; otherwise it is taken back at once. A name outside ASCII reaches
// the server as the bytes the settings file holds, while the server stores a
// name in its own encoding: a UTF-8 "vantorçã" never opens a LATIN1
// cluster's "vantorçã", and a rename that stood would leave every program
// that uses "vantor" without its database, at this start and every later
// one. The name is not converted here; the log shows it as UTF-8.
//
// The administrator connection (role, password, port, SSL mode) comes from
// the settings db_admin_role, db_admin_password, db_admin_port and
// db_admin_sslmode; the probe of the default database uses the same port and
// SSL mode with the role "zavusr" and the default database password.
#include <string>
#include <vector>

#include "utils/data_reader.h"
#include "vantor-server/server/cadences.h"
#include "vantor-server/server/vantor_server.h"
#include "zavt/log.h"
#include "zavt/settings.h"
#include "zavt/u_thread.h"
#include "zavt/zavt_vantor.h"

namespace {

constexpr const char* kDefaultDatabase = "vantor";
constexpr const char* kDefaultRole = "zavusr";
constexpr int kConnectTimeoutSec = 30;

// A libpq keyword value in single quotes.
std::string connValue(const std::string& v) {
  std::string out = "'";
  for (char c : v) {
    if (c == '\'' || c == '\\') out += '\\';
    out += c;
  }
  return out + "'";
}

// An SQL identifier in double quotes, inner double quotes doubled.
std::string quotedIdentifier(const std::string& name) {
  std::string out = "\"";
  for (char c : name) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

// Connection text for `dbname` on the database host at the administrator's
// port and SSL mode. A null password takes the default database password.
// An installation-wide db_sslmode, when set, stays in force.
u_string connectionTo(const std::string& host, const char* role, const char* password,
                      const char* dbname) {
  auto& settings = vantor::Settings::instance();
  const int port = static_cast<int>(settings.getInt("db_admin_port", vantor::defaults::kDbAdminPort)
                                         .value_or(vantor::defaults::kDbAdminPort));
  const std::string mode = settings.get("db_admin_sslmode", vantor::defaults::kDbAdminSslMode);
  const bool ssl = mode == "require" || mode == "prefer";
  u_string text = ZAVT::DataReader::connectionString(host.c_str(), role, password, dbname, port,
                                                     ssl, mode == "require", kConnectTimeoutSec);
  if (!ssl && !mode.empty() && settings.get("db_sslmode").empty()) {
    // A keyword given again replaces the earlier value.
    text += " sslmode=" + connValue(mode);
    if ((mode == "verify-full" || mode == "verify-ca") && !host.empty())
      text += " host=" + connValue(host);
  }
  return text;
}

u_string adminConnection(const std::string& host, const char* dbname) {
  auto& settings = vantor::Settings::instance();
  const std::string role = settings.get("db_admin_role", vantor::defaults::kDbAdminRole);
  const std::string password = settings.get("db_admin_password");
  return connectionTo(host, role.c_str(), password.c_str(), dbname);
}

// Whether `connText` opens a database whose login table can be read; the
// reason when not.
bool opens(const u_string& connText, u_string* why) {
  ZAVT::DataReader probe("CheckDatabaseName");
  probe.Connect(connText);
  probe.exec("SELECT id FROM zavt_login LIMIT 1");
  *why = probe.error;
  why->trim();  // libpq ends its messages with a line feed
  return !probe.HasError();
}

enum class Presence { present, missing, unknown };

// Whether the database `name` exists, from the server's catalogue (the
// wording of a connection error depends on the server's language). Without
// the administrator connection it is not known: said once (the check runs
// once per start), naming the settings that make that connection, since
// the operator may never have set them.
Presence databasePresence(int clientId, const std::string& host, const std::string& name) {
  ZAVT::DataReader admin("CheckDatabaseName");
  admin.Connect(adminConnection(host, "postgres"));
  admin.exec("SELECT datname FROM pg_database");
  if (admin.HasError()) {
    auto& settings = vantor::Settings::instance();
    u_string why = admin.error;
    why.trim();
    LOGW("clienteid: %d verificacao do nome do banco: sem a conexao de administrador "
         "(db_admin_port %d, db_admin_role %s): %s; nao se sabe se o banco configurado "
         "existe, nada renomeado",
         clientId,
         static_cast<int>(settings.getInt("db_admin_port", vantor::defaults::kDbAdminPort)
                              .value_or(vantor::defaults::kDbAdminPort)),
         settings.get("db_admin_role", vantor::defaults::kDbAdminRole).c_str(),
         vantor::log::Excerpt(why.c_str()).c_str());
    return Presence::unknown;
  }
  while (admin.Read()) {
    if (admin.GetString(0) == name) return Presence::present;
  }
  return Presence::missing;
}

}  // namespace

void cVantorServer::CheckDatabaseName() {
  if (startupSteps.pendingDatabaseName == kPendingDone) {
    LOGI("Database name ok");
    return;
  }
  if (vantor::Settings::instance().get("server_mode", vantor::defaults::kServerMode) != "local") {
    LOGI("nao e server local");
    return;
  }
  LOGI("Verificando banco de dados");

  u_string why;
  if (opens(config->ConnInfo(), &why)) {
    startupSteps.pendingDatabaseName = kPendingDone;
    return;
  }
  // The start-up sequence meets the same reason after this check, on the
  // same road: the operator reads it once.
  outages.Failed(kStartupDatabaseRoad, why.c_str(), vantor::log::Level::error);

  const std::string host = config->DatabaseHost();
  const std::string name = config->DatabaseName();
  if (name.empty() || databasePresence(clientId, host, name) != Presence::missing) {
    ZAVT::sThread::Sleep(vantor::cadence::kDatabaseNameRetryMs);
    return;
  }
  LOGE("ATENCAO RENOMEAR O BANCO");

  if (!opens(connectionTo(host, kDefaultRole, nullptr, kDefaultDatabase), &why)) {
    LOGE("ERRO: %s", why.c_str());
    ZAVT::sThread::Sleep(vantor::cadence::kDatabaseNameRetryMs);
    return;
  }
  LOGI("Banco de dados com nome padrão OK");

  ZAVT::DataReader admin("CheckDatabaseName");
  admin.Connect(adminConnection(host, "postgres"));
  // Every session on the default database is ended first, those of other
  // programs too: a database in use cannot be renamed.
  const u_string statement =
      "SELECT pg_terminate_backend(pg_stat_activity.pid) FROM pg_stat_activity WHERE "
      "pg_stat_activity.datname='vantor';\nALTER DATABASE vantor RENAME TO " +
      quotedIdentifier(name) + ";";
  admin.exec(statement);
  if (admin.HasError()) {
    LOGE("ERRO: %s", admin.error.c_str());
    ZAVT::sThread::Sleep(vantor::cadence::kDatabaseNameRetryMs);
    ZAVT::sThread::Sleep(vantor::cadence::kDatabaseNameRetryMs);
    return;
  }
  if (opens(config->ConnInfo(), &why)) {
    LOGI("Renomeado com sucesso!");
    return;
  }
  // The configured name does not open what was renamed: the default
  // database gets its name back, so that whatever uses it finds it again.
  admin.exec("ALTER DATABASE " + quotedIdentifier(name) + " RENAME TO vantor;");
  if (admin.HasError()) {
    LOGE("ATENCAO: o banco \"vantor\" foi renomeado para \"%s\", que o texto de conexao "
         "configurado nao abre (%s), e nao voltou ao nome \"vantor\": %s",
         name.c_str(), why.c_str(), admin.error.c_str());
  } else {
    LOGE("Renomeacao desfeita: o texto de conexao configurado nao abre o banco renomeado para "
         "\"%s\" (%s); o banco voltou a se chamar \"vantor\". Um nome fora do ASCII deve estar "
         "no arquivo de configuracao como o servidor do banco o guarda",
         name.c_str(), why.c_str());
  }
  ZAVT::sThread::Sleep(vantor::cadence::kDatabaseNameRetryMs);
}
