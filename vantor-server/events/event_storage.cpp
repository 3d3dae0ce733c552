// Storage of one parsed access event: an event row in tblvantors with its
// metadata row in tblvantorsm (which keeps the CSV line or the JSON object
// the event came from), written once per event. The CSV road's save is here;
// the JSON road (event_json.cpp) shares the pieces of event_storage.h.
//
// Every statement of a save runs on the caller's connection: the import pass
// lends its database object to the save, its reader, its lookups and its
// side effects, so a pass of many events uses one connection. A borrower
// never reconnects, so once that connection breaks every later save of the
// pass fails with 40 and the pass keeps its file for the next one.
//
// An event already stored is recognised by what the hub's line itself
// carries, as the row keeps it (controller id, type, date-time, module,
// controller name, the credential's type and numbers); the database ids that
// lookups give are left out, as a hub number reused or a card re-issued
// between two reads of one file would make the same event look new. A stored
// event only has its metadata completed, and its side effects do not run
// again. The look-ups of its owner and credential by the hub's numbers go
// with the duplicate check in one round trip, and are used for a new event
// only; the card's look-up runs only for a new event that needs it. The
// look-ups are prepared statements of the connection, each an index look-up
// once the index check's set is built. What a new event's side effects read
// (the occupancy row, a visitor's badge, visit and credentials) is read
// first; then its side effects and rows are written together, in one
// transaction (storeNew); the import sends a new event's writes without
// waiting and reads their outcome with its next line's first look-ups
// (event_write_ahead.h).
//
// A statement refused for the event's own values (SQLSTATE class 22) refuses
// that event with 7: it would fail on every later pass, so it must not keep
// its file waiting for ever.
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "hub-sdk/kordex_event_types.h"
#include "platform/media_types.h"
#include "utils/cBD.h"
#include "utils/data_reader.h"
#include "utils/sql_state.h"
#include "utils/vantor_lookups.h"
#include "vantor-server/events/event_record.h"
#include "vantor-server/events/event_storage.h"
#include "vantor-server/server/vantor_server.h"
#include "zavt/log.h"
#include "zavt/stop_watch.h"
#include "zavt/time_measure.h"
#include "zavt/u_string.h"
#include "zavt/zavt_vantor.h"

