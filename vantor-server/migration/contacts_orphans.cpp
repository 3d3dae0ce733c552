// Contacts whose owner no longer exists are deleted, up to 50 of each owner
// kind per run; the rest wait for later runs.
#include <string>

#include "utils/data_reader.h"
#include "vantor-server/migration/contacts_migration.h"
#include "vantor-server/server/status_channel.h"
#include "vantor-server/server/vantor_server.h"
#include "zavt/log.h"

namespace {

constexpr const char* kOrphansFunc = "VANTOR_CheckTable_contacts_RemoveOrphans";

struct OrphanScan {
  int line;
  const char* desc;
  std::string query;  // the orphans' contact ids first
};

// A person exists while a medium holds its id (tblpessoas is not asked).
// Contacts of any other owner kind are never deleted.
const OrphanScan kScans[] = {
    {1379, "Contatos midia verificando orf\uFFFDos [1380]",
     "SELECT contatos.id AS cid,tblmidias.id AS mid FROM contatos LEFT JOIN tblmidias ON "
     "tblmidias.id=contatos.vid WHERE contatos.vtipo=" +
         std::to_string(kContactOfMedium) + " AND tblmidias.id ISNULL LIMIT 50;"},
    {1393, "Contatos pessoas verificando orf\uFFFDos [1394]",
     "SELECT contatos.id AS cid,tblmidias.id AS mid FROM contatos LEFT JOIN tblmidias ON "
     "tblmidias.mpid=contatos.vid WHERE contatos.vtipo=" +
         std::to_string(kContactOfPerson) + " AND tblmidias.id ISNULL LIMIT 50;"},
    {1408, "Contatos unidade verificando orf\uFFFDos [1409]",
     "SELECT contatos.id AS cid,tblusuarios.id AS uid FROM contatos LEFT JOIN tblusuarios ON "
     "tblusuarios.id=contatos.vid WHERE contatos.vtipo=" +
         std::to_string(kContactOfUnit) + " AND tblusuarios.id ISNULL LIMIT 50;"},
};

}  // namespace

int cVantorServer::VANTOR_CheckTable_contacts_RemoveOrphans(cBD* lender) {
  ZAVT::DataReader scan(kOrphansFunc);
  ZAVT::DataReader deleter(kOrphansFunc);
  ContactsConnect(scan, *this, lender);
  ContactsConnect(deleter, *this, lender);

  for (const OrphanScan& s : kScans) {
    ContactsRecord(*this, kStatusWaiting, kOrphansFunc, s.line, s.desc);
    const int rows = scan.exec(s.query);
    if (rows < 0) {
      ContactsFailureLog(*this, kOrphansFunc, scan.error);
      continue;
    }
    int deleted = 0;
    while (scan.Read()) {
      if (deleter.execFmt("DELETE FROM contatos WHERE id=%d", scan.GetInt(0)) < 0)
        ContactsFailureLog(*this, kOrphansFunc, deleter.error);
      else
        ++deleted;
    }
    if (deleted > 0)
      LOGD("clienteid: %d %s: %d contatos apagados", clientId, kOrphansFunc, deleted);
  }
  ContactsRecord(*this, kStatusWaiting, kOrphansFunc, 1423,
                 "Contatos unidade verificando orf\uFFFDos [1424]");
  return 0;
}
