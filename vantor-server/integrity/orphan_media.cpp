// Media whose user row is gone (or that name none): they leave the hub
// before their rows go, and so does the hub user record their former owner
// held.
//
// A run takes each orphan through at most one stage: one a hub may hold is
// marked for removal, and the synchronisation pass takes it off the hub and
// drops its hub id; once none of a gone person's media holds a hub id any
// longer, the person's hub user record (which its media remember in
// user_id_ct, or among the ids of their writes in flight when a write
// naming it was unanswered) is erased, unless a newcomer holds that id by
// then; a medium that holds no hub id and remembers no hub user still to
// erase is deleted with its template photos. Each gone record costs index
// reads: its media are named by their row ids.
#include <libpq-fe.h>

#include <algorithm>
#include <charconv>
#include <string>
#include <vector>

#include "hub-sdk/kordex_user_commands.h"
#include "hub-sdk/kordex_sdk_types.h"
#include "platform/media_types.h"
#include "utils/cBD.h"
#include "utils/pg_result.h"
#include "utils/sinc_codes.h"
#include "vantor-server/integrity/lent_connection.h"
#include "vantor-server/integrity/orphan_media.h"
#include "vantor-server/server/vantor_server.h"
#include "vantor-server/sync/sinc_hub_ids.h"
#include "vantor-server/sync/sinc_steps.h"
#include "zavt/log.h"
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
const std::string kMaybeOnAHub = "(tblmidias.tipo<>" + kRegisteredOnly +
                                 ") and tblmidias.id_controladora>0 and "
                                 "COALESCE(tblmidias.sinc,'') NOT IN " SINC_TO_LEAVE_THE_HUB_CODES;
const std::string kInFlight = kSincHubUsersInFlightTable;

// The row is the last memory of the hub user records it was filed under or
// its writes in flight named (sync/sinc_hub_ids.h): it goes only once they
// have been erased (it then remembers none).
const std::string kRemembersNoHubUser =
    "COALESCE(tblmidias.user_id_ct,0)<=0 AND NOT EXISTS (SELECT 1 FROM " + kInFlight +
    " named WHERE named.midia_id=tblmidias.id)";

}  // namespace

// One scan of the media, each orphaned one joined to its writes in flight:
// every hub user id it remembers makes a row, with the medium's row id when
// it is filed under that id; the rows of an id are then seen together, in
// the order of the ids. (An id with a medium on the hub among them stays
// out.)
const std::string kOrphanGoneHubUsersQuery =
    "SELECT w.id, COALESCE(string_agg(w.filed::text,','),'') FROM (SELECT v.id, v.filed, "
    "bool_or(o.on_hub) OVER (PARTITION BY v.id) AS held FROM (SELECT m.id, m.user_id_ct, "
    "COALESCE(m.tipo<>" + kRegisteredOnly + " AND m.id_controladora>0,false) AS on_hub FROM "
    "tblmidias m WHERE " + SincOwnerGoneSql("m") + ") o LEFT JOIN " + kInFlight +
    " named ON named.midia_id=o.id CROSS JOIN LATERAL (VALUES (o.user_id_ct,o.id),"
    "(named.user_id_ct,NULL::integer)) v(id,filed) WHERE v.id>0) w WHERE NOT w.held GROUP BY "
    "w.id ORDER BY 1";

namespace {

// The orphaned media forget hub user `id`: the rows `filed` that are filed
// under it (looked up by their ids: no index of the card table serves the
// ids of cards off the hub), and the writes in flight of any orphaned
// medium that named it.
std::string forget(const std::string& id, const std::vector<uint32_t>& filed) {
  std::string rows;
  for (const uint32_t row : filed) rows += (rows.empty() ? "" : ",") + std::to_string(row);
  std::string sql;
  if (!rows.empty())
    sql = "UPDATE tblmidias SET user_id_ct=0 WHERE id IN (" + rows + ") AND user_id_ct=" + id +
          " AND " + SincOwnerGoneSql("tblmidias") + ";";
  return sql + "DELETE FROM " + kInFlight + " named USING tblmidias m WHERE named.user_id_ct=" +
         id + " AND m.id=named.midia_id AND " + SincOwnerGoneSql("m");
}

// The row ids of a list of kOrphanGoneHubUsersQuery, each once.
std::vector<uint32_t> rowIds(const std::string& list) {
  std::vector<uint32_t> ids;
  size_t start = 0;
  while (start < list.size()) {
    size_t end = list.find(',', start);
    if (end == std::string::npos) end = list.size();
    uint32_t id = 0;
    const char* first = list.data() + start;
    const char* last = list.data() + end;
    if (std::from_chars(first, last, id).ptr == last) ids.push_back(id);
    start = end + 1;
  }
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  return ids;
}

// The writes in flight of card rows that are gone: nothing remembers them.
const std::string kInFlightOfGoneRows = "DELETE FROM " + kInFlight +
                                        " named WHERE NOT EXISTS (SELECT 1 FROM tblmidias m "
                                        "WHERE m.id=named.midia_id)";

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
  if (running.indexCheck.load() != 0) return 0;
  cBD queries(config->ConnInfo().c_str(), kOrphanCheck);
  cBD changes(config->ConnInfo().c_str(), kOrphanCheck);
  BorrowForCheck(queries, lender);
  BorrowForCheck(changes, lender);
  std::string failure;
  auto failed = [&](const std::string& what) {
    if (failure.empty()) failure = what;
  };

