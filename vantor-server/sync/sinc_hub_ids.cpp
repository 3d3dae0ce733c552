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

// The ids of `table` in the range that are not free, each once: those its
// rows hold and, for users, those the media of a gone person still remember
// (the hub may hold that person's record and cards under it).
std::string heldHubIds(const std::string& table) {
  const std::string max = std::to_string(kMaxHubId);
  const std::string byRows =
      " id_controladora AS h FROM " + table + " WHERE id_controladora BETWEEN 1 AND " + max;
  if (table != "tblusuarios") return "SELECT DISTINCT" + byRows;
  // UNION keeps each id once.
  return "SELECT" + byRows +
         " UNION SELECT gone.user_id_ct FROM tblmidias gone WHERE gone.user_id_ct BETWEEN 1 AND " +
         max + " AND " + SincOwnerGoneSql("gone");
}

// The lowest free id of `table`: 1, or the id after the lowest held one
// whose successor nobody holds; NULL when the range is full.
std::string lowestFreeHubId(const std::string& table) {
  const std::string max = std::to_string(kMaxHubId);
  return "WITH held AS (" + heldHubIds(table) +
         ") SELECT CASE WHEN NOT EXISTS (SELECT 1 FROM held WHERE h=1) THEN 1 ELSE (SELECT "
         "min(a.h)+1 FROM held a WHERE a.h<" + max +
         " AND NOT EXISTS (SELECT 1 FROM held b WHERE b.h=a.h+1)) END AS h";
}

}  // namespace

SincHubIdReservation SincReserveHubId(cBD* db, const char* table, uint32_t rowId,
                                      const std::string& unchanged, uint32_t* hubId) {
  const std::string t = table;
  // One statement: chosen and stored while the row still has no id and is
  // as it was read.
  const std::string store = lockHubIds(t) + "UPDATE " + t + " SET id_controladora=free.h FROM (" +
                            lowestFreeHubId(t) + ") free WHERE " + t + ".id=" +
                            std::to_string(rowId) + " AND " + t +
                            ".id_controladora=0 AND free.h IS NOT NULL" + unchanged +
                            " RETURNING " + t + ".id_controladora";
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
  const int free = db->exec2(lowestFreeHubId(t).c_str(), &r);
  const bool full = free > 0 && PQgetisnull(r, 0, 0) != 0;
  cBD::resClear(&r);
  if (free < 0) return SincHubIdReservation::failed;
  return full ? SincHubIdReservation::full : SincHubIdReservation::changed;
}

bool SincReserveHubIds(cBD* db, const char* table, const std::vector<SincHubIdRequest>& rows,
                       std::map<uint32_t, uint32_t>* reserved) {
  if (rows.empty()) return true;
  const std::string t = table;
  const std::string max = std::to_string(kMaxHubId);
  const std::string n = std::to_string(rows.size());
  std::string values;
  for (size_t i = 0; i < rows.size(); ++i) {
    const SincHubIdRequest& r = rows[i];
    values += (i == 0 ? "(" : ",(") + std::to_string(r.rowId) + "," + r.sincLiteral + "::text," +
              r.editedLiteral + "::text," + std::to_string(i) + ")";
  }
  // The free ids come from the first gaps between the held ones (as many
  // gaps as rows, each cut to the batch's size), so the statement reads the
  // held ids once and never walks the whole range; the planner's estimate
  // stays that of a small statement, which the server never compiles to
  // machine code first (that alone cost tens of milliseconds a batch). The
  // rows' conditions are written again on the update itself, so a row
  // changed meanwhile by another session is left alone.
  const std::string guard = " " + t + ".id_controladora=0 AND " + t +
                            ".sinc::text IS NOT DISTINCT FROM req.s AND " + t +
                            ".data_edicao::text IS NOT DISTINCT FROM req.e";
  const std::string sql =
      lockHubIds(t) + "WITH req(id,s,e,n) AS (VALUES " + values + "), "
      "claim AS (SELECT " + t + ".id, row_number() OVER (ORDER BY req.n) AS k FROM " + t +
      " JOIN req ON " + t + ".id=req.id WHERE" + guard + "), "
      "held AS (" + heldHubIds(t) + "), "
      "gaps AS (SELECT lo, hi FROM (SELECT h+1 AS lo, COALESCE(lead(h) OVER (ORDER BY h), " +
      max + "+1)-1 AS hi FROM (SELECT 0 AS h UNION ALL SELECT h FROM held) bounds) b WHERE "
      "lo<=hi ORDER BY lo LIMIT " + n + "), "
      "free AS (SELECT g AS h, row_number() OVER (ORDER BY g) AS k FROM gaps, "
      "generate_series(lo, LEAST(hi, lo+" + n + "-1)) g ORDER BY g LIMIT " + n + ") "
      "UPDATE " + t + " SET id_controladora=free.h FROM claim JOIN free USING (k) JOIN req ON "
      "req.id=claim.id WHERE " + t + ".id=claim.id AND" + guard + " RETURNING " + t + ".id, " +
      t + ".id_controladora";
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
