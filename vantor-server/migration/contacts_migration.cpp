// The contacts migration's shared pieces and its driver.
#include "vantor-server/migration/contacts_migration.h"

#include "utils/data_reader.h"
#include "vantor-server/server/status_channel.h"
#include "vantor-server/server/vantor_server.h"
#include "zavt/date_time.h"
#include "zavt/log.h"
#include "zavt/zavt_vantor.h"

const char* const kContactsCreator =
    "SISTEMA: MIGRA\uFFFD\uFFFDO AUTOM\uFFFDTICA PARA TABELA CONTATOS";

namespace {

// The form the writer's text setters store: every single quote a blank. The
// database trims what it compares, so the text is trimmed too.
std::string storedForm(const std::string& text) {
  u_string stored = text;
  stored.replace("'", " ");
  stored.trim();
  return stored;
}

}  // namespace

void ContactsConnect(ZAVT::DataReader& reader, cVantorServer& server, cBD* lender) {
  if (lender != nullptr)
    reader.Connect(*lender);
  else
    reader.Connect(server.config->ConnInfo());
}

ContactTexts ContactTextsOf(ZAVT::DataReader& reader) {
  u_string phone = reader.GetString("telefone");
  phone.trim();
  phone.toupper();
  u_string email = reader.GetString("email");
  email.trim();
  email.tolower();
  return {phone, email};
}

int ContactCount(ZAVT::DataReader& writer, const ContactMatch& m) {
  std::string name, contact;
  if (writer.SqlLiteral(storedForm(m.name), name) != 0 ||
      writer.SqlLiteral(storedForm(m.contact), contact) != 0)
    return -1;
  const char* nameColumn = m.unaccented ? "sem_acentos(nome)" : "nome";
  if (m.unaccented) name = "sem_acentos(" + name + ")";
  const char* contactCase = m.kind == kContactEmail ? "LOWER" : "UPPER";
  return writer.execCountf(
      "SELECT COUNT(*) FROM contatos WHERE vid=%d AND vtipo=%d AND tipo=%d AND "
      "TRIM(UPPER(%s))=%s AND TRIM(%s(contato))=%s",
      m.owner, m.ownerKind, m.kind, nameColumn, name.c_str(), contactCase, contact.c_str());
}

int ContactInsert(ZAVT::DataReader& writer, const ContactMatch& m) {
  writer.InsertOrUpdateInit();
  writer.set("vid", m.owner);
  writer.set("vtipo", m.ownerKind);
  writer.set("tipo", m.kind);
  writer.set("nome", u_string(m.name));
  writer.set("contato", u_string(m.contact));
  writer.set("criado_por", u_string(kContactsCreator));
  writer.set("criado_em", ZAVT::DateTime_Now());
  return writer.InsertOrUpdate("contatos", 0);
}

void ContactsRecord(cVantorServer& server, int ret, const char* func, int line,
                    const std::string& desc, const char* errKey, const std::string& err) {
  server.task.WriteRecord(ret, func, line, desc, errKey, err);
}

void ContactsFailureLog(cVantorServer& server, const char* func, const std::string& reason,
                        int line) {
  // A database that stays away fails every run: told once, until a run
  // passes again.
  server.outages.Failed(kContactsRoad, std::string(func) + ": " + reason,
                        vantor::log::Level::error, func, line);
}

void ContactsFailure(cVantorServer& server, int ret, const char* func, int line,
                     const std::string& desc, const char* errKey, const std::string& reason,
                     int sourceLine) {
  ContactsRecord(server, ret, func, line, desc, errKey, reason);
  ContactsFailureLog(server, func, reason, sourceLine);
}

int cVantorServer::VANTOR_CheckTable_contacts(cBD* lender) {
  LOGD("clienteid: %d migracao de contatos", clientId);
  // The orphan removal goes on after a failure: the run's failures are
  // counted by the outage report.
  const uint64_t failuresBefore = outages.Failures(kContactsRoad);
  if (VANTOR_CheckTable_contacts_MoveFromTblUsuarios(lender) != 0) return 1;
  if (VANTOR_CheckTable_contacts_MoveFromTblMedias(lender) != 0) return 1;
  if (VANTOR_CheckTable_contacts_MoveFromMediaToPerson(lender) != 0) return 1;
  const int result = VANTOR_CheckTable_contacts_RemoveOrphans(lender);
  // A whole run without a failure ends an outage.
  if (outages.Failures(kContactsRoad) == failuresBefore)
    outages.Worked(kContactsRoad, "a migracao de contatos passou de novo");
  return result;
}
