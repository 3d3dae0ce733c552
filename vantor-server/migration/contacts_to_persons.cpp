// Contacts of a medium that belongs to a person become contacts of that
// person.
#include <cstdlib>
#include <string>

#include "utils/data_reader.h"
#include "vantor-server/migration/contacts_migration.h"
#include "vantor-server/server/cadences.h"
#include "vantor-server/server/status_channel.h"
#include "vantor-server/server/vantor_server.h"
#include "zavt/log.h"
#include "zavt/u_thread.h"

namespace {

constexpr const char* kToPersonsFunc = "VANTOR_CheckTable_contacts_MoveFromMediaToPerson";
constexpr const char* kToPersonsDesc = "Contatos midia -> pessoa";

// Up to 50 medium contacts of media that have a person, as (medium, owner,
// person); every row handed over leaves the query, so each batch starts at
// the contacts still to hand over.
const std::string kToPersonsBatch =
    "SELECT DISTINCT(mid),vid,mpid FROM (    SELECT contatos.vid,tblmidias.id AS mid,"
    "tblmidias.mpid FROM contatos   INNER JOIN tblmidias ON tblmidias.id=contatos.vid  WHERE  "
    "contatos.vtipo=" + std::to_string(kContactOfMedium) + " AND tblmidias.mpid>0 LIMIT 50) AS x";

}  // namespace

int cVantorServer::VANTOR_CheckTable_contacts_MoveFromMediaToPerson(cBD* lender) {
  ZAVT::DataReader batch(kToPersonsFunc);
  ZAVT::DataReader person(kToPersonsFunc);
  // Builds the updates without running them.
  ZAVT::DataReader builder(kToPersonsFunc);
  for (ZAVT::DataReader* r : {&batch, &person, &builder}) ContactsConnect(*r, *this, lender);
  ContactsRecord(*this, kStatusWaiting, kToPersonsFunc, 1449, kToPersonsDesc);

  // The failures keep "ret" 3; the reason goes under "error".
  auto fail = [&](int line, const std::string& reason) {
    ContactsFailure(*this, kStatusWaiting, kToPersonsFunc, line, kToPersonsDesc, "error", reason);
    RetryPause();
    return kStatusDatabaseFailure;
  };

  for (;;) {
    const int rows = batch.exec(kToPersonsBatch);
    if (rows < 0) return fail(1469, batch.error);
    if (rows == 0) return 0;
    LOGD("clienteid: %d %s: %d contatos", clientId, kToPersonsFunc, rows);

    while (batch.Read()) {
      // A person id is a bigint of tblmidias; read whole, so the person's
      // media are found and the batch moves on.
      const long long personId = std::strtoll(batch.GetString("mpid").c_str(), nullptr, 10);
      if (person.execFmt("SELECT id FROM tblmidias WHERE mpid=%lld;", personId) < 0)
        return fail(1483, person.error);
      // All the medium contacts of the person in one request.
      std::string statements;
      while (person.Read()) {
        const int medium = person.GetInt(0);
        builder.setModeQueryString(true, false);
        builder.InsertOrUpdateInit();
        builder.set("vtipo", static_cast<int>(kContactOfPerson));
        builder.set("vid", static_cast<long>(personId));
        builder.Update("contatos", " vtipo=%d AND vid=%d;\n", static_cast<int>(kContactOfMedium),
                       medium);
        statements += builder.getQueryString();
      }
      builder.setModeQueryString(false, false);
      if (!statements.empty() && person.exec(statements) < 0) return fail(1512, person.error);
    }
    ZAVT::sThread::Sleep(vantor::cadence::kContactsBatchPauseMs);
  }
}
