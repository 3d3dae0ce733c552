// Occupancy: for every credential and zone, whether the credential is in or
// out, and when and where it last entered, left or did something else
// (tbllotacao, one row per credential and zone). Every change is announced
// on the event bus as "SAVECAPACITY" so capacity displays re-read the table.
#include <algorithm>
#include <mutex>
#include <string>

#include "utils/cBD.h"
#include "utils/data_reader.h"
#include "vantor-server/events/access_event_record.h"
#include "vantor-server/events/event_record.h"
#include "vantor-server/server/vantor_server.h"
#include "zavt/events_client.h"
#include "zavt/log.h"
#include "zavt/zavt_vantor.h"

namespace {

// Where an event type moves a credential: the direction (1 in, 2 out, 0
// neither) and the zone (1000 the general access area, 1 and 2 the two
// parking-space groups), with the columns that keep the direction's last
// time, location and type.
struct Movement {
  int inout;
  int zone;
  const char* timeColumn;
  const char* locationColumn;
  const char* typeColumn;
};

Movement MovementOf(int type) {
  constexpr Movement kIn{1, 0, "dhin", "localin", "evtin"};
  constexpr Movement kOut{2, 0, "dhout", "localout", "evtout"};
  auto in = [&](int zone) { Movement m = kIn; m.zone = zone; return m; };
  auto out = [&](int zone) { Movement m = kOut; m.zone = zone; return m; };
  switch (type) {
    case 11: return in(1000);    // the credential entered
    case 12: return out(1000);   // left
    case 13: return out(1000);   // left through the card collector
    case 31: return in(1);       // entered a parking space
    case 32: return out(1);      // left it
    case 105: return in(2);      // entered a space of the second group
    case 106: return out(2);     // left it
    default: return {0, 0, "dhndf", "localndf", "evtndf"};
  }
}

// The row of a credential and zone, looked up for every occupancy change.
constexpr const char* kOccupancyRow = "SELECT id FROM tbllotacao WHERE mid=$1 AND ambiente=$2";

// tbllotacao.localvantor holds 100 characters; a longer location is cut
// rather than losing the row's update.
constexpr int kLocationColumnChars = 100;

}  // namespace

void SetAccessEventLocation(tpVantorEvento& event, const char* text) {
  u_string location = text != nullptr ? text : "";
  location.truncateChars(kAccessEventLocationChars);
  const size_t n = std::min(location.size(), sizeof event.local - 1);
  location.copy(event.local, n);
  event.local[n] = '\0';
}

int cVantorServer::ProcessEventInformation(tpVantorEvento* event, cBD* lender,
                                           std::string* reason) {
  if (event == nullptr) {
    LOGE("Erro");
    return 0;
  }
  return CheckLotacao(event, lender, reason);
}

int cVantorServer::CheckLotacao(tpVantorEvento* event, cBD* lender, std::string* reason) {
  if (event->midia_id == 0) return 0;
  LOGD("EVENTO: %d MID: %d %s", event->tipo, static_cast<int>(event->midia_id), event->local);
  const char* topic = nullptr;
  {
    // The lookup and the write are two statements, and the history worker
    // and the hub's event thread both come here: without the lock two
    // events of one credential and zone could both find no row and insert
    // two.
    std::lock_guard occupancy(eventRoad.occupancyLock);
    if (const int r = OccupancyWrite(*event, lender, nullptr, nullptr, &topic, reason); r != 0)
      return r;
  }
  AnnounceOccupancyChange(topic);
  return 0;
}

cBD::PipelineCall cVantorServer::OccupancyRowCall(const tpVantorEvento& event) {
  return {"vantor_occupancy_row",
          kOccupancyRow,
          {std::to_string(event.midia_id), std::to_string(MovementOf(event.tipo).zone)}};
}

int cVantorServer::OccupancyWrite(const tpVantorEvento& event, cBD* lender, const int* knownRowId,
                                  std::string* statement, const char** topic,
                                  std::string* reason) {
  const Movement move = MovementOf(event.tipo);
  *topic = nullptr;
  // Failures go back to the caller with their reason, which the caller
  // reports once per outage.
  ZAVT::DataReader reader("CheckLotacao");
  const int connected = lender != nullptr ? reader.Connect(*lender)
                                          : reader.Connect(u_string(config->ConnInfo()));
  if (connected != 0)
    return SideEffectFailed(reason, "tbllotacao: Erro: conexão com banco falhou: " +
                                        std::string(reader.error.c_str()));

  ZAVT::sDateTime when;
  when.Set(event.datahora.year, event.datahora.month, event.datahora.day, event.datahora.hour,
           event.datahora.minute, event.datahora.second);
  const u_string whenText = when.GetDateTimeDBFormat();

  int rowId = knownRowId != nullptr ? *knownRowId : 0;
  if (knownRowId == nullptr) {
    const cBD::PipelineCall row = OccupancyRowCall(event);
    if (reader.execPrepared(row.name.c_str(), row.text.c_str(), row.values) < 0)
      return SideEffectFailed(reason, "tbllotacao: " + std::string(reader.error.c_str()));
    rowId = reader.Read() ? reader.GetInt(0) : 0;
  }

  reader.InsertOrUpdateInit();
  reader.set("ambiente", move.zone);
  reader.set("mid", static_cast<long>(event.midia_id));
  reader.set("tipo", static_cast<int>(event.tipo));
  reader.set("inout", move.inout);
  reader.set_char_maxlength("localvantor", event.local, kLocationColumnChars);
  auto at = event.datahora;
  reader.set("datahora", at);
  LOGD("tipo %d", move.inout);
  reader.set(move.timeColumn, at);
  reader.set(move.locationColumn, event.local);
  reader.set(move.typeColumn, static_cast<int>(event.tipo));

  // Built and handed back instead of run when the caller sends it itself.
  if (statement != nullptr) reader.setModeQueryString(true, true);
  int failed = 0;
  if (rowId > 0) {
    // Only an event later than the direction's last one moves the row.
    failed = reader.Update("tbllotacao", "id=%d AND (%s < '%s' OR %s IS NULL)", rowId,
                           move.timeColumn, whenText.c_str(), move.timeColumn);
    *topic = "SYSEVENT";
  } else {
    failed = reader.Insert("tbllotacao") < 0 ? 1 : 0;
    *topic = "system";
  }
  if (statement != nullptr) {
    *statement = reader.getQueryString();
    reader.setModeQueryString(false, false);
  }
  if (failed != 0) {
    *topic = nullptr;
    return SideEffectFailed(reason, "tbllotacao: ERRO: " + std::string(reader.error.c_str()));
  }
  return 0;
}

void cVantorServer::AnnounceOccupancyChange(const char* topic) {
  if (topic == nullptr) return;
  ZAVT::cEvents* bus = eventRoad.events.load();
  if (bus == nullptr) {
    LOGD("cevents=nullptr");
    return;
  }
  bus->publish(topic, "SAVECAPACITY", nullptr, nullptr);
}
