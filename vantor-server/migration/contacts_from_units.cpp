// The phone and e-mail a unit still keeps in its own columns become contacts
// of the unit, and both columns are emptied.
#include <tuple>

#include "utils/data_reader.h"
#include "vantor-server/migration/contacts_migration.h"
#include "vantor-server/server/cadences.h"
#include "vantor-server/server/status_channel.h"
#include "vantor-server/server/vantor_server.h"
#include "zavt/log.h"
#include "zavt/u_thread.h"

namespace {

constexpr const char* kUnitsFunc = "VANTOR_CheckTable_contacts_MoveFromTblUsuarios";

// Each batch starts again at the first unit still holding a text: the units
// handled before hold neither any more.
constexpr const char* kUnitsBatch =
    "SELECT id,telefone,email,TRIM(UPPER((nome||' '||sobrenome))) AS u_nome FROM tblusuarios  "
    "WHERE (LENGTH(email)>0 OR LENGTH(telefone)>0) ORDER BY id LIMIT 20 OFFSET 0;";

// What a phone number loses before it is stored: only its digits (and
// letters) identify it.
constexpr const char* kPhonePunctuation[] = {" ", ".", "-", "(", ")"};

// The places of the failures of one text: its duplicate test and its
// insertion.
struct TextFailures {
  ContactKind kind;
  int countLine;
  const char* countDesc;
  int insertLine;
  const char* insertDesc;
};
constexpr TextFailures kPhoneFailures{kContactPhone, 1639, "Verificando contatos de unidades [1634]",
                                      1672, "Verificando contatos de unidades [1650]"};
constexpr TextFailures kEmailFailures{kContactEmail, 1692, "Verificando contatos de unidades [1687]",
                                      1714, "Verificando contatos de unidades [1709]"};

constexpr const char* kProgressOpening = "Verificando contatos das unidades [1534]";
constexpr const char* kProgressBatch = "Verificando contatos das unidades [1589]";

}  // namespace

int cVantorServer::VANTOR_CheckTable_contacts_MoveFromTblUsuarios(cBD* lender) {
  ZAVT::DataReader batch(kUnitsFunc);
  ZAVT::DataReader writer(kUnitsFunc);
  ContactsConnect(batch, *this, lender);
  ContactsConnect(writer, *this, lender);
  ContactsRecord(*this, kStatusWaiting, kUnitsFunc, 1540, kProgressOpening, "err", batch.error);

  // Every failure ends the move at once; the start-up's retry waits from it.
  auto fail = [&](int line, const char* desc, const ZAVT::DataReader& reader) {
    ContactsFailure(*this, kStatusDatabaseFailure, kUnitsFunc, line, desc, "err", reader.error);
    startupSteps.watchRetry.Start();
    return kStatusDatabaseFailure;
  };

  for (;;) {
    ContactsRecord(*this, kStatusWaiting, kUnitsFunc, 1595, kProgressBatch, "err", batch.error);
    const int rows = batch.exec(kUnitsBatch);
    if (rows < 0) return fail(1607, "Verificando contatos de unidades [1595]", batch);
    if (rows == 0) return 0;
    LOGD("clienteid: %d %s: %d unidades", clientId, kUnitsFunc, rows);

    while (batch.Read()) {
      const int unit = batch.GetInt("id");
      u_string name = batch.GetString("u_nome");
      name.trim();
      name.toupper();
      const ContactTexts row = ContactTextsOf(batch);
      u_string phone = row.phone;
      const bool hasPhone = !phone.empty();
      for (const char* p : kPhonePunctuation) phone.replace(p, "");
      // A phone of punctuation alone still makes a contact, an empty one:
      // the test for a phone comes before the punctuation goes.
      const std::tuple<TextFailures, std::string, bool> texts[] = {
          {kPhoneFailures, phone, hasPhone}, {kEmailFailures, row.email, !row.email.empty()}};
      for (const auto& [f, text, present] : texts) {
        if (!present) continue;
        const ContactMatch contact{unit, kContactOfUnit, f.kind, name, text};
        const int found = ContactCount(writer, contact);
        if (found < 0) return fail(f.countLine, f.countDesc, writer);
        if (found == 0 && ContactInsert(writer, contact) < 0)
          return fail(f.insertLine, f.insertDesc, writer);
      }
      // Emptied whether or not a contact was inserted: a text that makes no
      // contact (a phone of blanks) would otherwise come back in every batch.
      writer.InsertOrUpdateInit();
      writer.set("email", u_string());
      writer.set("telefone", u_string());
      if (writer.Update("tblusuarios", unit) != 0)
        return fail(1737, "Verificando contatos de unidades [1728]", writer);
      writer.Close();
    }
    ZAVT::sThread::Sleep(vantor::cadence::kUnitContactsBatchPauseMs);
  }
}
