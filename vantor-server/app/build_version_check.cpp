// The build-version check of the start-up maintenance: the build stamps
// stored in the configuration table (server/build_stamps.h) against this
// build's. A new schema stamp runs the schema check and makes the default
// access groups, and is stored before the index check runs; a new index stamp
// runs the schema check (when it has not run yet in this process) and the
// index check, which stores that stamp itself. A database that holds both
// stamps is left alone.
#include <string>

#include "utils/cBD.h"
#include "vantor-server/integrity/default_access_groups.h"
#include "vantor-server/server/build_stamps.h"
#include "vantor-server/server/vantor_server.h"
#include "zavt/log.h"
#include "zavt/zavt_vantor.h"

namespace {

using namespace vantor::build;

constexpr const char* kBuildCheckFunc = "checkBuildVersion";
// Lines of the status records (channel `task`).
constexpr int kLineStart = 4518;
constexpr int kLineReadFailed = 4531;
constexpr int kLineTables = 4547;
constexpr int kLineGroups = 4556;
constexpr int kLineDone = 4590;

constexpr const char* kChecking = "VERIFICANDO SE O BANCO ESTA PREPARANDO PARA ESTA VERSAO";
constexpr const char* kTables = "PREPARANDO PARA RODAR COM ESTA VERSAO: Verificando tabelas";

// A stamp as the configuration read leaves it (trimmed); a buffer of this
// size holds any stored value.
constexpr unsigned kStampBufferBytes = 512;

}  // namespace

int cVantorServer::checkBuildVersion() {
  if (startupSteps.pendingBuildVersion.load() == kPendingDone) return 0;

  cBD db(config->ConnInfo().c_str(), kBuildCheckFunc);
  // From the first start on the table exists; a failure shows in the read.
  (void)db.CheckTableConfig();
  task.WriteRecord(kStatusWaiting, kBuildCheckFunc, kLineStart, kChecking);
  LOGI("clienteid: %d %s", clientId, kChecking);

  char stored[kStampBufferBytes];
  const int read = db.ConfigRead(kStampSection, kTableVersionKey, "", stored, sizeof stored);
  if (read != cBD::kOk && read != cBD::kNotFound) {
    const std::string failed = std::string("Falha ao conectar ao banco de dados ") + db.GetError();
    task.WriteRecord(kStatusWaiting, kBuildCheckFunc, kLineReadFailed, failed);
    outages.Failed(kStartupRoad, "Erro checkBuildVersion: " + failed, vantor::log::Level::error);
    return read;
  }
  (void)db.CheckTableTerminais();
  LOGI("clienteid: %d VERSAO NA TABELA: %s VERSAO DESTE SISTEMA: %s", clientId,
       vantor::log::Excerpt(stored).c_str(), TableVersionStamp);

  if (std::string(stored) != TableVersionStamp) {
    task.WriteRecord(kStatusWaiting, kBuildCheckFunc, kLineTables, kTables);
    LOGI("clienteid: %d %s", clientId, kTables);
    // The schema check has written its own records.
    if (CheckTable(1) != 0) return kStatusDatabaseFailure;

    LOGI("clienteid: %d PREPARANDO PARA RODAR COM ESTA VERSAO: Verificando Grupos", clientId);
    task.WriteRecord(kStatusWaiting, kBuildCheckFunc, kLineGroups,
                     "PREPARANDO PARA RODAR COM ESTA VERSAO: Verificando grupos");
    VANTOR_CriarGruposVantors(this, 0, nullptr);
    LOGI("clienteid: %d PREPARANDO PARA RODAR COM ESTA VERSAO: SUCESSO!", clientId);
    // Stored before the index check: a failing index check then repeats
    // only itself. A stamp not stored sends the next start through the
    // schema check and the groups again, which only add what is missing.
    if (db.ConfigSave(kStampSection, kTableVersionKey, TableVersionStamp) != 0)
      LOGW("clienteid: %d versão das tabelas não gravada: %s", clientId, db.GetError());
  }

  // A failed read leaves the value empty, which differs from the stamp.
  (void)db.ConfigRead(kStampSection, kTableIndexVersionKey, "", stored, sizeof stored);
  if (std::string(stored) != TableIndexVersionStamp) {
    LOGI("clienteid: %d Checando tabelas", clientId);
    if (CheckTable(1) != 0) {
      outages.Failed(kStartupRoad, "Erro ao verificar tabelas", vantor::log::Level::error);
      return kStatusDatabaseFailure;
    }
    LOGI("clienteid: %d Checando indices", clientId);
    if (tkcheckIndex() != 0) {
      outages.Failed(kStartupRoad, std::string("ERRO Verificando indices. ") + db.GetError(),
                     vantor::log::Level::error);
      return kStatusDatabaseFailure;
    }
  }

  LOGI("clienteid: %d %s: Sucesso!", clientId, kChecking);
  task.WriteRecord(kStatusWaiting, kBuildCheckFunc, kLineDone,
                   "PREPARANDO PARA RODAR COM ESTA VERSAO: Sucesso!");
  startupSteps.pendingBuildVersion = kPendingDone;
  return 0;
}
