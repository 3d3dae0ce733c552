// The daily rebuild of the monthly per-location counts (tbllocalvantor).
//
// The day of the last successful rebuild is kept in the configuration table
// (section "tblvantors", key "localvantor"), and, once this server has seen
// it there with the table in place, in `localCountDate`, which spares the
// database for the rest of the day. While a rebuild runs, and after one that
// failed, the stored stamp is zero, so the next call rebuilds again.
#include "vantor-server/server/location_counts.h"
#include "platform/debug_printer.h"
#include "platform/rtc_time.h"
#include "utils/cBD.h"
#include "utils/pg_result.h"
#include "vantor-server/server/status_channel.h"
#include "vantor-server/server/vantor_server.h"
#include "zavt/log.h"
#include "zavt/options.h"
#include "zavt/zavt_vantor.h"

namespace {

constexpr const char* kCountsFunc = "VANTOR_tbllocalvantors";
constexpr const char* kCountsStampSection = "tblvantors";
constexpr const char* kCountsStampKey = "localvantor";
// Fixed identifier of the "hist" record of a rebuild.
constexpr int kLineCountsRebuilding = 1391;

// Only the calendar day of the stamps counts.
bool sameCalendarDay(const RTCTime& a, const RTCTime& b) {
  return a.day == b.day && a.month == b.month && a.year == b.year;
}

bool countsTracing() { return options.dbg_eventos != 0 || options.dbg_all != 0; }

}  // namespace

int cVantorServer::VANTOR_tbllocalvantors(int force) {
  RTCTime now{};
  RTCGetTime(&now);
  if (force == 0 && sameCalendarDay(eventRoad.localCountDate, now)) return 0;

  cBD db(config->ConnInfo().c_str(), kCountsFunc);
  // A stamp that is missing or does not read is zero: the table is rebuilt.
  db.ConfigRead(kCountsStampSection, kCountsStampKey, &eventRoad.localCountDate);
  if (force == 0 && sameCalendarDay(eventRoad.localCountDate, now)) {
    const vantor::db::PgResult probe(db.exec(kLocationCountsProbeSql));
    if (vantor::db::Succeeded(probe.get())) {
      eventRoad.localCountDate = now;
      return 0;
    }
  }

  // The stamp is cleared so that a rebuild cut short is done again. One left
  // as it was is not today's, or is today's over a table the probe above
  // found unreadable: the next run rebuilds all the same.
  RTCTime zero{};
  (void)db.ConfigSave(kCountsStampSection, kCountsStampKey, &zero);
  hist.WriteRecord(kStatusWaiting, kCountsFunc, kLineCountsRebuilding,
                   "CRIANDO TABELA DE LOCAIS DE VANTOR");
  DEBUG_PRINT_WHEN(countsTracing(), DEBUG_HEADER_FMT, kCountsFunc, "refazendo tbllocalvantor");
  if (db.exec2(kLocationCountsRebuildSql) < 0) {
    LOGE("clienteid: %d tbllocalvantor não refeita: %s", clientId,
         vantor::log::Excerpt(db.GetError()).c_str());
    return 1;
  }
  // Rebuilt all the same; without the day stored, the next call rebuilds
  // again.
  if (db.ConfigSave(kCountsStampSection, kCountsStampKey, &now) != 0)
    LOGW("clienteid: %d tbllocalvantor refeita, mas o dia não foi gravado: %s", clientId,
         vantor::log::Excerpt(db.GetError()).c_str());
  DEBUG_PRINT_WHEN(countsTracing(), DEBUG_HEADER_FMT, kCountsFunc, "tbllocalvantor refeita");
  return 0;
}
