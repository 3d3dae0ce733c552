// The side effects of a stored access event whose credential is known: the
// credential's presence status (handed on to the occupancy), and for a
// visitor the visit, the badge and, when the visitor leaves, the revocation
// of the visitor's credentials so that the synchronisation removes them from
// the hub. Both steps run on the storing road's connection. A step the
// database fails returns 40 with the reason, and the road stores no event:
// the event is done again on the next try, so every write here is safe to
// repeat.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "hub-sdk/kordex_event_types.h"
#include "platform/media_types.h"
#include "utils/cBD.h"
#include "utils/data_reader.h"
#include "utils/owner_types.h"
#include "utils/sinc_codes.h"
#include "utils/vantor_lookups.h"
#include "vantor-server/events/access_event_record.h"
#include "vantor-server/events/event_record.h"
#include "vantor-server/server/vantor_server.h"
#include "vantor-server/sync/sinc_queues.h"
#include "zavt/date_time.h"
#include "zavt/zavt_vantor.h"

namespace {

bool IsExit(int type) {
  return type == VANTOR_EVT_MIDIA_SAIU || type == VANTOR_EVT_MIDIA_SAIDA_URNA_COLETOR;
}

// A reader on the road's connection (one of its own when the road has none).
void ConnectReader(ZAVT::DataReader& reader, cBD* db, const std::string& connInfo) {
  if (db != nullptr) {
    reader.Connect(*db);
  } else {
    reader.Connect(u_string(connInfo));
  }
}

// tblvisitas.saida_local holds 100 characters: a longer location is cut, as
// it would otherwise fail the whole batch of the exit, revocation included.
constexpr int kVisitLocationChars = 100;

// Rows an exit may still revoke: a user or credential not on its way off
// the hub or off it already.
constexpr const char* kNotRevoked = "COALESCE(sinc, '') NOT IN " SINC_LEFT_THE_HUB_CODES;

// How many credentials a visitor holds ($2), and how many of them were
// issued after the exit ($1).
constexpr const char* kVisitorCredentials =
    "SELECT count(*), count(*) FILTER (WHERE data_criacao > $1) FROM tblmidias WHERE user_id=$2";
// The visit a credential was issued for.
constexpr const char* kCredentialVisit = "SELECT vid FROM tblmidias WHERE id=$1";

// The badge of a visitor's event, the first by id: by its numbers (Wiegand
// 34 and Wiegand 26 numbers match each other on their low 24 bits), or by
// the visit the line names. Each form is a prepared statement of its own.
cBD::PipelineCall BadgeCall(const tpEVTSalvarBd& e) {
  const uint32_t low = static_cast<uint32_t>(e.midia_ns32_0);
  const uint32_t low24 = low & 16777215u;
  cBD::PipelineCall call;
  std::string match;
  if (e.midia_tipo == TIPO_MIDIA_W34 || e.midia_tipo == TIPO_MIDIA_W26) {
    const bool w34 = e.midia_tipo == TIPO_MIDIA_W34;
    call.name = w34 ? "vantor_badge_w34" : "vantor_badge_w26";
    match = w34 ? "(ns32_0=$1 AND tipo_midia=$2) OR (ns32_0=$3 AND tipo_midia=$4)"
                : "((ns32_0 & 16777215)=$1 AND tipo_midia=$2) OR (ns32_0=$3 AND tipo_midia=$4)";
    call.values = {std::to_string(low), std::to_string(TIPO_MIDIA_W34), std::to_string(low24),
                   std::to_string(TIPO_MIDIA_W26)};
  } else {
    call.name = "vantor_badge";
    match = "(ns32_0=$1 AND ns32_1=$2 AND tipo_midia=$3)";
    call.values = {std::to_string(low), std::to_string(static_cast<uint32_t>(e.midia_ns32_1)),
                   std::to_string(e.midia_tipo)};
  }
  if (e.visita_id != 0) {
    call.name += "_or_visit";
    match += " OR visita_id=$" + std::to_string(call.values.size() + 1);
    call.values.push_back(std::to_string(e.visita_id));
  }
  call.text = "SELECT id, visita_id FROM tblcrachas WHERE " + match + " ORDER BY id LIMIT 1";
  return call;
}

}  // namespace