  // Each medium is one request, so its row and its photos go together.
  auto eachMedium = [&](const std::string& condition, const char* action) {
    vantor::db::PgResult rows;
    const int count = queries.exec2(orphanMedia(condition).c_str(), rows.slot());
    if (count < 0) failed(queries.GetError());
    for (int row = 0; row < count; ++row) {
      unsigned int medium = 0;
      if (queries.GetValue(rows.get(), row, "mid", &medium) != cBD::kOk) continue;
      const std::string request = withTemplatePhotos(
          queries, rows.get(), row, std::string(action) + std::to_string(medium) + ";\r\n");
      if (changes.exec2(request.c_str()) < 0) failed(changes.GetError());
    }
  };
  // The synchronisation pass removes these from the hub; a later run goes
  // on once they hold no hub id.
  eachMedium(kMaybeOnAHub, "update tblmidias set sinc=" SINC_SQL(SINC_TO_DELETE) " where id=");

  // A hub user record no row holds any longer is erased, then its memory
  // goes. Once the gone person's cards have left the hub, the id is free
  // (sync/sinc_hub_ids.h): a newcomer may be given it before this erase,
  // and its write takes the bare record over. The lock on the choice of
  // users' hub ids keeps the look at its holders, the erase and the end of
  // the memory together. An id a row holds by then (such a newcomer, an id
  // a client gave, or one a server of before the memory handed on) belongs
  // to that row: only the memory of it goes.
  vantor::db::PgResult gone;
  const int goneCount = queries.exec2(kOrphanGoneHubUsersQuery.c_str(), gone.slot());
  if (goneCount < 0) failed(queries.GetError());
  bool hubAway = false;  // the other erases wait for the next run too
  for (int row = 0; row < goneCount; ++row) {
    unsigned int hubUser = 0;
    if (queries.GetValue(gone.get(), row, 0, &hubUser) != cBD::kOk || hubUser == 0) continue;
    const std::string id = std::to_string(hubUser);
    const std::vector<uint32_t> filed = rowIds(queries.GetString(gone.get(), row, 1).c_str());
    SincHubIdsLock lock(changes, "tblusuarios");
    if (!lock.held()) {
      failed(changes.GetError());
      break;
    }
    const std::string held = "SELECT count(*) FROM tblusuarios WHERE id_controladora=" + id;
    const int holders = changes.BD_ExecCountQuery(held.c_str());
    if (holders < 0) {
      failed(changes.GetError());
      break;
    }
    if (holders == 0) {
      if (hubAway) continue;
      char errorText[KORDEX_SDK_ERROR_TEXT_SIZE] = "";
      const int r = KORDEX_SDK_UserDelete(config->HubHandle(), hubUser, errorText);
      // A hub that holds no such record has nothing left to revoke.
      if (r != KORDEX_SDK_RESULT_OK && r != KORDEX_SDK_RESULT_NOTHING) {
        failed("registro de usuario " + id + " nao apagado no cKordex: " + std::to_string(r) +
               " " + u_Error_Description(r) +
               (errorText[0] != '\0' ? std::string(" ") + vantor::log::Excerpt(errorText) : ""));
        hubAway = true;
        continue;
      }
      LOGI("clienteid: %d %s: registro de usuario %s apagado no cKordex (pessoa apagada)",
           clientId, kOrphanCheck, id.c_str());
    }
    if (changes.exec2(forget(id, filed).c_str()) < 0) {
      failed(changes.GetError());
      break;
    }
  }

  // Nothing of these is on a hub any longer.
  eachMedium(kOnNoHub + " and " + kRemembersNoHubUser, "delete from tblmidias where id=");
  if (changes.exec2(kInFlightOfGoneRows.c_str()) < 0) failed(changes.GetError());
  // No hub holds a registration-only medium: one marked for removal is
  // removed at once, orphaned or not.
  if (changes.exec2(("UPDATE tblmidias SET sinc=" SINC_SQL(SINC_DELETED) " WHERE sinc=" SINC_SQL(
                         SINC_TO_DELETE) " AND tipo=" +
                     kRegisteredOnly + ";")
                        .c_str()) < 0)
    failed(changes.GetError());

  if (failure.empty())
    outages.Worked(kOrphanCheck);
  else
    outages.Failed(kOrphanCheck, failure);
  return 0;
}
