// Occupancy: for every credential and zone, whether the credential is in or
// out, and when and where it last entered, left or did something else
// (tbllotacao, one row per credential and zone). Every change is announced
// on the event bus as "SAVECAPACITY" so capacity displays re-read the table.
//
// The table has no key on (mid, ambiente), and rows an earlier build
// duplicated stay as they are, so one row per credential and zone is kept by
// a lock of the database's: each write takes the advisory lock of its
// credential and zone inside its event's transaction, and holds it until
// that transaction ends. Every process and connection writing the table
// (the history import, the live events, another server on the same
// database) takes the same lock, and writes of other credentials never wait
// on it.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "utils/cBD.h"
#include "vantor-server/events/access_event_record.h"
#include "vantor-server/events/event_record.h"
#include "vantor-server/server/vantor_server.h"
#include "zavt/date_time.h"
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

// The row of a credential and zone, looked up for every occupancy change
// (the first of the duplicates an earlier build may have left).
constexpr const char* kOccupancyRow =
    "SELECT id FROM tbllotacao WHERE mid=$1 AND ambiente=$2 ORDER BY id LIMIT 1";

// The advisory lock of a credential and zone: two keys, "VO" with the zone
// in the low 16 bits (zones are below 65536), and the credential's id as a
// 32-bit pattern. Apart from the locks of the hub ids (sync/sinc_hub_ids.cpp).
constexpr int32_t kOccupancyLockSpace = 0x564F0000;  // "VO\0\0"
constexpr const char* kOccupancyLock = "SELECT pg_advisory_xact_lock($1, $2)";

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
  cBD db(config->ConnInfo().c_str(), "CheckLotacao");
  if (lender != nullptr) {
    db.BorrowConnection(*lender);
  } else if (db.Connect(0, 2) == nullptr) {
    return SideEffectFailed(reason, "tbllotacao: Erro: conexão com banco falhou: " +
                                        std::string(db.GetError()));
  }
  std::vector<cBD::PipelineCall> writes;
  const char* topic = nullptr;
  if (const int r = OccupancyWrites(*event, db, nullptr, writes, &topic, reason); r != 0) return r;
  // The lock and the writes in one transaction (the one the connection has
  // open, else their own): the lock is let go once they are in.
  if (db.execPipeline(writes, nullptr) >= 0)
    return SideEffectFailed(reason, "tbllotacao: ERRO: " + std::string(db.GetError()));
  AnnounceOccupancyChange(topic);
  return 0;
}

cBD::PipelineCall cVantorServer::OccupancyRowCall(const tpVantorEvento& event) {
  return {"vantor_occupancy_row",
          kOccupancyRow,
          {std::to_string(event.midia_id), std::to_string(MovementOf(event.tipo).zone)}};
}

int cVantorServer::OccupancyWrites(const tpVantorEvento& event, cBD& db, const int* knownRowId,
                                   std::vector<cBD::PipelineCall>& writes, const char** topic,
                                   std::string* reason) {
  const Movement move = MovementOf(event.tipo);
  *topic = nullptr;
  writes.clear();
  // Failures go back to the caller with their reason, which the caller
  // reports once per outage.
  int rowId = knownRowId != nullptr ? *knownRowId : 0;
  if (knownRowId == nullptr) {
    const cBD::PipelineCall row = OccupancyRowCall(event);
    pg_result* found = nullptr;
    const int rows = db.execPrepared(row.name.c_str(), row.text.c_str(), row.values, &found);
    if (rows < 0) return SideEffectFailed(reason, "tbllotacao: " + std::string(db.GetError()));
    rowId = rows > 0 ? db.GetInt(found, 0, 0) : 0;
    cBD::resClear(&found);
  }

  ZAVT::sDateTime when;
  when.Set(event.datahora.year, event.datahora.month, event.datahora.day, event.datahora.hour,
           event.datahora.minute, event.datahora.second);
  const u_string whenText = when.GetDateTimeDBFormat();
  const std::string mid = std::to_string(event.midia_id);
  const std::string zone = std::to_string(move.zone);

  // The statements are built on a builder of their own: the caller's
  // database object may hold a column set of its own.
  cBD builder(config->ConnInfo().c_str(), "CheckLotacao");
  builder.Query_Mount_Init();
  builder.Query_PutValue("ambiente", move.zone);
  builder.Query_PutValue64("mid", event.midia_id);
  builder.Query_PutValue("tipo", static_cast<int>(event.tipo));
  builder.Query_PutValue("inout", move.inout);
  builder.Query_PutValue_MaxLength("localvantor", event.local, kLocationColumnChars);
  RTCTime at = event.datahora;
  builder.Query_PutValue("datahora", &at);
  LOGD("tipo %d", move.inout);
  builder.Query_PutValue(move.timeColumn, &at);
  builder.Query_PutValue(move.locationColumn, event.local);
  builder.Query_PutValue(move.typeColumn, static_cast<int>(event.tipo));

  // Only an event later than the direction's last one moves the row.
  const std::string later = std::string(" AND (") + move.timeColumn + " < '" + whenText.c_str() +
                            "' OR " + move.timeColumn + " IS NULL)";
  std::string update;
  builder.Query_Mount_UPDATE("tbllotacao", &update);
  writes.push_back({"vantor_occupancy_lock",
                    kOccupancyLock,
                    {std::to_string(kOccupancyLockSpace | move.zone),
                     std::to_string(static_cast<int32_t>(event.midia_id))}});
  if (rowId > 0) {
    writes.push_back(cBD::WriteCall(update + "WHERE id=" + std::to_string(rowId) + later));
    *topic = "SYSEVENT";
    return 0;
  }
  // No row when it was looked up, outside the lock: under it, the row is
  // inserted unless another writer's came in meanwhile, which then takes
  // the event as a row that was there would.
  std::string insert;
  builder.SetInsertFromSelect(true);
  builder.Query_Mount_INSERT("tbllotacao", &insert);
  builder.SetInsertFromSelect(false);
  const std::string pair = "mid=" + mid + " AND ambiente=" + zone;
  writes.push_back(
      cBD::WriteCall(insert + " WHERE NOT EXISTS (SELECT id FROM tbllotacao WHERE " + pair + ")"));
  writes.push_back(cBD::WriteCall(update + "WHERE id=(SELECT min(id) FROM tbllotacao WHERE " +
                                  pair + ")" + later));
  *topic = "system";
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
