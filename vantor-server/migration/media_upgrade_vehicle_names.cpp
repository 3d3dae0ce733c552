// The vehicle-names step of the media-table upgrade: the media rows of
// vehicles linked before the upgrade get the vehicle's display name and go
// out to the hubs again.
#include <cstdlib>
#include <string>

#include "utils/data_reader.h"
#include "vantor-server/migration/media_upgrade.h"
#include "vantor-server/server/cadences.h"
#include "vantor-server/server/vantor_server.h"
#include "zavt/log.h"
#include "zavt/u_thread.h"

namespace {

constexpr const char* kNamesFunc = "tblMidiasUpgrade_Veic_Formatar_Nome";
constexpr const char* kNamesDesc = "Ajustando nome de ve\uFFFDculos";

// Fixed identifiers of the step's records.
constexpr int kNamesBatchLine = 3321;
constexpr int kNamesVehicleLine = 3331;
constexpr int kNamesUpdateLine = 3341;
constexpr int kNamesStuckLine = 3345;

// Up to 50 rows of vehicles linked but not named; named rows leave the
// selection.
constexpr const char* kNamesBatch =
    "SELECT DISTINCT(mveicid),veic_placa,veic_modelo,veic_cor,veic_marca,sinc FROM tblmidias "
    "WHERE mveicid>0 AND veicplatefmtok=1 LIMIT 50;";

u_string upperTrimmed(u_string text) {
  text.trim_entire();
  text.toupper();
  return text;
}

}  // namespace

int tblMidiasUpgrade_Veic_Formatar_Nome(cVantorServer* server, cBD* lender) {
  MediaUpgradeConnection connection(*server, lender, kNamesFunc);
  ZAVT::DataReader batch(kNamesFunc);
  ZAVT::DataReader writer(kNamesFunc);
  connection.Connect(batch);
  connection.Connect(writer);
  auto fail = [&](int line, const std::string& reason) {
    return MediaUpgradeFailure(*server, kStatusDatabaseFailure, kNamesFunc, line, kNamesDesc,
                               reason);
  };

  for (;;) {
    // A selection that fails is a failure: taken for "nothing to name", it
    // would let the upgrade end as done with the vehicles never named.
    const int rows = batch.exec(kNamesBatch);
    if (rows < 0) return fail(kNamesBatchLine, batch.error);
    if (rows == 0) return 0;
    LOGD("clienteid: %d %s: %d veiculos", server->clientId, kNamesFunc, rows);

    int named = 0;
    long long first = 0;
    while (batch.Read()) {
      // Vehicle ids are bigints of tblmidias.
      const long long vehicle = std::strtoll(batch.GetString(0).c_str(), nullptr, 10);
      if (vehicle <= 0) return fail(kNamesVehicleLine, "mveicid " + batch.GetString(0));
      if (first == 0) first = vehicle;
      u_string plate = batch.GetString(1);
      plate.replace("-", "");
      plate.replace(".", "");
      u_string name;
      name.printf("Ve\uFFFDculo: %s %s %s %s", upperTrimmed(plate).c_str(),
                  upperTrimmed(batch.GetString(4)).c_str(),
                  upperTrimmed(batch.GetString(2)).c_str(),
                  upperTrimmed(batch.GetString(3)).c_str());
      writer.InsertOrUpdateInit();
      writer.set("nome", name);
      writer.set("veicplatefmtok", 2);
      writer.setRaw("sinc", kMediaUpgradeResendCode);
      const int changed =
          MediaUpgradeUpdate(writer, "tblmidias", "mveicid=" + std::to_string(vehicle));
      if (changed < 0) return fail(kNamesUpdateLine, writer.error);
      named += changed;
    }
    // Every selected vehicle has rows to name, unless something keeps them
    // from changing: the same vehicles would come back forever.
    if (named == 0)
      return fail(kNamesStuckLine,
                  "nenhuma m\u00EDdia nomeada, ve\u00EDculo " + std::to_string(first));
    ZAVT::sThread::Sleep(vantor::cadence::kVehicleNamesBatchPauseMs);
  }
}
