#include "vantor-server/sync/sinc_hub_ids.h"

#include <libpq-fe.h>

#include "utils/cBD.h"

namespace {

// Hub ids run from 1 to this; the pass clears ids outside the range first.
constexpr uint32_t kMaxHubId = 250000;

// The advisory lock that serialises the choice of hub ids of one table:
// two keys, this space and the table's number below.
constexpr int kHubIdLockSpace = 0x56484944;  // "VHID"
constexpr int kUsersLock = 1;
constexpr int kMediaLock = 2;

// Taken at the head of the reserving statement's text, so the statement
// that chooses and stores the ids runs after it, with a snapshot that sees
// every id another writer stored before it let go; held until that text's
// transaction ends.
std::string lockKeys(const std::string& table) {
  return std::to_string(kHubIdLockSpace) + "," +
         std::to_string(table == "tblusuarios" ? kUsersLock : kMediaLock);
}
std::string lockHubIds(const std::string& table) {
  return "SELECT pg_advisory_xact_lock(" + lockKeys(table) + ");";
}

// The gaps between the ids the rows of `table` hold: each runs from lo to
// hi, after the held id h (0 for the first).
std::string gapsBetweenRowIds(const std::string& table) {
  const std::string max = std::to_string(kMaxHubId);
  return "SELECT h, h+1 AS lo, COALESCE(lead(h) OVER (ORDER BY h), " + max +
         "+1)-1 AS hi FROM (SELECT 0 AS h UNION ALL SELECT DISTINCT id_controladora FROM " + table +
         " WHERE id_controladora BETWEEN 1 AND " + max + ") held";
}

constexpr const char* kInFlight = kSincHubUsersInFlightTable;

// A user id no row holds is still held while a card on the hub may hang
// under it (sinc_hub_ids.h): one it is filed under, or one a write of it in
// flight names. Each memory is looked up per candidate by its own index
// (hence two tests), so the cards whose owner holds their id are never
// read.
std::string notRememberedByACardOnTheHub(const std::string& candidate) {
  return " WHERE NOT EXISTS (SELECT 1 FROM tblmidias card WHERE card.id_controladora>0 AND "
         "card.user_id_ct=" + candidate + ") AND NOT EXISTS (SELECT 1 FROM " + kInFlight +
         " named JOIN tblmidias card ON card.id=named.midia_id WHERE named.user_id_ct=" +
         candidate + " AND card.id_controladora>0)";
}

// `n` ids of `table` in the range that are free: between the ids its rows
// hold and, for users, not remembered by a card on the hub (above). Every
// id it gives is free on any plan; which ones depends on the plan. The gaps
// come in the order of the ids and their ids are made one at a time, so
// media get the lowest free ids, reading no further than the gap that
// gives the n-th. So do users while the planner looks each candidate up by
// the indexes (nested loops that keep the gaps' order); without the index
// set's index on the ids the cards are filed under (until the index check
// has built it) it may hash the cards on the hub instead, and a hash that
// spills to disk gives free ids out of order, not always the lowest. (The
// few ids of writes in flight may be read once and kept beside the loop
// instead of looked up, which keeps the order too.) An ORDER BY over the
// test would sort every candidate on every plan, and its estimate would
// make the server compile the statement to machine code first (tens of
// milliseconds a batch): the limit stays on the unsorted test, and the
// planner's estimate that of a small statement.
std::string freeHubIds(const std::string& table, size_t n) {
  const std::string free = "SELECT c.h FROM (SELECT generate_series(lo, hi) AS h FROM (" +
                           gapsBetweenRowIds(table) + ") b WHERE lo<=hi ORDER BY b.h) c";
  return free + (table == "tblusuarios" ? notRememberedByACardOnTheHub("c.h") : "") + " LIMIT " +
         std::to_string(n);
}

// The assignment of a medium filed under `userHubId` (an SQL integer).
std::string filedUnder(const std::string& userHubId) { return ",user_id_ct=" + userHubId; }

// A medium given a hub id is filed from then on under the hub user it is
// sent under: one more assignment of the reserving update for media; users
// remember nothing.
std::string rememberOwner(const std::string& table, const std::string& ownerHubId) {
  return table == "tblmidias" ? filedUnder(ownerHubId) : "";
}

// The statement of `update`, an UPDATE of `table` behind the common table
// expressions `with` ("" for none), that gives the columns `returned` (of
// `table`) of the rows it stores an id in. A medium given a hub id has no
// write in flight yet (sinc_hub_ids.h): it held no hub id before, so the
// ids its earlier writes named held nothing, and they go with the same
// statement.
std::string storing(const std::string& table, const std::string& with, const std::string& update,
                    const std::vector<std::string>& returned) {
  std::string qualified;
  std::string plain;
  for (const std::string& column : returned) {
    qualified += (qualified.empty() ? "" : ", ") + table + "." + column;
    plain += (plain.empty() ? "" : ", ") + column;
  }
  if (table != "tblmidias")
    return (with.empty() ? "" : "WITH " + with + " ") + update + " RETURNING " + qualified;
  return "WITH " + (with.empty() ? "" : with + ", ") + "stored AS (" + update +
         " RETURNING tblmidias.id AS stored_id, " + qualified + "), afresh AS (DELETE FROM " +
         kInFlight + " named USING stored WHERE named.midia_id=stored.stored_id) SELECT " + plain +
         " FROM stored";
}

// A free id of `table` (the first freeHubIds gives); NULL when the range is
// full.
std::string freeHubId(const std::string& table) {
  return "SELECT (" + freeHubIds(table, 1) + ") AS h";
}

}  // namespace

