// The media-table upgrade's driver and what its steps share.
#include "vantor-server/migration/media_upgrade.h"

#include "utils/cBD.h"
#include "utils/data_reader.h"
#include "utils/sinc_codes.h"
#include "vantor-server/server/status_channel.h"
#include "vantor-server/server/vantor_server.h"
#include "vantor-server/sync/sinc_queues.h"
#include "zavt/log.h"
#include "zavt/zavt_vantor.h"

namespace {

// Four upgrade steps run in a fixed order on one optional lender connection, and the first nonzero
// result ends the run. The pending flag is marked done only after all four return 0, so a failed
// run is repeated from the first step. The helpers between give a step its connection, its counted
// updates and its failure report.
constexpr const char* kUpgradeFunc = "tblMidiasUpgrade";
constexpr int kUpgradeStartLine = 3101;

}  // namespace

// A null `sinc` matches neither the code list's nor the refused arm by accident: the comparison
// yields null, which CASE treats as not met.
const std::string kMediaUpgradeResendCode =
    std::string("CASE WHEN COALESCE(tblmidias.sinc,'') IN " SINC_LEFT_THE_HUB_CODES
                " OR tblmidias.sinc=" SINC_SQL(SINC_REFUSED) " OR ") +
    kSincOwnerLeftTheHub + " THEN tblmidias.sinc ELSE " SINC_SQL(SINC_TO_SEND) " END";

MediaUpgradeConnection::MediaUpgradeConnection(cVantorServer& server, cBD* lender,
                                               const char* step) {
  // `own_` stays empty when there is a lender, so destroying this object never closes a borrowed
  // connection.
  if (lender == nullptr) own_ = std::make_unique<cBD>(server.config->ConnInfo().c_str(), step);
  db_ = lender != nullptr ? lender : own_.get();
}

// Defined here because the header only forward-declares cBD, and `unique_ptr` needs the complete
// type to delete it.
MediaUpgradeConnection::~MediaUpgradeConnection() = default;

void MediaUpgradeConnection::Connect(ZAVT::DataReader& reader) { reader.Connect(*db_); }

int MediaUpgradeUpdate(ZAVT::DataReader& writer, const char* table, const std::string& condition) {
  // Built, not run, so that it can count the rows it changes.
  writer.setModeQueryString(true, false);
  // The condition is passed as an argument, not as the format, so a percent sign in a name stays
  // plain text. RETURNING gives one row per changed row: three changed rows make `exec` return 3.
  const int built = writer.Update(table, "%s RETURNING 1", condition.c_str());
  const std::string update = writer.getQueryString();
  writer.setModeQueryString(false, false);
  // Checked after the writer is back in running mode, so a failed build does not leave it only
  // building.
  if (built != 0) return -1;
  return writer.exec(update);
}

std::string MediaUpgradeStoredText(const std::string& text) {
  u_string stored = text;
  stored.replace("'", " ");
  return stored;
}

// For D'AVILA the condition accepts both D'AVILA and D AVILA. The parentheses keep the OR together
// when a caller adds AND terms. `column` is inserted unescaped, so it must be a fixed name.
bool MediaUpgradeTextEquals(ZAVT::DataReader& reader, const char* column, const std::string& text,
                            std::string* condition) {
  std::string given, stored;
  if (reader.SqlLiteral(text, given) != 0 ||
      reader.SqlLiteral(MediaUpgradeStoredText(text), stored) != 0)
    return false;
  *condition = std::string("(") + column + "=" + given + " OR " + column + "=" + stored + ")";
  return true;
}

void MediaUpgradeRecord(cVantorServer& server, const char* func, int line,
                        const std::string& desc) {
  server.task.WriteRecord(kStatusWaiting, func, line, desc);
}

int MediaUpgradeFailure(cVantorServer& server, int ret, const char* func, int line,
                        const std::string& desc, const std::string& reason) {
  server.task.WriteRecord(ret, func, line, desc, "err",
                          std::string("ERRO: ") + func + " " + reason);
  server.outages.Failed(kMediaUpgradeRoad, std::string(func) + ": " + reason,
                        vantor::log::Level::error, func, line);
  // Blocks the calling thread before the code is returned.
  cVantorServer::RetryPause();
  return ret;
}

int cVantorServer::tblMidiasUpgrade(cBD* lender) {
  if (migration.pendingMediaUpgrade.load() == kPendingDone) return 0;
  MediaUpgradeRecord(*this, kUpgradeFunc, kUpgradeStartLine,
                     "Verificando dados de m\uFFFDdias e pessoas");
  LOGD("clienteid: %d %s", clientId, kUpgradeFunc);
  for (auto step : {tblMidiasUpgrade_Criar_MPID, tblMidiasUpgrade_Criar_MVeicID,
                    tblMidiasUpgrade_Veic_Formatar_Nome, tblMidiasUpgrade_CheckVersion_6}) {
    // The step has logged its failure; the next call starts again with the
    // persons.
    const int result = step(this, lender);
    // Leaves the flag pending and the outage open.
    if (result != 0) return result;
  }
  migration.pendingMediaUpgrade = kPendingDone;
  outages.Worked(kMediaUpgradeRoad, "a atualizacao das midias terminou");
  return 0;
}