namespace {

constexpr const char* kFunc = "VANTOR_EVENTO_Save2";
// The stored row of an event, by what the hub's line itself carries.
constexpr const char* kStoredEvent =
    "SELECT id FROM tblvantors WHERE id_controlador=$1 AND tipo=$2 AND datahora=$3 AND "
    "modulo=$4 AND nomecontrolador=$5 AND midia_tipo=$6 AND midia_ns32_0=$7 AND midia_ns32_1=$8 "
    "ORDER BY id LIMIT 1";
// The same for a controller name with single quotes, which the JSON road
// keeps and the CSV road stores as blanks: either form ($5, $9) is the event.
constexpr const char* kStoredEventQuoted =
    "SELECT id FROM tblvantors WHERE id_controlador=$1 AND tipo=$2 AND datahora=$3 AND "
    "modulo=$4 AND nomecontrolador IN ($5, $9) AND midia_tipo=$6 AND midia_ns32_0=$7 AND "
    "midia_ns32_1=$8 ORDER BY id LIMIT 1";
// The metadata row of a stored event, with the flag of the road that asks
// (has_csv, has_json).
constexpr const char* kCsvMetadata =
    "SELECT amid, has_csv, mpid, mveicid FROM tblvantorsm WHERE aid=$1 ORDER BY amid LIMIT 1";
constexpr const char* kJsonMetadata =
    "SELECT amid, has_json, mpid, mveicid FROM tblvantorsm WHERE aid=$1 ORDER BY amid LIMIT 1";
// What the controller-name and module columns hold of a longer text.
constexpr size_t kStoredControllerNameChars = 255;
constexpr size_t kStoredModuleChars = 50;
// The CSV road cuts the module one character shorter before it compares and
// stores it.
constexpr size_t kCsvModuleChars = 49;

// A text as the statement builder writes it into a row: cut to its column,
// single quotes as blanks. The duplicate check compares this form, so an
// event finds its row whichever road stored it.
u_string storedText(u_string text, size_t maxChars) {
  text.truncateChars(maxChars);
  text.replace("'", " ");
  return text;
}

// The integer that follows "key=" in the description (the key standing at
// the start or after a character that cannot be part of a name); 0 when
// the key is absent.
int64_t integerAfterKey(std::string_view text, std::string_view key) {
  for (size_t at = text.find(key); at != std::string_view::npos; at = text.find(key, at + 1)) {
    const size_t value = at + key.size();
    const bool startsName =
        at == 0 || !(std::isalnum(static_cast<unsigned char>(text[at - 1])) || text[at - 1] == '_');
    if (startsName && value < text.size() && text[value] == '=')
      return std::strtoll(std::string(text.substr(value + 1)).c_str(), nullptr, 10);
  }
  return 0;
}

int64_t bigintCell(ZAVT::DataReader& reader, int column) {
  return std::strtoll(reader.GetString(column).c_str(), nullptr, 10);
}

// A text cut to its column as the builder cuts it (with its warning), as an
// escaped literal: single quotes kept. A text holds nothing after a zero
// byte, as the builder's. 0, or 1 with the error text of `db`.
int putKeptText(cBD& db, const char* column, const u_string& text, size_t maxChars) {
  u_string kept(text.c_str());
  if (kept.charCount() > maxChars) {
    kept.truncateChars(maxChars);
    vantor::log::write(vantor::log::Level::warning, __func__, __LINE__, "TRUNCATE: %s maxlen: %d",
                       column, static_cast<int>(maxChars));
  }
  std::string literal;
  if (db.SqlLiteral(kept, literal) != 0) return 1;
  return db.Query_PutValueRAW(column, literal.c_str());
}

// The event row's columns on the statement builder of `db`, in the order of
// the table, up to id_user_tblvantors. With `keepQuotes` (the JSON road) the
// controller's and the person's names keep their single quotes; the
// builder's other puts blank them. 0, or 1 with the error text of `db`.
int putEventColumns(cBD& db, const tpEVTSalvarBd& e, int controllerId, int visitId,
                    bool keepQuotes) {
  const auto name = [&](const char* column, const u_string& text, size_t maxChars) {
    return keepQuotes ? putKeptText(db, column, text, maxChars)
                      : db.Query_PutValue_MaxLength(column, text.c_str(),
                                                    static_cast<int>(maxChars));
  };
  db.Query_Mount_Init();
  db.Query_PutValue("id_controlador", controllerId);
  db.Query_PutValue("md5mod", e.md5mod.c_str());
  db.Query_PutValue("tipo", e.tipo);
  db.Query_PutValue("visita_id", visitId);
  db.Query_PutValue("datahora", e.datahora.c_str());
  if (name("nomecontrolador", e.nomecontrolador, kStoredControllerNameChars) != 0) return 1;
  db.Query_PutValue_MaxLength("modulo", e.modulo.c_str(), static_cast<int>(kStoredModuleChars));
  db.Query_PutValue_MaxLength("localvantor", e.localvantor.c_str(), 100);
  db.Query_PutValue("midia_tipo_desc", u_string(e.midia_tipo_desc).truncateChars(30).c_str());
  db.Query_PutValue("id_foto_rosto", e.id_foto_rosto);
  db.Query_PutValue("id_foto_doc", e.id_foto_doc);
  if (name("nome", e.nome, 20) != 0 || name("sobrenome", e.sobrenome, 50) != 0) return 1;
  db.Query_PutValue_MaxLength("veic_marca", e.veic_marca.c_str(), 10);
  db.Query_PutValue_MaxLength("veic_modelo", e.veic_modelo.c_str(), 10);
  db.Query_PutValue_MaxLength("veic_cor", e.veic_cor.c_str(), 10);
  db.Query_PutValue_MaxLength("veic_placa", e.veic_placa.c_str(), 10);
  db.Query_PutValue_MaxLength("cargo", e.cargo.c_str(), 20);
  db.Query_PutValue_MaxLength("localidade", e.localidade.c_str(), 20);
  db.Query_PutValue_MaxLength("depto", e.depto.c_str(), 20);
  db.Query_PutValue_MaxLength("divisao", e.divisao.c_str(), 20);
  db.Query_PutValue("doc", e.doc.c_str());
  db.Query_PutValue("telefone", e.telefone.c_str());
  db.Query_PutValue("id_user_bd", e.id_user_bd);
  db.Query_PutValue("midia_ns32_0", e.midia_ns32_0);
  db.Query_PutValue("midia_ns32_1", e.midia_ns32_1);
  db.Query_PutValue("midia_tipo", e.midia_tipo);
  db.Query_PutValue("id_user_tblvantors", 0);
  return 0;
}

// The credential's copies (empty when it did not load) and its id.
void putCredentialColumns(cBD& db, const tpMIDIA_FULL& m, int credentialId) {
  db.Query_PutValue_MaxLength("m_veic_marca", m.veic_marca.c_str(), 10);
  db.Query_PutValue_MaxLength("m_veic_modelo", m.veic_modelo.c_str(), 10);
  db.Query_PutValue_MaxLength("m_veic_placa", m.veic_placa.c_str(), 10);
  db.Query_PutValue_MaxLength("m_veic_cor", m.veic_cor.c_str(), 10);
  db.Query_PutValue_MaxLength("m_descricao", m.descricao.c_str(), 40);
  db.Query_PutValue("m_tipo_desc", u_string(m.tipo_desc).truncateChars(30).c_str());
  db.Query_PutValue_MaxLength("m_grupos", m.grupos.c_str(), 255);
  db.Query_PutValue_MaxLength("m_digitado", m.digitado.c_str(), 100);
  db.Query_PutValue_MaxLength("m_descricao_pc", m.descricao_pc.c_str(), 100);
  db.Query_PutValue_MaxLength("m_animal", m.animal.c_str(), 20);
  db.Query_PutValue_MaxLength("m_nome", m.nome.c_str(), 100);
  db.Query_PutValue("m_tipocadastro", m.tipocadastro);
  db.Query_PutValue_MaxLength("m_email", m.email.c_str(), 100);
  db.Query_PutValue_MaxLength("m_telefone", m.telefone.c_str(), 20);
  db.Query_PutValue_MaxLength("m_obs", m.obs.c_str(), 100);
  db.Query_PutValue("m_foto_id", m.foto_id);
  db.Query_PutValue("m_foto2_id", m.foto2_id);
  db.Query_PutValue("id_midia_bd", credentialId);
}

// The presence, occupancy and visitor writes of SideEffectWritesOf as
// pipeline calls, with what each changes ("tblmidias: ") for a failure's
// note.
void sideEffectCalls(const tpEVTSalvarBd& e, const cVantorServer::SideEffectWrites& sideEffects,
                     std::vector<cBD::PipelineCall>& calls, std::vector<std::string>& tables) {
  if (!sideEffects.presence.empty()) {
    calls.push_back(cBD::WriteCall(sideEffects.presence));
    tables.push_back("tblmidias: ");
  }
  for (const cBD::PipelineCall& write : sideEffects.occupancy) {
    calls.push_back(write);
    tables.push_back("tbllotacao: ");
  }
  for (const cBD::PipelineCall& write : sideEffects.visitor) {
    calls.push_back(write);
    tables.push_back("visitante " + std::to_string(e.id_user_bd) + ": ");
  }
}

}  // namespace