namespace {

// The presence columns of the credential's row, for an event at `when`.
void putPresenceColumns(ZAVT::DataReader& reader, const tpEVTSalvarBd& e,
                        const ZAVT::sDateTime& when) {
  reader.InsertOrUpdateInit();
  reader.set("status", e.tipo);
  reader.set("data_status", when);
  if (e.tipo == VANTOR_EVT_MIDIA_ENTROU) {
    reader.set("data_entrada", when);
    reader.set("entrada_status", e.tipo);
  } else if (IsExit(e.tipo)) {
    reader.set("data_saida", when);
    reader.set("saida_status", e.tipo);
  }
}

// Only an event later than the stored status moves it; an older one still
// reaches the occupancy, which keeps its own times.
int updatePresence(ZAVT::DataReader& reader, const tpEVTSalvarBd& e, const ZAVT::sDateTime& when) {
  return reader.Update("tblmidias", "id=%d AND (data_status < '%s' OR data_status IS NULL)",
                       e.id_midia_bd, when.GetDateTimeDBFormat().c_str());
}

// The event as the occupancy step takes it.
tpVantorEvento occupancyEventOf(const tpEVTSalvarBd& e, const ZAVT::sDateTime& when) {
  tpVantorEvento occupancy{};
  occupancy.datahora.year = static_cast<uint16_t>(when.year());
  occupancy.datahora.month = static_cast<uint8_t>(when.month());
  occupancy.datahora.day = static_cast<uint8_t>(when.day());
  occupancy.datahora.hour = static_cast<uint8_t>(when.hour());
  occupancy.datahora.minute = static_cast<uint8_t>(when.minute());
  occupancy.datahora.second = static_cast<uint8_t>(when.second());
  occupancy.tipo = static_cast<uint8_t>(e.tipo);
  occupancy.midia_id = static_cast<uint32_t>(e.id_midia_bd);
  occupancy.midia_tipo = static_cast<uint8_t>(e.midia_tipo);
  occupancy.midia_ns32_0 = static_cast<uint32_t>(e.midia_ns32_0);
  occupancy.midia_ns32_1 = static_cast<uint32_t>(e.midia_ns32_1);
  SetAccessEventLocation(occupancy, e.localvantor.c_str());
  return occupancy;
}

}  // namespace

int cVantorServer::VANTOR_EVENTO_UpdateMidiaStatus(cBD* db, tpEVTSalvarBd* event,
                                                   std::string* reason) {
  const tpEVTSalvarBd& e = *event;
  if (e.id_midia_bd == 0) return 0;
  ZAVT::sDateTime when;
  if (when.Set_FromString(e.datahora.c_str()) != 0) return 0;

  ZAVT::DataReader reader("VANTOR_EVENTO_UpdateMidiaStatus");
  ConnectReader(reader, db, config->ConnInfo());
  putPresenceColumns(reader, e, when);
  if (updatePresence(reader, e, when) != 0)
    return SideEffectFailed(reason, "tblmidias: " + std::string(reader.error.c_str()));
  tpVantorEvento occupancy = occupancyEventOf(e, when);
  return ProcessEventInformation(&occupancy, db, reason);
}

namespace {

// The visitor step of one event in two halves, so that what it reads can
// go to the database with the other side effects' reads in one round trip:
// its reads (the badge, and for an exit the visitor's credentials, each a
// prepared statement), then its writes from what they found (the visit,
// the badge, an exit's revocations), built for the caller to send in the
// event's transaction.
class VisitorStep {
 public:
  explicit VisitorStep(const tpEVTSalvarBd& e) : e_(e) {
    if (e.tipo_usuario != kVisitorUserType) return;
    switch (e.tipo) {
      case VANTOR_EVT_HISTORICO:
      case VANTOR_EVT_MIDIA_ENTROU:
      case VANTOR_EVT_MIDIA_SAIU:
      case VANTOR_EVT_MIDIA_SAIDA_URNA_COLETOR:
      case VANTOR_EVT_MIDIA_RETIRADA_DA_URNA:
      case VANTOR_EVT_VANTOR_NEGADO:
        break;
      default: return;
    }
    // Every write compares stored times with the event's: a time that
    // cannot be read could not be compared.
    if (when_.Set_FromString(e.datahora.c_str()) != 0) return;
    at_ = when_.GetDateTimeDBFormat();
    applies_ = true;
    leaves_ = IsExit(e.tipo) && e.id_user_bd != 0;
  }
  bool applies() const { return applies_; }

  std::vector<cBD::PipelineCall> reads() const {
    std::vector<cBD::PipelineCall> calls{BadgeCall(e_)};
    if (leaves_)
      calls.push_back({"vantor_visitor_credentials", kVisitorCredentials,
                       {at_, std::to_string(e_.id_user_bd)}});
    return calls;
  }
  // What a read that failed (its index in reads()) was reading.
  static const char* readTable(size_t read) {
    return read == 0 ? "tblcrachas: " : "tblmidias (contagem): ";
  }

