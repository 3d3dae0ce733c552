// vantor-server: keeps the controller hubs in step with the suite's database.
#include <csignal>
#include <cstdio>
#include <unistd.h>

#include "vantor-server/log_setup.h"
#include "zavt/log.h"
#include "zavt/settings.h"
#include "zavt/system.h"
#include "zavt/time_seam.h"

namespace {

// The handler and the main loop share only this flag: volatile makes the loop read it afresh at
// each test, and sig_atomic_t lets a handler write it in one piece.
volatile std::sig_atomic_t g_stop = 0;
void onSignal(int) { g_stop = 1; }

// The settings the process cannot start without.
int requiredClientId() {
  auto& settings = vantor::Settings::instance();
  if (settings.get("db_conninfo").empty()) vantor::exitOnBadSetting("db_conninfo", "is missing");
  // An empty result is tested before it is dereferenced; 0 or -3 is refused the same way.
  auto id = settings.getInt("client_id", 1);
  if (!id || *id <= 0) vantor::exitOnBadSetting("client_id", "must be a positive whole number");
  return static_cast<int>(*id);
}

}  // namespace

int main(int argc, char** argv) {
  ZAVT::sSystem::Initialize(argc, argv, "vantor-server");
  const bool scaled = vantor::timeseam::applyEnvironment();
  const int clientId = requiredClientId();

  // The log is set up with the client id, so the id is read first and the time-scale warning waits
  // in `scaled` until here.
  _log_init_once(clientId);
  if (scaled)
    LOGW("VANTOR_TEST_TIME_SCALE=%g: pauses and timers are shortened for testing",
         vantor::timeseam::scale());
  ZAVT::sSystem::BuildCheck();
  LOGI("clienteid: %d started", clientId);

  std::signal(SIGINT, onSignal);
  std::signal(SIGTERM, onSignal);
  while (g_stop == 0) pause();
  LOGI("stopped by signal");
  return 0;
}
