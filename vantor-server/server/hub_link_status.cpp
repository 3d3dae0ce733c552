/*
 * Turns the outcome of the hub handle's last exchange into two things: a status record for
 * display, and a success or failure told to the server's outage report. Both functions only read
 * what that exchange left behind and send nothing to the hub themselves. A busy reply counts as an
 * answer in both.
 */
#include "vantor-server/server/hub_link_status.h"

#include "hub-sdk/kordex_cmd.h"
#include "vantor-server/server/status_channel.h"
#include "vantor-server/server/vantor_server.h"
#include "zavt/zavt_vantor.h"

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
      // Neither answered nor failed is set here, so a caller can tell a hub not yet tried from a
      // silent one.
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

bool ReportHubLink(cVantorServer& server, const char* func, int line) {
  const cKORDEX_CMD* hub = server.config->HubHandle();
  if (hub == nullptr) return false;
  const tpKORDEX_LAST_EXCHANGE last = hub->LastExchange();
  switch (last.outcome) {
    case KORDEX_EXCHANGE_ANSWERED:
    case KORDEX_EXCHANGE_BUSY:
      server.outages.Worked(kHubRoad, "responde de novo", func, line);
      return false;
    case KORDEX_EXCHANGE_NONE:
      // Without an exchange there is no evidence either way, so an outage already open stays open.
      return false;
    case KORDEX_EXCHANGE_NO_REPLY:
      break;
  }
  std::string reason = server.config->HubAddress() + " sem resposta aos comandos";
  if (!last.error.empty()) reason += ": " + last.error;
  server.outages.Failed(kHubRoad, reason, vantor::log::Level::error, func, line);
  return true;
}