  // The writes, from the results of reads() (`found` from `first` on), on
  // `db`. 0, or 40 with the database's reason.
  int writes(cBD& db, const std::string& connInfo, const std::vector<vantor::db::PgResult>& found,
             size_t first, cVantorServer::SideEffectWrites& out, std::string* reason) const {
    const tpEVTSalvarBd& e = e_;
    int& visit = out.visitId;
    int badgeId = 0;
    if (PQntuples(found[first].get()) > 0) {
      badgeId = db.GetInt(found[first].get(), 0, 0);
      visit = db.GetInt(found[first].get(), 0, 1);
    }
    if (e.visita_id != 0) visit = e.visita_id;
    if (visit <= 0) {
      if (e.id_midia_bd == 0) return 0;
      pg_result* vid = nullptr;
      const int rows = db.execPrepared("vantor_credential_visit", kCredentialVisit,
                                       {std::to_string(e.id_midia_bd)}, &vid);
      if (rows > 0) visit = db.GetInt(vid, 0, 0);
      cBD::resClear(&vid);
      if (rows < 0) return SideEffectFailed(reason, "tblmidias: " + std::string(db.GetError()));
      if (rows == 0) return 0;
    }
    int held = 0;
    int issuedLater = 0;
    if (leaves_) {
      if (PQntuples(found[first + 1].get()) < 1)
        return SideEffectFailed(reason, std::string(readTable(1)) + "sem resultado");
      held = db.GetInt(found[first + 1].get(), 0, 0);
      issuedLater = db.GetInt(found[first + 1].get(), 0, 1);
    }

    // Each a statement prepared once per connection (cBD::WriteCall).
    const uint32_t low = static_cast<uint32_t>(e.midia_ns32_0);
    const uint32_t high = static_cast<uint32_t>(e.midia_ns32_1);
    ZAVT::sDateTime when = when_;
    ZAVT::DataReader reader("ProcessInformationVisitor");
    ConnectReader(reader, &db, connInfo);
    reader.setModeQueryString(true, true);
    reader.InsertOrUpdateInit();
    reader.set("midia_ns32l", static_cast<long>(low));
    reader.set("midia_ns32h", static_cast<long>(high));
    reader.set("midia_tipo", e.midia_tipo);
    reader.set("data_status", when);
    reader.set("status", e.tipo);
    if (IsExit(e.tipo)) {
      reader.set("saida_status", e.tipo);
      reader.set("data_saida", when);
      reader.set_char_maxlength("saida_local", e.localvantor, kVisitLocationChars);
    }
    reader.Update("tblvisitas", "id=%d AND (data_status < '%s' OR data_status IS NULL)", visit,
                  at_.c_str());
    out.visitor.push_back(cBD::WriteCall(reader.getQueryString()));

    if (leaves_) {
      // A visitor with no credential issued after the exit leaves the hub
      // altogether; the removal of a user takes all its credentials with
      // it, so a returning visitor's new badge keeps the user on the hub.
      // Only the credentials issued up to the exit are revoked: an old exit
      // imported late revokes nothing issued after it.
      // What is revoked or removed already is left as it is, so the same
      // exit read again revokes nothing a second time (a removed credential
      // is not sent for removal again).
      const std::string issuedAfter = "data_criacao > '" + at_ + "'";
      if (held < 2 && issuedLater == 0) {
        out.visitor.push_back(cBD::WriteCall(
            "UPDATE tblusuarios SET sinc=" SINC_SQL(SINC_TO_REMOVE) " WHERE id=" +
            std::to_string(e.id_user_bd) + " AND tipo=" OWNER_SQL(OWNER_VISITOR) " AND " +
            std::string(kNotRevoked)));
      }
      out.visitor.push_back(cBD::WriteCall(
          "UPDATE tblmidias SET sinc=" SINC_SQL(SINC_TO_DELETE) " WHERE user_id=" +
          std::to_string(e.id_user_bd) + " AND NOT COALESCE(" + issuedAfter + ", false) AND " +
          std::string(kNotRevoked)));
    }

    if (badgeId > 0) {
      // The badge takes an event of the same second as its stored one too.
      reader.InsertOrUpdateInit();
      reader.set("status", e.tipo);
      reader.set("data_status", when);
      reader.Update("tblcrachas", "id=%d AND (data_status <= '%s' OR data_status IS NULL)",
                    badgeId, at_.c_str());
      out.visitor.push_back(cBD::WriteCall(reader.getQueryString()));
    }
    reader.setModeQueryString(false, false);
    return 0;
  }

