#include "utils/vantor_bd_init.h"

#include <map>
#include <mutex>
#include <string>

#include "utils/cBD.h"
#include "zavt/log.h"

namespace {

// The start-up worker asks about once a second while a database is down: the
// reason is logged when it changes, not on every ask.
std::mutex g_lastErrorLock;
std::map<int, std::string> g_lastError;  // guarded by g_lastErrorLock; client id -> text

}  // namespace

int VANTOR_BD_Init(ZAVT::zavt_vantor& config, cBD* lender) {
  cBD db(config.ConnInfo().c_str(), "VANTOR_BD_Init");
  if (lender != nullptr) db.BorrowConnection(*lender);
  bool up = db.Connect(0, 2) != nullptr;
  std::string error = up ? "" : db.GetError();
  {
    std::lock_guard lock(g_lastErrorLock);
    auto& last = g_lastError[config.ClientId()];
    if (error != last) {
      if (up) {
        LOGI("clienteid: %d banco de dados disponível", config.ClientId());
      } else {
        LOGW("clienteid: %d banco de dados indisponível: %s", config.ClientId(), error.c_str());
      }
      last = error;
    }
  }
  return up ? 0 : 1;
}
