#include "vantor-server/sync/resync_marker.h"

#include <cstdio>
#include <memory>
#include <string>

#include "utils/data_reader.h"
#include "utils/sinc_codes.h"
#include "zavt/log.h"
#include "zavt/settings.h"
#include "zavt/zavt_vantor.h"

namespace {

// The system name marks the row as the program's own; both resync modes
// delete such rows along with the markers. The partial marker's `vagas`
// (the counters it keeps) stays null: every counter is erased.
constexpr const char* kFullMarkerInsert =
    "insert into tblusuarios (nome, sinc) values "
    "('#USO SISTEMA#', " SINC_SQL(SINC_FULL_RESYNC_MARKER) ");";
constexpr const char* kPartialMarkerInsert =
    "insert into tblusuarios (nome, sinc, vagas) values "
    "('#USO SISTEMA#', " SINC_SQL(SINC_PARTIAL_RESYNC_MARKER) ", NULL);";

int askResync(const ZAVT::zavt_vantor& config, int mode, std::string* failure) {
  ZAVT::DataReader reader("VANTOR_Sincronizar_Controladoras");
  reader.Connect(config.ConnInfo());
  reader.exec(mode == kResyncModeFull ? kFullMarkerInsert : kPartialMarkerInsert);
  if (reader.HasError()) {
    LOGE("clienteid: %d ERRO: %s", config.ClientId(), reader.error.c_str());
    if (failure != nullptr) *failure = reader.error;
    return 1;
  }
  LOGI("clienteid: %d %s resynchronisation requested", config.ClientId(),
       mode == kResyncModeFull ? "full" : "partial");
  return 0;
}

}  // namespace

int VANTOR_Sincronizar_Controladoras(int mode, int clientId, std::string* failure) {
  auto fail = [&](const std::string& why) {
    if (failure != nullptr) *failure = why;
    return 1;
  };
  if (mode != kResyncModeFull && mode != kResyncModePartial) {
    LOGW("mode %d: only the partial (1) and the full (2) resynchronisation can be asked for",
         mode);
    return fail("mode " + std::to_string(mode) + " is neither the partial (1) nor the full (2) "
                "resynchronisation");
  }
  // The installation is configured for one client: its own.
  const long ownId = vantor::Settings::instance().getInt("client_id", vantor::defaults::kClientId)
                           .value_or(vantor::defaults::kClientId);
  if (clientId != 0 && clientId != ownId) {
    LOGE("clienteid: %d is not a client of this installation", clientId);
    return fail("client " + std::to_string(clientId) + " is not a client of this installation");
  }
  const auto config = std::make_unique<ZAVT::zavt_vantor>(static_cast<int>(ownId), true);
  return askResync(*config, mode, failure);
}

int VANTOR_ConsoleResyncRequest(int mode, const char* option) {
  std::string failure;
  const int result = VANTOR_Sincronizar_Controladoras(mode, 0, &failure);
  if (result != 0) {
    // On a line of its own, as the closing text of a written request.
    std::fprintf(stdout, "\r\nvantor-server: %s: the %s resynchronisation was not requested: %s\n",
                 option, mode == kResyncModeFull ? "full" : "partial", failure.c_str());
    std::fflush(stdout);
  }
  return result;
}