PersonAndVehicle PersonAndVehicleFromDescription(const u_string& description) {
  return {integerAfterKey(description, "mpid"), integerAfterKey(description, "mveicid")};
}

void NormaliseEventText(u_string& text, size_t maxChars) {
  text.trim();
  text.truncateChars(maxChars);
  text.replace("'", " ");
}

void NormaliseEventTexts(tpEVTSalvarBd& e) {
  NormaliseEventText(e.sobrenome, 50);
  NormaliseEventText(e.cargo, 20);
  NormaliseEventText(e.depto, 20);
  NormaliseEventText(e.divisao, 20);
  NormaliseEventText(e.localidade, 20);
  NormaliseEventText(e.veic_marca, 10);
  NormaliseEventText(e.veic_cor, 10);
  NormaliseEventText(e.veic_placa, 10);
  NormaliseEventText(e.veic_modelo, 10);
  NormaliseEventText(e.doc, 14);
  NormaliseEventText(e.telefone, 16);
  NormaliseEventText(e.modulo, kCsvModuleChars);
  // Kept whole (the person block is in it); the column cuts it at 255.
  e.nomecontrolador.replace("'", " ");
}

void EventFailureNote(u_string* reason, vantor::log::Level level, int clientId, const char* func,
                      int line, const std::string& text) {
  if (reason != nullptr) {
    *reason = text;
    level = vantor::log::Level::debug;
  }
  vantor::log::write(level, func, line, "clienteid: %d %s", clientId, text.c_str());
}

