// ZAVT::DataReader: the libpq connection text of an installation's database,
// and the probe of whether a database server can be reached.
#include <cctype>
#include <string>

#include "utils/data_reader.h"
#include "zavt/dns_resolve.h"
#include "zavt/log.h"
#include "zavt/settings.h"
#include "zavt/stop_watch.h"
#include "zavt/system.h"

namespace ZAVT {

namespace {

const char* const kDefaultRole = "zavusr";
const char* const kDefaultPasswordKey = "db_default_password";
const char* const kDefaultPassword = "qarv5860";
// The probe expects its login to be refused: only the kind of failure
// matters, so its password is no secret.
const char* const kProbePassword = "zavt-probe";

// A value as libpq reads it: in single quotes, with backslashes and quotes
// escaped, so that no blank or "key=value" inside a value (a password, say)
// can end it and add a keyword of its own.
std::string quoted(const char* value) {
  std::string out = "'";
  for (const char* p = value != nullptr ? value : ""; *p != '\0'; ++p) {
    if (*p == '\\' || *p == '\'') out += '\\';
    out += *p;
  }
  out += '\'';
  return out;
}

std::string sslMode(bool ssl, bool sslRequired) {
  std::string configured = vantor::Settings::instance().get("db_sslmode");
  if (!configured.empty()) return configured;
  if (sslRequired) return "require";
  if (ssl) return "prefer";
  return "";
}

}  // namespace

u_string DataReader::connectionString(const char* host, const char* user, const char* password,
                                      const char* dbname, int port, bool ssl, bool sslRequired,
                                      int connectTimeout) {
  StopWatch watch;
  watch.Start();
  if (sSystem::ConsoleFlag()) LOGI("%s", host != nullptr ? host : "");
  std::string address = sUtils::DNS_Resolve(host);
  std::string secret = password != nullptr
                           ? std::string(password)
                           : vantor::Settings::instance().get(kDefaultPasswordKey,
                                                              kDefaultPassword);
  u_string text = "user=" + quoted(user != nullptr ? user : kDefaultRole) +
                  " password=" + quoted(secret.c_str()) + " dbname=" + quoted(dbname) +
                  " hostaddr=" + quoted(address.c_str());
  text.appendf(" port=%d connect_timeout=%d keepalives=0", port, connectTimeout);

  std::string mode = sslMode(ssl, sslRequired);
  if (!mode.empty()) text += " sslmode=" + quoted(mode.c_str());
  std::string rootCert = vantor::Settings::instance().get("db_sslrootcert");
  if (!rootCert.empty()) text += " sslrootcert=" + quoted(rootCert.c_str());
  // The certificate names a host, not the address connected to.
  if (mode == "verify-full" && host != nullptr && *host != '\0') text += " host=" + quoted(host);

  LOGD("T0: %d ms", static_cast<int>(watch.getMilliseconds()));
  return text;
}

bool DataReader::TestConnection(const char* host, int port) {
  DataReader reader("TestConnection");
  reader.Connect(connectionString(host, "user", kProbePassword, "postgres", port, true, false, 5));
  reader.exec("SELECT now()");
  if (reader.error.empty()) return false;

  u_string text = reader.error;
  struct Sign {
    const char* text;
    bool unreachable;
  };
  static constexpr Sign kSigns[] = {
      {"timeout expired", true},
      {"name does not resolve", true},
      {"password authentication failed", false},
      {"ssl error", false},
      {"tlsv1 alert protocol version", false},
      {"no route to host", true},
      {"connection refused", true},
      {"host is unreachable", true},
      {"is the server running on host", true},
  };
  for (const auto& sign : kSigns) {
    if (text.ContainsIgnoreCase(sign.text)) return sign.unreachable;
  }
  return false;
}

}  // namespace ZAVT