SincHubIdReservation SincReserveHubId(cBD* db, const char* table, uint32_t rowId,
                                      const std::string& unchanged, uint32_t* hubId,
                                      uint32_t ownerHubId) {
  const std::string t = table;
  // One statement: chosen and stored while the row still has no id and is
  // as it was read.
  const std::string store =
      lockHubIds(t) + storing(t, "",
                              "UPDATE " + t + " SET id_controladora=free.h" +
                                  rememberOwner(t, std::to_string(ownerHubId)) + " FROM (" +
                                  freeHubId(t) + ") free WHERE " + t + ".id=" +
                                  std::to_string(rowId) + " AND " + t +
                                  ".id_controladora=0 AND free.h IS NOT NULL" + unchanged,
                              {"id_controladora"});
  pg_result* r = nullptr;
  const int stored = db->exec2(store.c_str(), &r);
  uint32_t id = 0;
  if (stored > 0) db->GetValue(r, 0, 0, &id);
  cBD::resClear(&r);
  if (stored < 0) return SincHubIdReservation::failed;
  if (stored > 0 && id != 0) {
    *hubId = id;
    return SincHubIdReservation::reserved;
  }
  // Nothing stored: the row changed, or no id is free.
  const int free = db->exec2(freeHubId(t).c_str(), &r);
  const bool full = free > 0 && PQgetisnull(r, 0, 0) != 0;
  cBD::resClear(&r);
  if (free < 0) return SincHubIdReservation::failed;
  return full ? SincHubIdReservation::full : SincHubIdReservation::changed;
}

bool SincReserveHubIds(cBD* db, const char* table, const std::vector<SincHubIdRequest>& rows,
                       std::map<uint32_t, uint32_t>* reserved) {
  if (rows.empty()) return true;
  const std::string t = table;
  std::string values;
  for (size_t i = 0; i < rows.size(); ++i) {
    const SincHubIdRequest& r = rows[i];
    values += (i == 0 ? "(" : ",(") + std::to_string(r.rowId) + "," + r.sincLiteral + "::text," +
              r.editedLiteral + "::text," + std::to_string(i) + "," +
              std::to_string(r.ownerHubId) + ")";
  }
  // The rows' conditions are written again on the update itself, so a row
  // changed meanwhile by another session is left alone.
  const std::string guard = " " + t + ".id_controladora=0 AND " + t +
                            ".sinc::text IS NOT DISTINCT FROM req.s AND " + t +
                            ".data_edicao::text IS NOT DISTINCT FROM req.e";
  const std::string sql =
      lockHubIds(t) +
      storing(t,
              "req(id,s,e,n,o) AS (VALUES " + values + "), "
              "claim AS (SELECT " + t + ".id, row_number() OVER (ORDER BY req.n) AS k FROM " + t +
              " JOIN req ON " + t + ".id=req.id WHERE" + guard + "), "
              "free AS (SELECT h, row_number() OVER (ORDER BY h) AS k FROM (" +
              freeHubIds(t, rows.size()) + ") chosen)",
              "UPDATE " + t + " SET id_controladora=free.h" + rememberOwner(t, "req.o") +
                  " FROM claim JOIN free USING (k) JOIN req ON req.id=claim.id WHERE " + t +
                  ".id=claim.id AND" + guard,
              {"id", "id_controladora"});
  pg_result* r = nullptr;
  const int stored = db->exec2(sql.c_str(), &r);
  if (stored < 0) return false;
  for (int i = 0; i < stored; ++i) {
    uint32_t id = 0;
    uint32_t hubId = 0;
    db->GetValue(r, i, 0, &id);
    db->GetValue(r, i, 1, &hubId);
    if (hubId != 0) (*reserved)[id] = hubId;
  }
  cBD::resClear(&r);
  return true;
}