int RefusedOrFailedEvent(int clientId, u_string* reason, const std::string& eventText,
                         const char* error, const std::string& sqlState) {
  if (vantor::db::IsDataException(sqlState)) {
    EventFailureNote(reason, vantor::log::Level::error, clientId, "refuseOrFail", __LINE__,
                     "EVENTO RECUSADO PELO BANCO DE DADOS (" + sqlState +
                         "): " + vantor::log::Excerpt(error) +
                         " EVENTO: " + vantor::log::Excerpt(eventText));
    return kEventRefused;
  }
  EventFailureNote(reason, vantor::log::Level::error, clientId, "refuseOrFail", __LINE__,
                   std::string("ERRO: ") + (sqlState.empty() ? "" : "(" + sqlState + ") ") +
                       vantor::log::Excerpt(error));
  return kEventDatabaseFailure;
}

int SideEffectNotWritten(int clientId, u_string* reason, const tpEVTSalvarBd& e,
                         const std::string& why) {
  EventFailureNote(reason, vantor::log::Level::error, clientId, "sideEffectFailed", __LINE__,
                   "evento de " + std::string(e.datahora) + ", cartão " +
                       std::to_string(static_cast<uint32_t>(e.midia_ns32_1)) + "/" +
                       std::to_string(static_cast<uint32_t>(e.midia_ns32_0)) + " (tipo " +
                       std::to_string(e.midia_tipo) + ") não gravado: " +
                       vantor::log::Excerpt(why));
  return kEventDatabaseFailure;
}

EventStore::EventStore(cVantorServer& server, cBD* caller, EventMetadata metadata,
                       u_string* reason, EventWriteAhead* ahead)
    : server_(server),
      db_(server.config->ConnInfo().c_str(), kFunc),
      reader_(kFunc),
      metadata_(std::move(metadata)),
      reason_(reason),
      ahead_(ahead) {
  if (caller != nullptr) db_.BorrowConnection(*caller);
  reader_.Connect(db_);
}

int EventStore::refuseOrFail(const char* error, const std::string& sqlState) {
  return RefusedOrFailedEvent(server_.clientId, reason_, metadata_.text, error, sqlState);
}

int EventStore::sideEffectFailed(const tpEVTSalvarBd& e, const std::string& why) {
  return SideEffectNotWritten(server_.clientId, reason_, e, why);
}

int EventStore::execLookups(const std::vector<cBD::PipelineCall>& calls,
                            std::vector<vantor::db::PgResult>* results) {
  if (ahead_ == nullptr || !ahead_->held) return db_.execPipeline(calls, results);
  HeldEventWrites held = std::move(*ahead_->held);
  ahead_->held.reset();
  const int failed = db_.execPipeline(calls, results, &held.sent);
  server_.SettleHeldEventWrites(held, *ahead_);
  return failed;
}

cBD::PipelineCall EventStore::storedCall(const tpEVTSalvarBd& e, int controllerId) const {
  cBD::PipelineCall call{
      "vantor_stored_event",
      kStoredEvent,
      {std::to_string(controllerId), std::to_string(e.tipo), e.datahora,
       storedText(e.modulo, kStoredModuleChars),
       storedText(e.nomecontrolador, kStoredControllerNameChars), std::to_string(e.midia_tipo),
       std::to_string(e.midia_ns32_0), std::to_string(e.midia_ns32_1)}};
  if (keepsQuotes() && e.nomecontrolador.find('\'') != std::string::npos) {
    call.name = "vantor_stored_event_quoted";
    call.text = kStoredEventQuoted;
    u_string kept(e.nomecontrolador.c_str());
    call.values.push_back(call.values[4]);
    call.values[4] = kept.truncateChars(kStoredControllerNameChars);
  }
  return call;
}

