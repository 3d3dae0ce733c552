#include "vantor-server/server/hub_link_status.h"

#include "hub-sdk/kordex_cmd.h"
#include "vantor-server/server/status_channel.h"

HubLinkStatus HubLinkStatusOf(const cKORDEX_CMD* hub) {
  HubLinkStatus s;
  s.ret = kStatusHubNotConnected;
  if (hub == nullptr) {
    s.desc = "Não conectado: sem controladora";
    return s;
  }
  const tpKORDEX_LAST_EXCHANGE last = hub->LastExchange();
  switch (last.outcome) {
    case KORDEX_EXCHANGE_ANSWERED:
    case KORDEX_EXCHANGE_BUSY:  // a busy hub is there and answering
      s.answered = true;
      s.ret = kStatusHubConnected;
      s.desc = "Conectado";
      break;
    case KORDEX_EXCHANGE_NONE:
      s.desc = "Não conectado: a controladora ainda não respondeu";
      break;
    case KORDEX_EXCHANGE_NO_REPLY:
      s.failed = true;
      s.desc = "Não conectado: a controladora não respondeu";
      if (!last.error.empty()) s.desc += " (" + last.error + ")";
      break;
  }
  return s;
}
