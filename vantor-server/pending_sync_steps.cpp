// Steps of the synchronisation tick that are still being written. Each block
// goes away when its real body lands.
#include "vantor-server/sinc_data.h"
#include "vantor-server/vantor_server.h"
#include "zavt/log.h"

#include <atomic>

// --- SincBdData: begin ---
int SincBdData(cVantorServer*, cBD*) {
  static std::atomic<bool> said{false};
  if (!said.exchange(true)) LOGW("not built yet: the data synchronisation step");
  return 0;
}
// --- SincBdData: end ---

// --- Task_Check_SincData_4_OR_7: begin ---
void cVantorServer::Task_Check_SincData_4_OR_7() {
  static std::atomic<bool> said{false};
  if (!said.exchange(true)) LOGW("not built yet: the reset of users in states 4 and 7");
}
// --- Task_Check_SincData_4_OR_7: end ---
