// Media whose user row is gone: deleted when no hub holds them, marked for
// removal from the hub when one may.
#include <libpq-fe.h>

#include <string>

#include "platform/media_types.h"
#include "utils/cBD.h"
#include "utils/pg_result.h"
#include "utils/sinc_codes.h"
#include "vantor-server/integrity/lent_connection.h"
#include "vantor-server/server/vantor_server.h"
#include "zavt/zavt_vantor.h"

namespace {

constexpr const char* kOrphanCheck = "checkOrphanMedia";

// The media without a user row that meet `condition`.
std::string orphanMedia(const std::string& condition) {
  return "select\r\ntblmidias.id_controladora,\r\ntblmidias.id as mid,\r\ntblmidias.template1foto,"
         "\r\ntblmidias.template2foto,\r\ntblmidias.template3foto,\r\ntblmidias.foto_id,\r\n"
         "tblmidias.foto2_id,\r\ntblmidias.user_id as muser_id,\r\ntblmidias.nome as mnome,\r\n"
         "tblmidias.tipo as mtipo,\r\ntblusuarios.id as uid, tblusuarios.sinc\r\nfrom tblmidias\r\n"
         "left join tblusuarios on tblusuarios.id = tblmidias.user_id\r\nwhere\r\n ( "
         "(tblusuarios.id isnull) and " +
         condition + "\r\n)";
}

const std::string kRegisteredOnly = std::to_string(TIPO_MIDIA_SOMENTE_CADASTRO);

// No hub holds a registration-only medium, nor one without a hub id (0, or
// none at all; the hub numbers its records from 1, and a negative value is
// no record of it). A medium with a hub id may still be on the hub, whatever
// its user_id says: it must leave the hub before its row goes.
const std::string kOnNoHub = "(tblmidias.tipo=" + kRegisteredOnly +
                             " or COALESCE(tblmidias.id_controladora,0)<=0)";
const std::string kMaybeOnAHub =
    "(tblmidias.tipo<>" + kRegisteredOnly + ") and tblmidias.id_controladora>0";

// The request for one medium: `first` and the deletions of its template
// photos (the photos of foto_id and foto2_id are left alone).
std::string withTemplatePhotos(cBD& db, pg_result* rows, int row, std::string first) {
  for (const char* column : {"template1foto", "template2foto", "template3foto"}) {
    unsigned int photo = 0;
    if (db.GetValue(rows, row, column, &photo) == cBD::kOk && photo != 0)
      first += "delete from tblfotos where id=" + std::to_string(photo) + ";\r\n";
  }
  return first;
}

}  // namespace

int cVantorServer::checkOrphanMedia(cBD* lender) {
  if (indexCheckRunning.load() != 0) return 0;
  cBD queries(config->ConnInfo().c_str(), kOrphanCheck);
  cBD changes(config->ConnInfo().c_str(), kOrphanCheck);
  BorrowForCheck(queries, lender);
  BorrowForCheck(changes, lender);
  std::string failure;

  // Each medium is one request, so its row and its photos go together.
  auto eachMedium = [&](const std::string& condition, const char* action) {
    vantor::db::PgResult rows;
    const int count = queries.exec2(orphanMedia(condition).c_str(), rows.slot());
    if (count < 0 && failure.empty()) failure = queries.GetError();
    for (int row = 0; row < count; ++row) {
      unsigned int medium = 0;
      if (queries.GetValue(rows.get(), row, "mid", &medium) != cBD::kOk) continue;
      const std::string request = withTemplatePhotos(
          queries, rows.get(), row, std::string(action) + std::to_string(medium) + ";\r\n");
      if (changes.exec2(request.c_str()) < 0 && failure.empty()) failure = changes.GetError();
    }
  };
  eachMedium(kOnNoHub, "delete from tblmidias where id=");
  // The synchronisation pass removes these from the hub; a later run deletes
  // the rows once they hold no hub id.
  eachMedium(kMaybeOnAHub, "update tblmidias set sinc=" SINC_SQL(SINC_TO_DELETE) " where id=");
  // No hub holds a registration-only medium: one marked for removal is
  // removed at once, orphaned or not.
  if (changes.exec2(("UPDATE tblmidias SET sinc=" SINC_SQL(SINC_DELETED) " WHERE sinc=" SINC_SQL(
                         SINC_TO_DELETE) " AND tipo=" +
                     kRegisteredOnly + ";")
                        .c_str()) < 0 &&
      failure.empty())
    failure = changes.GetError();

  if (failure.empty())
    checkOutages.Worked(clientId, kOrphanCheck);
  else
    checkOutages.Failed(clientId, kOrphanCheck, failure);
  return 0;
}