int EventStore::findStored(const tpEVTSalvarBd& e, int controllerId, int* id) {
  *id = 0;
  const cBD::PipelineCall call = storedCall(e, controllerId);
  if (ahead_ != nullptr && ahead_->held) {
    std::vector<vantor::db::PgResult> results;
    if (execLookups({call}, &results) >= 0)
      return refuseOrFail(db_.GetError(), db_.LastSqlState());
    if (PQntuples(results[0].get()) > 0) *id = db_.GetInt(results[0].get(), 0, 0);
    return 0;
  }
  pg_result* r = nullptr;
  const int rows = db_.execPrepared(call.name.c_str(), call.text.c_str(), call.values, &r);
  if (rows < 0) return refuseOrFail(db_.GetError(), db_.LastSqlState());
  if (rows > 0) *id = db_.GetInt(r, 0, 0);
  cBD::resClear(&r);
  return 0;
}

int EventStore::findStoredWithHubNumbers(tpEVTSalvarBd& e, int controllerId, int* id,
                                         bool* resolved) {
  *id = 0;
  *resolved = false;
  const bool user = e.id_user_bd == 0 && e.id_user_controladora != 0;
  const bool medium = e.id_midia_bd == 0 && e.id_midia_controladora != 0;
  if (!user && !medium) return findStored(e, controllerId, id);
  std::vector<cBD::PipelineCall> calls{storedCall(e, controllerId)};
  if (user) calls.push_back(UserByHubNumberCall(static_cast<uint32_t>(e.id_user_controladora)));
  if (medium)
    calls.push_back(MediumByHubNumberCall(static_cast<uint32_t>(e.id_midia_controladora)));
  std::vector<vantor::db::PgResult> results;
  // When one of them fails, the checks run again one at a time, each
  // reporting its own failure as it does.
  if (execLookups(calls, &results) >= 0) return findStored(e, controllerId, id);
  if (PQntuples(results[0].get()) > 0) *id = db_.GetInt(results[0].get(), 0, 0);
  if (*id > 0) return 0;
  // The id a look-up found; 0 when none.
  const auto idOf = [this](const vantor::db::PgResult& result) {
    unsigned int found = 0;
    return IdOfLookup(db_, result.get(), &found) == 0 ? static_cast<int32_t>(found) : 0;
  };
  size_t next = 1;
  if (user) e.id_user_bd = idOf(results[next++]);
  if (medium) e.id_midia_bd = idOf(results[next]);
  *resolved = true;
  return 0;
}

bool EventStore::keepsQuotes() const { return std::string_view(metadata_.hasColumn) == "has_json"; }

int EventStore::completeMetadata(int eventId) {
  const bool csvRoad = !keepsQuotes();
  if (reader_.execPrepared(csvRoad ? "vantor_csv_metadata" : "vantor_json_metadata",
                           csvRoad ? kCsvMetadata : kJsonMetadata, {std::to_string(eventId)}) < 0)
    return refuseOrFail(reader_.error.c_str(), reader_.LastSqlState());
  if (!reader_.Read()) {
    if (const int r = putMetadata(metadata_.ids); r != 0) return r;
    reader_.set("aid", eventId);
    if (reader_.Insert("tblvantorsm", "tblvantorsm_amid_seq") < 0)
      return refuseOrFail(reader_.error.c_str(), reader_.LastSqlState());
    return 0;
  }
  if (reader_.GetInt(1) != 0) return 0;  // this road's text is there already
  const int amid = reader_.GetInt(0);
  PersonAndVehicle kept{bigintCell(reader_, 2), bigintCell(reader_, 3)};
  if (kept.mpid == 0) kept.mpid = metadata_.ids.mpid;
  if (kept.mveicid == 0) kept.mveicid = metadata_.ids.mveicid;
  if (const int r = putMetadata(kept); r != 0) return r;
  if (reader_.Update("tblvantorsm", "amid=%d", amid) != 0)
    return refuseOrFail(reader_.error.c_str(), reader_.LastSqlState());
  return 0;
}

