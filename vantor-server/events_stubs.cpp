// Stand-ins for the event-bus client and the hub event channel, which are
// not built yet. Each logs once.
#include <atomic>

#include "vantor-server/vantor_server.h"
#include "zavt/log.h"

__attribute__((weak)) int cVantorServer::VANTORSERVER_Eventos_Init() {
  static std::atomic<bool> said{false};
  if (!said.exchange(true))
    LOGW("clienteid: %d the event bus client and the hub event channel are not built yet",
         clientId);
  return 0;
}
