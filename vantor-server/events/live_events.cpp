// Live events: the server's event-bus client, and the hub event callback
// that counts access events in "evtonline" and hands them to the occupancy
// step. The hub SDK's event thread runs the callback; the imported history,
// not this road, writes the event rows.
//
// The callback reaches its server through a LiveEventTarget, never through
// the server's own address: the SDK keeps the callback data for the life of
// the process, and may call the callback after the server object is gone.
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "hub-sdk/kordex_cmd.h"
#include "hub-sdk/kordex_event_channel.h"
#include "hub-sdk/kordex_event_types.h"
#include "platform/debug_printer.h"
#include "utils/cBD.h"
#include "utils/vantor_lookups.h"
#include "vantor-server/events/access_event_record.h"
#include "vantor-server/server/live_event_target.h"
#include "vantor-server/server/vantor_server.h"
#include "zavt/events_client.h"
#include "zavt/hub_wire_format.h"
#include "zavt/log.h"
#include "zavt/options.h"
#include "zavt/settings.h"
#include "zavt/zavt_vantor.h"

namespace {

constexpr const char* kBusClientName = "vantor-server.exe";
constexpr const char* kNotInDatabase = "!!CADASTRADO SOMENTE NO MASTER!!";
// Name of the event road's kept database connection.
constexpr const char* kConnectionName = "KORDEX_Eventos_ModoServico";

// Every bus client made, kept for the life of the process: its connection
// thread never ends, and occupancy announcements may still be published
// through it after its server object is gone.
std::mutex g_busLock;
std::vector<ZAVT::cEvents*>& keptBusClients() {
  static auto* clients = new std::vector<ZAVT::cEvents*>;
  return *clients;
}

bool traceSteps() { return options.dbg_eventos.load() != 0 || options.dbg_all.load() != 0; }

#define LIVE_EVENT_TRACE(...) \
  DEBUG_PRINT_WHEN(traceSteps(), DEBUG_HEADER_LINE_FMT, __func__, __VA_ARGS__)

}  // namespace

int cVantorServer::VANTORSERVER_Eventos_Init() {
  LOGI("clienteid: %d", clientId);
  auto& settings = vantor::Settings::instance();
  if (eventRoad.events.load() == nullptr) {
    auto* bus = new ZAVT::cEvents;
    {
      std::lock_guard lock(g_busLock);
      keptBusClients().push_back(bus);
    }
    const long installationId = settings.getInt("client_id", clientId).value_or(clientId);
    bus->setId(kBusClientName, static_cast<int>(installationId));
    bus->setZAV_GID(settings.get("group_id"));
    // The bus listens on the hub's host; the port of hub_address belongs to
    // the hub's HTTPS transport alone.
    const std::string address = config->HubAddress();
    const ZAVT::hubwire::HubAddress hub = ZAVT::hubwire::ParseHubAddress(address);
    if (!hub.valid)
      LOGW("clienteid: %d event bus: the hub address \"%s\" is not valid; the client keeps "
           "retrying",
           clientId, address.c_str());
    bus->connectJsonMode(hub.host, ZAVT::hubwire::kEventBusPort);
    eventRoad.events.store(bus);
    LOGI("clienteid: %d event bus: connecting to %s:%d", clientId, hub.host.c_str(),
         ZAVT::hubwire::kEventBusPort);
  }
  if (cKORDEX_CMD* handle = config->HubHandle(); handle != nullptr) {
    handle->callbackUserData.store(LiveEventUserData());
    KORDEX_SDK_EventRegCallBackRoutine(handle, &KORDEX_Eventos_ModoServico);
  }
  return 0;
}

namespace {

// The credential's database id (0: not in the database), on the event
// road's kept connection: a failed lookup replaces a broken connection once
// and asks again. False with the database's reason when both failed.
bool LiveEventMediaId(cVantorServer& server, const tpVantorEvento& record, uint32_t* id,
                      std::string* reason) {
  // First on the connection as it is, then once more on one found broken
  // and replaced.
  for (const bool probe : {false, true}) {
    cBD& db = server.KeptConnection(server.eventRoad.liveEventConnection, kConnectionName, probe);
    unsigned int found = 0;
    if (VANTOR_MIDIA_Existe_DB(*server.config, found, record.midia_ns32_1, record.midia_ns32_0,
                               record.midia_tipo, &db, 0, reason) != kLookupDatabaseFailure) {
      *id = found;
      return true;
    }
  }
  return false;
}

// The live events' road in the server's outage report.
constexpr const char* kLiveEventRoad = "eventos ao vivo";

// A live event the database failed: counted, and told on the live events'
// road (at error when a run of failures starts or its reason is new, at
// debug while it lasts; the target's lock held).
void LiveEventLost(cVantorServer& server, LiveEventTarget& target, const tpVantorEvento& r,
                   const std::string& reason) {
  ++target.lost;
  char event[160];
  std::snprintf(event, sizeof event,
                "evento %d de %04d-%02d-%02d %02d:%02d:%02d, cartão %u/%u (tipo %d) perdido: ",
                r.tipo, r.datahora.year, r.datahora.month, r.datahora.day, r.datahora.hour,
                r.datahora.minute, r.datahora.second, r.midia_ns32_1, r.midia_ns32_0,
                r.midia_tipo);
  server.outages.Failed(kLiveEventRoad,
                        event + reason + " (" + std::to_string(target.lost) +
                            " perdidos até agora)",
                        vantor::log::Level::error, "KORDEX_Eventos_ModoServico", __LINE__);
}

// A live event done: the end of a run of failures is told once.
void LiveEventDone(cVantorServer& server, const LiveEventTarget& target) {
  if (!server.outages.IsFailing(kLiveEventRoad)) return;
  server.outages.Worked(kLiveEventRoad,
                        "chegam de novo ao banco de dados (" + std::to_string(target.lost) +
                            " perdidos até agora)",
                        "KORDEX_Eventos_ModoServico", __LINE__);
}

}  // namespace

