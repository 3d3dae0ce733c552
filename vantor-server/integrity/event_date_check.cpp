// Events and occupancy rows with impossible dates are deleted: more than 5
// minutes ahead of the network time, or on or before 2005-01-01.
#include <cstdlib>
#include <string>

#include "utils/data_reader.h"
#include "vantor-server/integrity/lent_connection.h"
#include "vantor-server/server/status_channel.h"
#include "vantor-server/server/vantor_server.h"
#include "zavt/date_time.h"
#include "zavt/log.h"
#include "zavt/settings.h"
#include "zavt/zavt_vantor.h"

namespace {

constexpr const char* kDateCheck = "CheckVantorInvalidDateEvents";
// How far ahead of the network time an event may be dated.
constexpr int kFutureToleranceMinutes = 5;
// Of each table at most this many rows a run.
constexpr int kDatedEventsPerRun = 500;
constexpr int kOccupancyRowsPerRun = 100;
constexpr long kDefaultMaxSkewMinutes = 10;

// How far the network time may be from the database's clock before the
// check trusts neither and deletes nothing (event_date_check_max_skew_minutes).
long maxSkewMinutes() {
  const auto v = vantor::Settings::instance().getInt("event_date_check_max_skew_minutes",
                                                     kDefaultMaxSkewMinutes);
  if (!v || *v < 1) {
    LOGW_ONCE("event_date_check_max_skew_minutes: não é um número de minutos acima de 0; usando "
              "%ld",
              kDefaultMaxSkewMinutes);
    return kDefaultMaxSkewMinutes;
  }
  return *v;
}

// The network time as the limit: plus the tolerance, in the database's
// form. Empty when there is no network time, or when it is farther from the
// database's clock than the setting allows (`why` then says how far): a
// wrong but valid network time would otherwise delete real events.
std::string futureLimit(ZAVT::DataReader& db, std::string* why) {
  why->clear();
  ZAVT::sDateTime network;
  if (network.NTP_GetDateTime() != 0 || !network.isValid()) return "";
  const int n = db.execFmt("SELECT extract(epoch from now())::bigint");
  if (n <= 0 || !db.Read()) {
    *why = "hora do banco de dados não lida: " + db.error;
    return "";
  }
  const long long skew =
      static_cast<long long>(network.ToTimeT()) - std::strtoll(db.GetString(0).c_str(), nullptr, 10);
  if (std::llabs(skew) > maxSkewMinutes() * 60) {
    *why = "hora da rede " + network.GetDateTimeDBFormat() + " difere da hora do banco de dados em " +
           std::to_string(skew) + " s";
    return "";
  }
  network.AddMinutes(kFutureToleranceMinutes);
  return network.GetDateTimeDBFormat();
}

}  // namespace

void cVantorServer::CheckVantorInvalidDateEvents(cBD* lender) {
  task.WriteRecord(kStatusWaiting, kDateCheck, 551, "Verificando eventos e datas [529]");
  ZAVT::DataReader rows(kDateCheck);
  ZAVT::DataReader deletes(kDateCheck);
  ConnectCheckReader(rows, config->ConnInfo(), lender);
  ConnectCheckReader(deletes, config->ConnInfo(), lender);
  std::string failure;

  // Deletes each row of `table` dated at or after `limit` or on or before
  // 2005-01-01, at most `most`.
  auto purge = [&](const char* table, const std::string& limit, int most) {
    if (rows.execFmt("SELECT id FROM %s WHERE (datahora>='%s' OR datahora<='2005-01-01') LIMIT %d;",
                     table, limit.c_str(), most) < 0) {
      if (failure.empty()) failure = std::string(table) + ": " + rows.error;
      return;
    }
    int deleted = 0;
    while (rows.Read()) {
      if (deletes.Delete(table, rows.GetInt(0)) < 0) {
        if (failure.empty()) failure = std::string(table) + ": " + deletes.error;
      } else {
        ++deleted;
      }
    }
    if (deleted > 0)
      LOGI("clienteid: %d %d registro(s) de %s com data inválida eliminado(s)", clientId, deleted,
           table);
  };
  // A network time far from the database's clock deletes nothing: record,
  // warning once while it lasts.
  auto skewed = [&](const std::string& why) {
    task.WriteRecord(kStatusWaiting, kDateCheck, 556,
                     "Verificando eventos e datas. Erro: hora da rede fora do limite [556]");
    outages.Failed(kDateCheck, why + "; nenhum registro eliminado", vantor::log::Level::warning,
                   kDateCheck, __LINE__);
  };

  std::string why;
  std::string limit = futureLimit(rows, &why);
  if (limit.empty()) {
    // No network time: nothing is deleted, and nothing said beyond the
    // network client's own warning.
    if (!why.empty()) skewed(why);
    return;
  }
  LOGD("Eliminando registros com data superior a: %s ou inferior a 2005", limit.c_str());
  purge("tblvantors", limit, kDatedEventsPerRun);

  limit = futureLimit(rows, &why);
  if (limit.empty()) {
    startupSteps.watchRetry.Start();
    if (!why.empty()) skewed(why);
    return;
  }
  task.WriteRecord(kStatusWaiting, kDateCheck, 583, "Verificando eventos e datas [560]");
  LOGD("Eliminando registros de lotação com data superior a: %s", limit.c_str());
  purge("tbllotacao", limit, kOccupancyRowsPerRun);

  ZAVT::sDateTime network;
  if (network.NTP_GetDateTime() != 0 || !network.isValid()) {
    startupSteps.watchRetry.Start();
    return;
  }
  if (failure.empty())
    outages.Worked(kDateCheck);
  else
    outages.Failed(kDateCheck, failure);
  LOGD("fim");
}
