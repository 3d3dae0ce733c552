// The minimum client versions of this build, kept in the configuration table
// for the other programs that share the database.
#include "utils/cBD.h"
#include "vantor-server/server/vantor_server.h"
#include "zavt/log.h"
#include "zavt/zavt_vantor.h"

namespace {

constexpr const char* kFunc = "SetarVersaoMinima";
constexpr const char* kSection = "sistema";
// Lines of this operation's status records.
constexpr int kLineNoDatabase = 31;
constexpr int kLineSaveFailed = 44;

struct MinimumVersion {
  const char* key;
  int value;
};

constexpr MinimumVersion kMinimumVersions[] = {
    {"versao_min", 6}, {"revisao_min", 0}, {"recurso_min", 0}, {"modelo", 0}};

}  // namespace

int cVantorServer::SetarVersaoMinima() {
  cBD db(config->ConnInfo().c_str(), kFunc);
  // Without limit: nothing of the start-up can go on without the database.
  while (db.Connect(0, 2) == nullptr) {
    task.WriteRecord(kStatusDatabaseFailure, kFunc, kLineNoDatabase,
                     "Não foi possível conectar ao banco de dados: " +
                         OutageReport::ReasonText(db.GetError()));
    outages.Failed(kStartupDatabaseRoad, db.GetError(), vantor::log::Level::error);
    RetryPause();
  }
  outages.Worked(kStartupDatabaseRoad, "responde de novo");
  // The first step of a start-up over a new database, whose configuration
  // table nothing has made yet: without it every save fails, on every pass.
  // A failure to make it shows in the first save.
  (void)db.CheckTableConfig();
  for (const MinimumVersion& v : kMinimumVersions) {
    if (db.ConfigSave(kSection, v.key, v.value) == 0) continue;
    task.WriteRecord(kStatusDatabaseFailure, kFunc, kLineSaveFailed, db.GetError());
    RetryPause();
    outages.Failed(kStartupRoad, std::string("ERRO: ") + db.GetError(),
                   vantor::log::Level::error);
    return 1;
  }
  return 0;
}
