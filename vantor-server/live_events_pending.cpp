// Stand-in for the live events: the event-bus client and the hub event
// channel with its callback, which are not built yet; the live events
// replace this file. Until then the server starts neither.
#include "vantor-server/vantor_server.h"
#include "zavt/log.h"

int cVantorServer::VANTORSERVER_Eventos_Init() {
  LOGW_ONCE("clienteid: %d the event bus client and the hub event channel are not built yet",
            clientId);
  return 0;
}