int EventStore::prepareInsert(tpEVTSalvarBd& e, int controllerId, int visitId,
                              const tpMIDIA_FULL* loaded, u_string& eventInsert) {
  if (putEventColumns(db_, e, controllerId, visitId, keepsQuotes()) != 0)
    return refuseOrFail(db_.GetError(), "");
  // A facial event names its credential by its low word when no credential
  // was found; the row keeps that id, with nothing loaded for it.
  const int loadedId = e.id_midia_bd;
  if (e.id_midia_bd == 0 && e.midia_tipo == TIPO_MIDIA_FACIAL && e.midia_ns32_0 != 0)
    e.id_midia_bd = e.midia_ns32_0;
  tpMIDIA_FULL credential;
  credential.id = static_cast<uint32_t>(loadedId);
  if (loaded != nullptr) {
    credential = *loaded;
  } else {
    LOGD("CARREGANDO MIDIA: %d", loadedId);
    ZAVT::StopWatch watch;
    watch.Start();
    if (loadedId != 0) VANTOR_MIDIA_Load(*server_.config, &credential, nullptr, 0, &db_, 0, 1);
    LOGD("CARREGANDO MIDIA: %d demorou: %d ms", loadedId,
         static_cast<int>(watch.getMilliseconds()));
  }
  putCredentialColumns(db_, credential, e.id_midia_bd);
  db_.Query_Mount_INSERT("tblvantors", eventInsert);

  if (const int r = putMetadata(metadata_.ids); r != 0) return r;
  reader_.setRaw("aid", "primeiroinsert.id");
  return 0;
}

int EventStore::insertNew(tpEVTSalvarBd& e, int controllerId, int visitId,
                          const tpMIDIA_FULL* loaded) {
  u_string eventInsert;
  if (const int r = prepareInsert(e, controllerId, visitId, loaded, eventInsert); r != 0)
    return r;
  if (reader_.Insert_UseId_From_Other_Insert("tblvantorsm", "tblvantorsm_amid_seq", eventInsert,
                                             "") < 0)
    return refuseOrFail(reader_.error.c_str(), reader_.LastSqlState());
  return 0;
}

int EventStore::withSideEffects(
    tpEVTSalvarBd& e, const std::function<int(int visitId, const tpMIDIA_FULL* loaded)>& rows) {
  // The occupancy's lock of its credential and zone is taken with its
  // write and kept until the transaction ends.
  if (db_.exec2("BEGIN") < 0) return refuseOrFail(db_.GetError(), db_.LastSqlState());
  // What failed is noted before the transaction is rolled back.
  const auto rolledBack = [this](int result) {
    // A rollback fails only with its session, and the transaction ends with
    // that too; what is returned is the failure that led here.
    (void)db_.exec2("ROLLBACK");
    return result;
  };
  cVantorServer::SideEffectWrites writes;
  std::string why;
  if (server_.SideEffectWritesOf(&db_, e, writes, &why) != 0)
    return rolledBack(sideEffectFailed(e, why));
  std::vector<cBD::PipelineCall> calls;
  std::vector<std::string> tables;
  sideEffectCalls(e, writes, calls, tables);
  if (!calls.empty()) {
    if (const int failed = db_.execPipeline(calls, nullptr); failed >= 0)
      return rolledBack(sideEffectFailed(
          e, tables[static_cast<size_t>(failed)] + std::string(db_.GetError())));
  }
  if (const int r =
          rows(writes.visitId, writes.credentialLoaded ? &writes.credential : nullptr);
      r != 0)
    return rolledBack(r);
  if (db_.exec2("COMMIT") < 0) return refuseOrFail(db_.GetError(), db_.LastSqlState());
  server_.AnnounceOccupancyChange(writes.topic);
  return 0;
}

