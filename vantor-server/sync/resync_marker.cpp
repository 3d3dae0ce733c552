#include "vantor-server/sync/resync_marker.h"

#include <memory>
#include <string>

#include "utils/data_reader.h"
#include "utils/sinc_codes.h"
#include "zavt/log.h"
#include "zavt/settings.h"
#include "zavt/zavt_vantor.h"

namespace {

constexpr int kModeFull = 2;

// The system name marks the row as the program's own; both resync modes
// delete such rows along with the markers.
constexpr const char* kMarkerInsert =
    "insert into tblusuarios (nome, sinc) values "
    "('#USO SISTEMA#', " SINC_SQL(SINC_FULL_RESYNC_MARKER) ");";

int askFullResync(const ZAVT::zavt_vantor& config, std::string* failure) {
  ZAVT::DataReader reader("VANTOR_Sincronizar_Controladoras");
  reader.Connect(config.ConnInfo());
  reader.exec(kMarkerInsert);
  if (reader.HasError()) {
    LOGE("clienteid: %d ERRO: %s", config.ClientId(), reader.error.c_str());
    if (failure != nullptr) *failure = reader.error;
    return 1;
  }
  LOGI("clienteid: %d full resynchronisation requested", config.ClientId());
  return 0;
}

}  // namespace

int VANTOR_Sincronizar_Controladoras(int mode, int clientId, std::string* failure) {
  auto fail = [&](const std::string& why) {
    if (failure != nullptr) *failure = why;
    return 1;
  };
  if (mode != kModeFull) {
    LOGW("mode %d: only the full resynchronisation (2) is asked for here", mode);
    return fail("mode " + std::to_string(mode) + " is not the full resynchronisation (2)");
  }
  // The installation is configured for one client: its own.
  const long ownId = vantor::Settings::instance().getInt("client_id", 1).value_or(1);
  if (clientId != 0 && clientId != ownId) {
    LOGE("clienteid: %d is not a client of this installation", clientId);
    return fail("client " + std::to_string(clientId) + " is not a client of this installation");
  }
  const auto config = std::make_unique<ZAVT::zavt_vantor>(static_cast<int>(ownId), true);
  return askFullResync(*config, failure);
}