SincWriteHold SincHoldHubUserOfAWrite(cBD* db, uint32_t mediaId, uint32_t userHubId,
                                      const std::string& unchanged) {
  const std::string user = std::to_string(userHubId);
  // The card row is read, not written: no row means it changed. The id is
  // stored, or one more write counted under it, only when the card is not
  // filed under it.
  const std::string sql = "WITH card AS (SELECT id, user_id_ct FROM tblmidias WHERE id=" +
                          std::to_string(mediaId) + unchanged + "), named AS (INSERT INTO " +
                          kInFlight + " AS named (midia_id, user_id_ct, unanswered) SELECT id, " +
                          user + ", 1 FROM card WHERE COALESCE(user_id_ct,0)<>" + user +
                          " ON CONFLICT (midia_id, user_id_ct) DO UPDATE SET "
                          "unanswered=named.unanswered+1 RETURNING 1) "
                          "SELECT (SELECT count(*) FROM named) FROM card";
  pg_result* r = nullptr;
  const int rows = db->exec2(sql.c_str(), &r);
  int held = 0;
  if (rows > 0) db->GetValue(r, 0, 0, &held);
  cBD::resClear(&r);
  if (rows < 0) return SincWriteHold::failed;
  if (rows == 0) return SincWriteHold::changed;
  return held > 0 ? SincWriteHold::held : SincWriteHold::filed;
}

bool SincCountAnswerOfAWrite(cBD* db, uint32_t mediaId, uint32_t userHubId) {
  const std::string sql = std::string("UPDATE ") + kInFlight +
                          " SET unanswered=unanswered-1 WHERE midia_id=" +
                          std::to_string(mediaId) + " AND user_id_ct=" +
                          std::to_string(userHubId) + " AND unanswered>0";
  return db->exec2(sql.c_str()) >= 0;
}

std::string SincWriteSettledSql(uint32_t userHubId) {
  return filedUnder(std::to_string(userHubId));
}

std::string SincSettledMarkSql(const std::string& update, uint32_t heldUserHubId) {
  // The write's own id goes unless other writes under it are unanswered,
  // which then count one fewer; every other id goes unless a write under it
  // is unanswered. (The two act on different rows of the table.)
  const std::string own = std::to_string(heldUserHubId);
  const std::string share = heldUserHubId != 0 ? "1" : "0";
  return "WITH marked AS (" + update + " RETURNING id), settled AS (DELETE FROM " + kInFlight +
         " named USING marked WHERE named.midia_id=marked.id AND named.unanswered<=CASE WHEN "
         "named.user_id_ct=" + own + " THEN " + share + " ELSE 0 END), answered AS (UPDATE " +
         kInFlight + " named SET unanswered=named.unanswered-" + share +
         " FROM marked WHERE named.midia_id=marked.id AND named.user_id_ct=" + own +
         " AND named.unanswered>" + share + ") SELECT id FROM marked";
}

// A session's lock and a transaction's lock on the same keys exclude each
// other.
SincHubIdsLock::SincHubIdsLock(cBD& db, const char* table) : db_(db), table_(table) {
  held_ = db_.exec2(("SELECT pg_advisory_lock(" + lockKeys(table_) + ")").c_str()) >= 0;
}

SincHubIdsLock::~SincHubIdsLock() {
  // An unlock fails only with its session, whose advisory locks end with it.
  if (held_) (void)db_.exec2(("SELECT pg_advisory_unlock(" + lockKeys(table_) + ")").c_str());
}

std::string SincOwnerGoneSql(const std::string& media) {
  return "NOT EXISTS (SELECT 1 FROM tblusuarios owner WHERE owner.id=" + media + ".user_id)";
}

std::string SincReleaseHubIdSql(uint32_t hubId) {
  if (hubId == 0) return "";
  return ",id_controladora=CASE WHEN id_controladora=" + std::to_string(hubId) +
         " THEN 0 ELSE id_controladora END";
}

int SincRowsHoldingHubId(cBD* db, const char* table, uint32_t hubId) {
  const std::string sql = std::string("SELECT count(*) FROM ") + table +
                          " WHERE id_controladora=" + std::to_string(hubId);
  return db->BD_ExecCountQuery(sql.c_str());
}
