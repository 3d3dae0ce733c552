// Stand-ins for the integrity, migration, task and history services, which
// are not built yet. Each logs once and answers as its finished work would.
#include <atomic>

#include "vantor-server/duplicate_id_check.h"
#include "vantor-server/vantor_server.h"
#include "vantor-server/vantor_server_multi.h"
#include "zavt/log.h"

namespace {

void sayOnce(std::atomic<bool>& said, const char* what) {
  if (!said.exchange(true)) LOGW("not built yet: %s", what);
}

}  // namespace

int cVantorServer::Maintenance_Init() {
  static std::atomic<bool> said{false};
  sayOnce(said, "the start-up integrity sequence");
  return 0;
}

int cVantorServer::tblMidiasUpgrade() {
  static std::atomic<bool> said{false};
  sayOnce(said, "the media-table migrations");
  return 0;
}

int cVantorServer::DB_TASKS_Init() {
  static std::atomic<bool> said{false};
  sayOnce(said, "the task tables");
  return 0;
}

// Its success leaves the tasks done, so the workers move on to the history
// tick and the task runner.
int cVantorServer::DoTasks_OneTime_WhenStartup() {
  static std::atomic<bool> said{false};
  sayOnce(said, "the one-time start-up tasks");
  pendingOneTimeTasks = kPendingDone;
  return 0;
}

int cVantorServer::SincBdHistorico() {
  static std::atomic<bool> said{false};
  sayOnce(said, "the history tick");
  return 0;
}

int VANTOR_checkMidia_Duplicated_IdController(cVantorServer*) {
  static std::atomic<bool> said{false};
  sayOnce(said, "the duplicate hub-id check");
  return 0;
}

void cVantorServerMulti::DB_TASKS_Init_MultiServer() {
  static std::atomic<bool> said{false};
  sayOnce(said, "the task and report workers");
}
