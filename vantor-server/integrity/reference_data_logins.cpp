// The reference-data member of the system logins (zavt_login): a file login
// matches a stored one whatever its accents, letter case and surrounding
// blanks; the stored row then takes the file's form and keeps its passwords.
// A new login gets its id from the table's sequence, the sentinel in `senha`
// and the file's `senha2`.
//
// `senha2` is a password (in the form the suite's clients store it): it goes
// only into the statement, never into a log line or a status record.
#include <string>

#include "vantor-server/integrity/reference_data.h"
#include "vantor-server/server/vantor_server.h"
#include "zavt/log.h"

namespace {

constexpr const char* kLoginsStep = "checkTable_DadosPreCadastrados_zavt_login";
constexpr const char* kLoginsTable = "zavt_login";

// What `senha` of every login holds once its password moved to `senha2` (the
// schema check moves them): it tells an older client to renew itself.
constexpr const char* kLoginsPasswordSentinel = "RenoveProgramaDoTerminal";

constexpr ReferenceColumn kLoginsCompared[] = {
    {"grupos", false}, {"descricao", false}, {"nome", false}, {"sistema", true}};
// `sistema` is written as 1 whatever the file says.
constexpr ReferenceColumn kLoginsWrittenTexts[] = {
    {"login", false}, {"nome", false}, {"descricao", false}, {"grupos", false}};

// The first line of a database error: the rest (PostgreSQL's DETAIL) may
// quote the failing row, passwords included.
std::string LoginErrorWithoutDetail(const std::string& error) {
  const size_t end = error.find('\n');
  return end == std::string::npos ? error : error.substr(0, end);
}

}  // namespace

int cVantorServer::checkTable_DadosPreCadastrados_zavt_login() {
  LOGD("clienteid: %d %s", clientId, kLoginsStep);
  ReferenceSeeding seeding(*this, kLoginsStep, kLoginsTable, false);
  if (seeding.Open() != 0) return 1;
  ZAVT::DataReader& reader = seeding.Reader();
  for (const nlohmann::json& row : seeding.Rows()) {
    // The login from the file goes in as an escaped literal. Of several
    // stored logins that match, the oldest is the one kept in line.
    std::string login;
    if (reader.SqlLiteral(ReferenceText(row, "login"), login) != 0 ||
        reader.execFmt("SELECT * FROM zavt_login WHERE upper(trim(sem_acentos(login)))="
                       "upper(trim(sem_acentos(%s))) ORDER BY id LIMIT 1",
                       login.c_str()) < 0)
      return seeding.Failed(LoginErrorWithoutDetail(reader.error));
    const bool found = reader.Read();
    if (found && seeding.Same(row, kLoginsCompared)) continue;
    const int id = found ? reader.GetInt("id") : 0;

    reader.InsertOrUpdateInit();
    reader.set("sistema", 1, false);
    for (const ReferenceColumn& c : kLoginsWrittenTexts)
      reader.set(c.name, u_string(ReferenceText(row, c.name)));
    bool failed;
    if (found) {
      failed = reader.Update(kLoginsTable, "id=%d", id) != 0;
    } else {
      reader.set("senha", u_string(kLoginsPasswordSentinel));
      reader.set("senha2", u_string(ReferenceText(row, "senha2")));
      failed = reader.Insert(kLoginsTable, "") < 0;
    }
    if (failed) return seeding.Failed(LoginErrorWithoutDetail(reader.error));
    seeding.Wrote(!found);
  }
  return 0;
}