int KORDEX_Eventos_ModoServico(void* userData, tpKORDEX_SDK_VANTOR_EVENT event) {
  DEBUG_Printf(DEBUG_HEADER_LINE_FMT, DEBUG_PrintAppExecFileName(), __func__, __LINE__);
  DEBUG_Printf("EVENTO: %d %s", event.type, KORDEX_SDK_VANTOR_EVT_Description(event.type));
  if (event.type == VANTOR_EVT_NO_EVENT_ONLY_STATUS) return 0;

  tpVantorEvento record{};
  record.tipo = event.type;
  record.datahora.second = event.second;
  record.datahora.minute = event.minute;
  record.datahora.hour = event.hour;
  record.datahora.day = event.day;
  record.datahora.month = event.month;
  record.datahora.year = event.year;

  if (EVENT_GROUP_Access(event.type) != 0) {
    if (event.type == VANTOR_EVT_DADO_CAPTURADO_BIOMETRIA)
      LIVE_EVENT_TRACE("CAPTURA DE BIOMETRIA: posição %u", event.template_position);
    else if (event.type == VANTOR_EVT_DADO_ERRO_CAPTURA_MIDIA)
      LIVE_EVENT_TRACE("ERRO NA CAPTURA DE MÍDIA");
    return 0;
  }

  record.hub_campo1 = event.event_number;
  record.midia_tipo = event.media_type;
  record.midia_tipo2 = event.media_type;
  record.midia_ns32_1 = event.media_number_a;
  record.midia_ns32_1b = event.media_number_a;
  record.midia_ns32_0 = event.media_number_b;
  record.midia_ns32_0b = event.media_number_b;
  record.hub_campo8 = event.module1;
  record.hub_campo9 = static_cast<int8_t>(event.module2);
  record.hub_campo10 = static_cast<int8_t>(event.module3);
  SetAccessEventLocation(record, event.description);
  record.hub_campo18 = static_cast<int8_t>(event.module4);
  record.hub_campo19 = static_cast<int32_t>(event.id1);
  record.hub_campo20 = static_cast<int32_t>(event.id2);

  auto* target = static_cast<LiveEventTarget*>(userData);
  if (target == nullptr) return 0;  // no server: nothing to look the credential up in
  std::lock_guard hold(target->lock);
  cVantorServer* server = target->server;
  if (server == nullptr) {
    LOGD("clienteid: %d live event %d after its server ended: ignored", target->clientId,
         record.tipo);
    return 0;
  }
  std::string reason;
  uint32_t mediaId = 0;
  if (!LiveEventMediaId(*server, record, &mediaId, &reason)) {
    LiveEventLost(*server, *target, record, reason);
    return 0;
  }
  record.midia_id = mediaId;
  record.seq = 1;
  LIVE_EVENT_TRACE("EVENTO: %d MIDIA: %u/%u TIPO: %d ID: %u LOCAL: %s", record.tipo,
                   record.midia_ns32_1, record.midia_ns32_0, record.midia_tipo, record.midia_id,
                   record.local);

  if (!EVENT_LiveCountsCredential(record.tipo)) {
    LiveEventDone(*server, *target);
    return 0;
  }
  if (record.midia_id == 0) {
    LIVE_EVENT_TRACE("%s", kNotInDatabase);
    LiveEventDone(*server, *target);
    return 0;
  }
  server->evtonline.Edit([](StatusChannel::Map& m) {
    const auto it = m.find("count");
    const int count = it != m.end() && it->second.is_number_integer() ? it->second.get<int>() : 0;
    m["count"] = count + 1;
  });
  if (server->ProcessEventInformation(
          &record,
          &server->KeptConnection(server->eventRoad.liveEventConnection, kConnectionName, false),
          &reason) != 0) {
    LiveEventLost(*server, *target, record, reason);
    return 0;
  }
  LiveEventDone(*server, *target);
  return 0;
}
