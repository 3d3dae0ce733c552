#include "vantor-server/sinc_hub_ids.h"

#include <libpq-fe.h>

#include "utils/cBD.h"

namespace {

// Hub ids run from 1 to this; the pass clears ids outside the range first.
constexpr uint32_t kMaxHubId = 250000;

}  // namespace

namespace {

// The lowest free id of `table`: 1, or the id after the lowest held one
// whose successor nobody holds; NULL when the range is full.
std::string lowestFreeHubId(const std::string& table) {
  const std::string max = std::to_string(kMaxHubId);
  return "WITH held AS (SELECT DISTINCT id_controladora AS h FROM " + table +
         " WHERE id_controladora BETWEEN 1 AND " + max +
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
  const std::string store = "UPDATE " + t + " SET id_controladora=free.h FROM (" +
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
