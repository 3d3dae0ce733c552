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
  const Movement move = MovementOf(event->tipo);
  if (event->midia_id == 0) return 0;
  LOGD("EVENTO: %d MID: %d %s", event->tipo, static_cast<int>(event->midia_id), event->local);

  // Failures go back to the caller with their reason, which the caller
  // reports once per outage.
  ZAVT::DataReader reader("CheckLotacao");
  const int connected = lender != nullptr ? reader.Connect(*lender)
                                          : reader.Connect(u_string(config->ConnInfo()));
  if (connected != 0)
    return SideEffectFailed(reason, "tbllotacao: Erro: conexão com banco falhou: " +
                                        std::string(reader.error.c_str()));

  ZAVT::sDateTime when;
  when.Set(event->datahora.year, event->datahora.month, event->datahora.day,
           event->datahora.hour, event->datahora.minute, event->datahora.second);
  const u_string whenText = when.GetDateTimeDBFormat();

  const char* topic = nullptr;
  {
    // The lookup and the write are two statements, and the history worker
    // and the hub's event thread both come here: without the lock two
    // events of one credential and zone could both find no row and insert
    // two.
    std::lock_guard occupancy(occupancyLock);
    if (reader.execPrepared("vantor_occupancy_row", kOccupancyRow,
                            {std::to_string(event->midia_id), std::to_string(move.zone)}) < 0)
      return SideEffectFailed(reason, "tbllotacao: " + std::string(reader.error.c_str()));
    const int rowId = reader.Read() ? reader.GetInt(0) : 0;

    reader.InsertOrUpdateInit();
    reader.set("ambiente", move.zone);
    reader.set("mid", static_cast<long>(event->midia_id));
    reader.set("tipo", static_cast<int>(event->tipo));
    reader.set("inout", move.inout);
    reader.set_char_maxlength("localvantor", event->local, kLocationColumnChars);
    reader.set("datahora", event->datahora);
    if (move.inout == 0) {
      LOGD("tipo: %d", move.inout);
    } else {
      LOGD("tipo %d", move.inout);
    }
    reader.set(move.timeColumn, event->datahora);
    reader.set(move.locationColumn, event->local);
    reader.set(move.typeColumn, static_cast<int>(event->tipo));

    if (rowId > 0) {
      // Only an event later than the direction's last one moves the row.
      if (reader.Update("tbllotacao", "id=%d AND (%s < '%s' OR %s IS NULL)", rowId,
                        move.timeColumn, whenText.c_str(), move.timeColumn) != 0)
        return SideEffectFailed(reason, "tbllotacao: ERRO: " + std::string(reader.error.c_str()));
      topic = "SYSEVENT";
    } else {
      if (reader.Insert("tbllotacao") < 0)
        return SideEffectFailed(reason, "tbllotacao: ERRO: " + std::string(reader.error.c_str()));
      topic = "system";
    }
  }
  ZAVT::cEvents* bus = events.load();
  if (bus == nullptr) {
    LOGD("cevents=nullptr");
    return 0;
  }
  bus->publish(topic, "SAVECAPACITY", nullptr, nullptr);
  return 0;
}
