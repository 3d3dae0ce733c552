// The JSON road of access events: the event objects of a JSON events file
// (from a master hub's uploaded history) are stored one by one, each once,
// with the whole object kept in the metadata row ("metajson").
//
// An event object's keys are read without trusting their types: a key that
// is missing or of another type reads as 0 or as an empty text. The object
// must carry a numeric "uidc" (the hub's user number) and a "date" that is a
// real date-time; otherwise the event is refused with 7 and the array goes
// on. Card numbers keep their 32-bit pattern in the integer columns, as on
// the CSV road.
//
// Unlike the CSV road, every event type looks its credential up, and the
// side effects run before the duplicate check: an event stored already runs
// them again (they only take an event newer than what they hold). They
// commit together with the event's rows, or not at all. The texts
// are kept as the object gives them: the statement builder cuts what
// reaches a column, and the metadata row keeps the object as it came.
#include <cstdint>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>

#include "utils/cBD.h"
#include "utils/vantor_lookups.h"
#include "vantor-server/events/event_record.h"
#include "vantor-server/events/event_storage.h"
#include "vantor-server/server/vantor_server.h"
#include "zavt/json_member.h"
#include "zavt/log.h"
#include "zavt/rtc_text.h"
#include "zavt/stop_watch.h"
#include "zavt/u_string.h"
#include "zavt/zavt_vantor.h"