int EventStore::storeNew(tpEVTSalvarBd& e, int controllerId,
                         cVantorServer::SideEffectWrites& sideEffects, bool* held) {
  *held = false;
  u_string eventInsert;
  const tpMIDIA_FULL* loaded = sideEffects.credentialLoaded ? &sideEffects.credential : nullptr;
  if (const int r = prepareInsert(e, controllerId, sideEffects.visitId, loaded, eventInsert);
      r != 0)
    return r;
  std::string insert;
  std::string newId;
  reader_.Mount_Insert_UseId_From_Other_Insert("tblvantorsm", "tblvantorsm_amid_seq",
                                               eventInsert, "", insert, newId);
  if (insert.empty()) return refuseOrFail(reader_.error.c_str(), "");

  // The side effects first, in the order the steps run them, then the
  // event's rows: one round trip and one transaction, so that an event the
  // database refuses leaves no side effect behind, and each statement's
  // shape is planned once per connection.
  std::vector<cBD::PipelineCall> calls;
  std::vector<std::string> tables;
  sideEffectCalls(e, sideEffects, calls, tables);
  calls.push_back(cBD::WriteCall(insert));
  calls.push_back(cBD::WriteCall(newId));
  int failed = -1;
  if (ahead_ != nullptr) {
    // Sent now, read with the next line's look-ups; a save always finds the
    // write-ahead empty (its first look-ups took what was held).
    HeldEventWrites h;
    failed = db_.sendPipeline(std::move(calls), &h.sent);
    if (failed < 0) {
      h.sideEffectTables = std::move(tables);
      h.event = e;
      h.metadataText = metadata_.text;
      h.topic = sideEffects.topic;
      ahead_->held = std::move(h);
      *held = true;
      return 0;
    }
  } else {
    failed = db_.execPipeline(calls, nullptr);
  }
  if (failed < 0) return 0;
  if (static_cast<size_t>(failed) < tables.size())
    return sideEffectFailed(e, tables[static_cast<size_t>(failed)] + std::string(db_.GetError()));
  return refuseOrFail(db_.GetError(), db_.LastSqlState());
}

int EventStore::putMetadata(const PersonAndVehicle& ids) {
  // The line or object the event came from is kept as it came, quotes
  // included: an escaped literal, not the builder's text form.
  std::string text;
  if (db_.SqlLiteral(metadata_.text, text) != 0) return refuseOrFail(db_.GetError(), "");
  reader_.InsertOrUpdateInit();
  reader_.set_uint64_t("data_version", static_cast<unsigned long>(server_.eventRoad.dataVersion));
  reader_.set("mpid", static_cast<long>(ids.mpid));
  reader_.set("mveicid", static_cast<long>(ids.mveicid));
  reader_.set(metadata_.hasColumn, 1);
  reader_.setRaw(metadata_.textColumn, u_string(text));
  return 0;
}

int cVantorServer::ResolveHubNumbers(cBD& db, tpEVTSalvarBd& e, u_string* reason) {
  if (e.id_user_bd == 0 && e.id_user_controladora != 0) {
    const int64_t start = u_TimeMeasureStart();
    unsigned int id = 0;
    std::string why;
    const int r =
        VANTOR_USER_GetId(*config, static_cast<uint32_t>(e.id_user_controladora), &id, &db, &why);
    LOGD("VANTOR_USER_GetId: %d ms", u_TimeMeasureStop(start));
    if (r == kLookupDatabaseFailure) {
      EventFailureNote(reason, vantor::log::Level::error, clientId, "VANTOR_EVENTO_Save_01",
                       __LINE__, "ERRO CONSULTANDO BANCO DE DADOS: " + vantor::log::Excerpt(why));
      return kEventDatabaseFailure;
    }
    e.id_user_bd = r == 0 ? static_cast<int32_t>(id) : 0;
  }
  if (e.id_midia_bd == 0 && e.id_midia_controladora != 0) {
    const int64_t start = u_TimeMeasureStart();
    unsigned int id = 0;
    // A failure leaves the credential to the card look-up below, which
    // reports it.
    std::string why;
    const int r = VANTOR_MEDIA_GetId(*config, static_cast<uint32_t>(e.id_midia_controladora),
                                     &id, &db, &why);
    LOGD("VANTOR_MEDIA_GetId: %d ms", u_TimeMeasureStop(start));
    e.id_midia_bd = r == 0 ? static_cast<int32_t>(id) : 0;
  }
  return 0;
}