 private:
  const tpEVTSalvarBd& e_;
  ZAVT::sDateTime when_;
  std::string at_;
  bool applies_ = false;
  bool leaves_ = false;
};

// The visitor step's reads run alone, then its writes built.
int visitorWritesAlone(const VisitorStep& visitor, cBD& db, const std::string& connInfo,
                       cVantorServer::SideEffectWrites& out, std::string* reason) {
  std::vector<vantor::db::PgResult> found;
  if (const int failed = db.execPipeline(visitor.reads(), &found); failed >= 0)
    return SideEffectFailed(reason, VisitorStep::readTable(static_cast<size_t>(failed)) +
                                        std::string(db.GetError()));
  return visitor.writes(db, connInfo, found, 0, out, reason);
}

}  // namespace

int cVantorServer::SideEffectWritesOf(cBD* db, const tpEVTSalvarBd& e, SideEffectWrites& out,
                                      std::string* reason) {
  out = SideEffectWrites{};
  ZAVT::sDateTime when;
  if (e.id_midia_bd == 0 || when.Set_FromString(e.datahora.c_str()) != 0) return 0;
  // The road's connection, else one of this step's own.
  std::optional<cBD> own;
  if (db == nullptr) db = &own.emplace(config->ConnInfo().c_str(), "VANTOR_EVENTO_UpdateMidiaStatus");
  ZAVT::DataReader reader("VANTOR_EVENTO_UpdateMidiaStatus");
  ConnectReader(reader, db, config->ConnInfo());
  putPresenceColumns(reader, e, when);
  reader.setModeQueryString(true, true);
  updatePresence(reader, e, when);
  out.presence = reader.getQueryString();
  reader.setModeQueryString(false, false);
  const tpVantorEvento occupancy = occupancyEventOf(e, when);
  // The occupancy row, the credential's copies and what a visitor's step
  // reads in one round trip; when that fails, each step reads alone (and
  // reports its own failure), and the event's row loads the copies.
  out.credential.id = static_cast<uint32_t>(e.id_midia_bd);
  const VisitorStep visitor(e);
  std::vector<cBD::PipelineCall> reads{OccupancyRowCall(occupancy),
                                       LoadCredentialCall(out.credential.id)};
  const size_t visitorReads = reads.size();
  if (visitor.applies())
    for (cBD::PipelineCall& read : visitor.reads()) reads.push_back(std::move(read));
  std::vector<vantor::db::PgResult> found;
  int rowId = 0;
  const int* knownRowId = nullptr;
  const bool readTogether = db->execPipeline(reads, &found) < 0;
  if (readTogether) {
    if (PQntuples(found[0].get()) > 0) rowId = db->GetInt(found[0].get(), 0, 0);
    knownRowId = &rowId;
    CredentialOfLoad(*db, found[1].get(), &out.credential);
    out.credentialLoaded = true;
  }
  int r = OccupancyWrites(occupancy, *db, knownRowId, out.occupancy, &out.topic, reason);
  if (r == 0 && visitor.applies())
    r = readTogether ? visitor.writes(*db, config->ConnInfo(), found, visitorReads, out, reason)
                     : visitorWritesAlone(visitor, *db, config->ConnInfo(), out, reason);
  if (r != 0) out = SideEffectWrites{};
  return r;
}

int cVantorServer::ProcessInformationVisitor(cBD* db, tpEVTSalvarBd* event, int* visitIdOut,
                                             std::string* reason) {
  if (visitIdOut != nullptr) *visitIdOut = 0;
  const VisitorStep visitor(*event);
  if (!visitor.applies()) return 0;
  std::optional<cBD> own;
  if (db == nullptr) db = &own.emplace(config->ConnInfo().c_str(), "ProcessInformationVisitor");
  SideEffectWrites out;
  if (const int r = visitorWritesAlone(visitor, *db, config->ConnInfo(), out, reason); r != 0)
    return r;
  if (visitIdOut != nullptr) *visitIdOut = out.visitId;
  // In one request: the database applies them whole or not at all.
  if (!out.visitor.empty() && db->execPipeline(out.visitor, nullptr) >= 0)
    return SideEffectFailed(reason, "visitante " + std::to_string(event->id_user_bd) + ": " +
                                        std::string(db->GetError()));
  return 0;
}