namespace {

using nlohmann::json;
using ZAVT::JsonMember;

// A number as a 64-bit integer (a fraction is cut); 0 when missing or not a
// number.
int64_t number(const json& object, const char* key) {
  const json* v = JsonMember(object, key);
  if (v == nullptr) return 0;
  if (v->is_number_unsigned()) return static_cast<int64_t>(v->get<uint64_t>());
  if (v->is_number_integer()) return v->get<int64_t>();
  if (v->is_number_float()) {
    const double d = v->get<double>();
    return d > -9.2e18 && d < 9.2e18 ? static_cast<int64_t>(d) : 0;
  }
  return 0;
}

// The low 32 bits, as the integer columns keep hub numbers.
int32_t bits32(int64_t value) { return static_cast<int32_t>(static_cast<uint32_t>(value)); }

u_string text(const json& object, const char* key) {
  const json* v = JsonMember(object, key);
  return v != nullptr && v->is_string() ? u_string(v->get<std::string>()) : u_string();
}

// The compact form of the object that the metadata row keeps: members in
// name order, no blanks, UTF-8 as it is.
std::string metajson(const json& event) {
  return event.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace

int cVantorServer::VANTOR_EVENTO_Save(cBD* db, json& file, EventFileReport* report) {
  return VANTOR_EVENTO_SaveEach(
      db,
      [&](const JsonEventSink& save) {
        const json* data = JsonMember(file, "data");
        if (data == nullptr || !data->is_array()) return;
        for (const json& element : *data) {
          json event = element;
          if (!save(event, "")) return;
        }
      },
      report);
}

int cVantorServer::VANTOR_EVENTO_SaveEach(cBD* db,
                                          const std::function<void(const JsonEventSink&)>& events,
                                          EventFileReport* report) {
  ZAVT::StopWatch watch;
  watch.Start();
  LOGD("ENTRANDO");
  int result = 0;
  std::lock_guard<std::mutex> hold(eventRoad.eventSaveLock);
  uint64_t number = 0;
  u_string reason;
  events([&](json& event, const std::string& refused) {
    ++number;
    if (!refused.empty() || !event.is_object()) {
      EventFailureNote(report != nullptr ? &reason : nullptr, vantor::log::Level::error, clientId,
                       __func__, __LINE__,
                       "EVENTO RECUSADO: " + (refused.empty() ? "não é um objeto" : refused));
      result = kEventRefused;
    } else {
      result = VANTOR_EVENTO_Save_01(db, event, report != nullptr ? &reason : nullptr);
    }
    const std::string where = "evento " + std::to_string(number);
    if (result == kEventDatabaseFailure) {
      if (report != nullptr) report->failure = where + ": " + reason;
      vantor::log::write(report != nullptr ? vantor::log::Level::debug : vantor::log::Level::error,
                         "VANTOR_EVENTO_Save", __LINE__,
                         "clienteid: %d database error. SAINDO demorou: %d ms", clientId,
                         static_cast<int>(watch.getMilliseconds()));
      return false;
    }
    if (result != 0 && report != nullptr) report->Refused(where, reason);
    return true;
  });
  if (result != kEventDatabaseFailure)
    LOGD("SAINDO demorou: %d ms", static_cast<int>(watch.getMilliseconds()));
  return result;
}

int cVantorServer::VANTOR_EVENTO_Save_01(cBD* db, json& event, u_string* reason) {
  if (reason != nullptr) reason->clear();
  const auto note = [&](vantor::log::Level level, int sourceLine, const std::string& why) {
    EventFailureNote(reason, level, clientId, __func__, sourceLine, why);
  };
  const std::string kept = metajson(event);
  if (JsonMember(event, "uidc") == nullptr || !JsonMember(event, "uidc")->is_number()) {
    note(vantor::log::Level::error, __LINE__, "uidc nao informado: " + vantor::log::Excerpt(kept));
    return kEventRefused;
  }

  tpEVTSalvarBd e;
  e.tipo = bits32(number(event, "tipo"));
  const int controllerId = bits32(number(event, "id_controlador"));
  // The event's time as the database text; a text that is no date-time
  // would fail the insert on every pass.
  const u_string date = text(event, "date");
  RTCTime when{};
  if (u_StringToRtcTime(date.c_str(), &when) != 0) {
    note(vantor::log::Level::error, __LINE__,
         "DATA INVALIDA: \"" + vantor::log::Excerpt(date) +
             "\" EVENTO: " + vantor::log::Excerpt(kept));
    return kEventRefused;
  }
  char dbDate[32];
  e.datahora = u_RTCTime2FormatDB_cstr(when, dbDate, sizeof dbDate);
  e.localvantor = text(event, "descricao_acao");
  e.modulo = text(event, "nome_modulo");
  e.midia_tipo_desc = text(event, "midia_tipo_descricao");
  e.midia_descricao = text(event, "midia_descricao");
  e.md5mod = text(event, "md5mod");
  if (const json* user = JsonMember(event, "user")) {
    e.nomecontrolador = text(*user, "nomec");
    e.nome = text(*user, "nome");
    e.sobrenome = text(*user, "sobrenome");
    e.cargo = text(*user, "cargo");
    e.depto = text(*user, "depto");
    e.localidade = text(*user, "localidade");
    e.divisao = text(*user, "divisao");
  }
  if (const json* card = JsonMember(event, "midia")) {
    e.midia_ns32_0 = bits32(number(*card, "ns32_0"));
    e.midia_ns32_1 = bits32(number(*card, "ns32_1"));
    e.midia_tipo = bits32(number(*card, "tipo"));
  }
  // The hub's numbers plus one, in 32 bits (a hub's -1 becomes 0: none).
  e.id_user_controladora = bits32(number(event, "uidc") + 1);
  e.id_midia_controladora = bits32(number(event, "midc") + 1);

  PersonAndVehicle ids{number(event, "mpid"), number(event, "mveicid")};
  const PersonAndVehicle described = PersonAndVehicleFromDescription(e.midia_descricao);
  if (ids.mpid == 0) ids.mpid = described.mpid;
  if (ids.mveicid == 0) ids.mveicid = described.mveicid;
  EventStore save(*this, db, {"has_json", "metajson", kept, ids}, reason);

  ZAVT::StopWatch watch;
  watch.Start();
  unsigned int credentialId = 0;
  std::string lookupWhy;
  const int found = VANTOR_MIDIA_Existe_DB(
      *config, credentialId, static_cast<uint32_t>(e.midia_ns32_1),
      static_cast<uint32_t>(e.midia_ns32_0), static_cast<uint32_t>(e.midia_tipo), &save.db(), 0,
      &lookupWhy);
  LOGD("VANTOR_MIDIA_Existe_DB: %d ms", static_cast<int>(watch.getMilliseconds()));
  if (found != 0) {
    note(vantor::log::Level::error, __LINE__,
         "VANTOR_MIDIA_Existe_DB erro: " + std::to_string(found) + ": " +
             vantor::log::Excerpt(lookupWhy));
    return found;
  }
  // The owner, the duplicate check, and the event's rows or its metadata's
  // completion.
  const auto rows = [&](int visitId, const tpMIDIA_FULL* loaded) {
    if (e.id_user_bd == 0 && e.id_user_controladora != 0) {
      watch.Start();
      unsigned int ownerId = 0;
      const int r = VANTOR_USER_GetId(*config, static_cast<uint32_t>(e.id_user_controladora),
                                      &ownerId, &save.db(), &lookupWhy);
      LOGD("VANTOR_USER_GetId: %d ms", static_cast<int>(watch.getMilliseconds()));
      if (r == kLookupDatabaseFailure) {
        note(vantor::log::Level::error, __LINE__,
             "ERRO CONSULTANDO BANCO DE DADOS: " + vantor::log::Excerpt(lookupWhy));
        return kEventDatabaseFailure;
      }
      e.id_user_bd = r == 0 ? static_cast<int32_t>(ownerId) : 0;
    }

    watch.Start();
    int storedId = 0;
    if (const int r = save.findStored(e, controllerId, &storedId); r != 0) return r;
    LOGD("CONSULTA DEMOROU: %d ms", static_cast<int>(watch.getMilliseconds()));
    if (storedId > 0) {
      LOGD("JA ESTA REGISTRADO: regid: %d", storedId);
      return save.completeMetadata(storedId);
    }

    watch.Start();
    const int result = save.insertNew(e, controllerId, visitId, loaded);
    LOGD("INSERCAO DEMOROU: %d ms", static_cast<int>(watch.getMilliseconds()));
    return result;
  };
  if (credentialId == 0) return rows(0, nullptr);
  // The side effects run before the duplicate check, in one transaction with
  // the rows.
  e.id_midia_bd = static_cast<int32_t>(credentialId);
  return save.withSideEffects(e, rows);
}