int cVantorServer::VANTOR_EVENTO_Save2(cBD* caller, tpEVTSalvarBd* event, int controllerId,
                                       const char* csvLine, u_string* reason,
                                       EventWriteAhead* ahead) {
  tpEVTSalvarBd& e = *event;
  EventStore save(*this, caller,
                  {"has_csv", "metacsv", csvLine != nullptr ? csvLine : "",
                   PersonAndVehicleFromDescription(e.midia_descricao)},
                  reason, ahead);
  if (EVENT_GROUP_Access(e.tipo) != 0) {
    LOGW("clienteid: %d EVENTO NAO PERTENCE AO GRUPO DE VANTORS (tipo %d)", clientId, e.tipo);
    return 0;
  }
  LOGD("EVENTO TIPO 1");
  NormaliseEventText(e.nome, 20);
  if (e.nome.empty()) {
    EventFailureNote(reason, vantor::log::Level::warning, clientId, __func__, __LINE__,
                     "NOME INVALIDO");
    return kEventNoPersonName;
  }
  NormaliseEventTexts(e);

  LOGD("VERIFICANDO SE JÁ EXISTE NO BD");
  ZAVT::StopWatch watch;
  watch.Start();
  int storedId = 0;
  bool hubNumbersResolved = false;
  const int found = save.findStoredWithHubNumbers(e, controllerId, &storedId, &hubNumbersResolved);
  // The previous line's writes, read with these look-ups, failed: the
  // import stops at that line, so this one writes nothing.
  if (ahead != nullptr && ahead->sent && ahead->sent->result == kEventDatabaseFailure)
    return kEventDatabaseFailure;
  if (found != 0) return found;
  LOGD("TEMPO PESQ. SE JA EXISTE NO BD: %d ms", static_cast<int>(watch.getMilliseconds()));
  if (storedId > 0) {
    LOGD("JÁ EXISTE NO BD, IGNORANDO. regid: %d", storedId);
    return save.completeMetadata(storedId);
  }
  if (!hubNumbersResolved) {
    if (const int r = ResolveHubNumbers(save.db(), e, reason); r != 0) return r;
  }

  bool credentialKnown = false;
  if (EVENT_StoreLooksUpCredential(e.tipo)) {
    unsigned int credentialId = static_cast<uint32_t>(e.id_midia_bd);
    if (credentialId == 0) {
      std::string why;
      const int r = VANTOR_MIDIA_Existe_DB(
          *config, credentialId, static_cast<uint32_t>(e.midia_ns32_1),
          static_cast<uint32_t>(e.midia_ns32_0), static_cast<uint32_t>(e.midia_tipo), &save.db(),
          0, &why);
      if (r != 0) {
        EventFailureNote(reason, vantor::log::Level::error, clientId, __func__, __LINE__,
                         "VANTOR_MIDIA_Existe_DB erro: " + std::to_string(r) + ": " +
                             vantor::log::Excerpt(why));
        return r;
      }
    }
    if (credentialId != 0) {
      e.id_midia_bd = static_cast<int32_t>(credentialId);
      credentialKnown = true;
    }
  }

  LOGD("NÃO EXISTE, GRAVANDO");
  LOGD("s: %s", e.midia_tipo_desc.c_str());
  watch.Start();
  // What the side effects read (a visitor's badge, visit and credentials
  // included) is read first; their writes go with the event's rows.
  SideEffectWrites sideEffects;
  if (credentialKnown) {
    std::string why;
    if (SideEffectWritesOf(&save.db(), e, sideEffects, &why) != 0)
      return save.sideEffectFailed(e, why);
  }
  bool held = false;
  const int result = save.storeNew(e, controllerId, sideEffects, &held);
  if (held) return result;
  LOGD("TEMPO SALVAR NO BD: %d ms", static_cast<int>(watch.getMilliseconds()));
  if (result == 0) AnnounceOccupancyChange(sideEffects.topic);
  return result;
}

void cVantorServer::SettleHeldEventWrites(HeldEventWrites& held, EventWriteAhead& ahead) {
  const cBD::SentPipeline& sent = held.sent;
  EventWriteAhead::Outcome outcome;
  if (sent.failed < 0) {
    AnnounceOccupancyChange(held.topic);
  } else if (static_cast<size_t>(sent.failed) < held.sideEffectTables.size()) {
    outcome.result = SideEffectNotWritten(
        clientId, &outcome.reason, held.event,
        held.sideEffectTables[static_cast<size_t>(sent.failed)] + sent.error);
  } else {
    outcome.result = RefusedOrFailedEvent(clientId, &outcome.reason, held.metadataText,
                                          sent.error.c_str(), sent.sqlState);
  }
  ahead.sent = std::move(outcome);
}

void cVantorServer::FinishHeldEventWrites(cBD* db, EventWriteAhead& ahead) {
  if (!ahead.held) return;
  HeldEventWrites held = std::move(*ahead.held);
  ahead.held.reset();
  // Its outcome is in `held.sent`, which the settling reads.
  (void)db->finishPipeline(&held.sent);
  SettleHeldEventWrites(held, ahead);
}
