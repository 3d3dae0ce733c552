// The CSV road of access events: a hub's event line is split into its
// fields, the layout its field count selects fills the parsed-event record,
// a leading person block fills the person's fields, and the record goes to
// the event storage.
//
// A line is a list of fields separated by ';' (surrounding double quotes
// removed), numbered from 0. Field 0 is the event type, field 1 the
// date-time, the last field the module digest; the other fields by count:
//
//   field   10 fields        12 fields        13 fields        15 or more
//   4       nomecontrolador  nomecontrolador  nomecontrolador  nomecontrolador
//   5       modulo           -                modulo           -
//   6       localvantor      -                localvantor      description 0x04 visit id
//   7       midia_tipo_desc  modulo           midia_tipo_desc  modulo
//   8       texto_aux        localvantor      texto_aux        localvantor
//   9       -                midia_tipo_desc  midia_tipo       midia_tipo_desc
//   10                       texto_aux        midia_ns32_1     texto_aux
//   11                                        midia_ns32_0     midia_tipo
//   12                                                         midia_ns32_1
//   13                                                         midia_ns32_0
//   14, 15                                                     hub numbers of the credential
//                                                              and the owner (17 or more)
//
// 11 and 14 fields have no layout (a newer hub firmware, or a damaged line).
#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "hub-sdk/kordex_event_types.h"
#include "platform/debug_printer.h"
#include "vantor-server/events/event_record.h"
#include "vantor-server/events/event_storage.h"
#include "vantor-server/server/vantor_server.h"
#include "vantor-server/sync/sinc_steps.h"
#include "zavt/log.h"
#include "zavt/options.h"
#include "zavt/rtc_text.h"
#include "zavt/stop_watch.h"
#include "zavt/text_utils.h"
#include "zavt/u_string.h"

namespace {

// The longest line a hub writes: its working copy has 2048 bytes.
constexpr size_t kMaxLineBytes = 2047;
constexpr int kMaxFields = 50;
constexpr int kMaxDescriptionParts = 10;
constexpr size_t kMaxPersonBlockChars = 499;
constexpr int kMaxPersonParts = 50;
constexpr size_t kMd5ModChars = 32;
constexpr char kBlockSeparator = '\x04';

// The fields of one line, split in a copy of it.
class CsvFields {
 public:
  explicit CsvFields(const std::string& line) : copy_(line.begin(), line.end()) {
    copy_.push_back('\0');
    count_ = u_SplitStringRemoveQuotes(copy_.data(), ';', fields_.data(), kMaxFields);
  }
  int count() const { return count_; }
  char* raw(int i) { return fields_[static_cast<size_t>(i)]; }
  u_string text(int i) { return u_string(u_trim2(raw(i))); }
  int32_t number(int i) { return utils_atoi(raw(i)); }
  // A hub number as the lookups take it: the number plus one, in 32 bits.
  int32_t hubNumber(int i) {
    return static_cast<int32_t>(static_cast<uint32_t>(number(i)) + 1u);
  }

 private:
  std::vector<char> copy_;
  std::array<char*, kMaxFields> fields_{};
  int count_ = 0;
};

// The event's date-time as database text; a text that is no real date-time
// becomes 0001-01-01 01:01:01.
u_string dateTimeText(const char* field) {
  RTCTime t{};
  if (u_StringToRtcTime(field, &t) != 0) {
    t = RTCTime{};
    t.year = 1;
    t.month = t.day = t.hour = t.minute = t.second = 1;
  }
  char text[32];
  return u_RTCTime2FormatDB_cstr(t, text, sizeof text);
}

// Field 6 of the long layout: the description, 0x04, the visit id.
void takeDescription(char* field, tpEVTSalvarBd& event) {
  char* parts[kMaxDescriptionParts];
  const int count = u_split_string_safed(field, kBlockSeparator, parts, kMaxDescriptionParts);
  event.midia_descricao = u_trim2(parts[0]);
  if (count > 1) event.visita_id = utils_atoi(parts[1]);
}

// Fills the record from the fields of the layout; false when the count has
// none. Module, location, type description and the further text stand in
// four fields in a row: from field 5 in the short layouts (10 and 13), from
// field 7 in the others.
bool takeLayout(CsvFields& f, tpEVTSalvarBd& event) {
  const int n = f.count();
  if (n == 11 || n == 14) return false;
  event.nomecontrolador = f.text(4);
  const int texts = n == 10 || n == 13 ? 5 : 7;
  event.modulo = f.text(texts);
  event.localvantor = f.text(texts + 1);
  event.midia_tipo_desc = f.text(texts + 2);
  event.texto_aux = f.text(texts + 3);
  if (n == 13) {
    event.midia_tipo = f.number(9);
    event.midia_ns32_1 = f.number(10);  // the high word comes first
    event.midia_ns32_0 = f.number(11);
  } else if (n >= 15) {
    LOGD("NO.ARGS=%d", n);
    takeDescription(f.raw(6), event);
    event.midia_tipo = f.number(11);
    event.midia_ns32_1 = f.number(12);
    event.midia_ns32_0 = f.number(13);
    if (n >= 17) {
      event.id_midia_controladora = f.hubNumber(14);
      event.id_user_controladora = f.hubNumber(15);
    }
  }
  event.md5mod = f.text(n - 1).truncateChars(kMd5ModChars);
  return true;
}

// Parts of the person block by position (part 0 is the empty text before
// the first separator; part 11 is not used).
u_string tpEVTSalvarBd::*const kPersonTextParts[] = {
    nullptr,
    &tpEVTSalvarBd::nome,
    &tpEVTSalvarBd::sobrenome,
    &tpEVTSalvarBd::cargo,
    &tpEVTSalvarBd::depto,
    &tpEVTSalvarBd::divisao,
    &tpEVTSalvarBd::localidade,
    &tpEVTSalvarBd::veic_marca,
    &tpEVTSalvarBd::veic_modelo,
    &tpEVTSalvarBd::veic_cor,
    &tpEVTSalvarBd::veic_placa,
    nullptr,
    &tpEVTSalvarBd::doc,
    &tpEVTSalvarBd::telefone,
};
int32_t tpEVTSalvarBd::*const kPersonNumberParts[] = {
    &tpEVTSalvarBd::id_foto_rosto,  // part 14
    &tpEVTSalvarBd::id_foto_doc,
    &tpEVTSalvarBd::id_user_bd,
    &tpEVTSalvarBd::tipo_usuario,
};
constexpr int kFirstNumberPart = 14;

// The person and vehicle fields from a controller name that starts with
// 0x04; false when the block has fewer than 2 parts (nothing to take).
bool takePersonBlock(tpEVTSalvarBd& event) {
  u_string block = event.nomecontrolador;
  block.truncateChars(kMaxPersonBlockChars);
  std::vector<char> copy(block.begin(), block.end());
  copy.push_back('\0');
  char* parts[kMaxPersonParts];
  const int count = u_split_string_safed(copy.data(), kBlockSeparator, parts, kMaxPersonParts);
  if (count < 2) return false;
  for (int k = 1; k < count && k < kFirstNumberPart; ++k) {
    u_string tpEVTSalvarBd::*field = kPersonTextParts[k];
    if (field != nullptr) event.*field = u_trim2(parts[k]);
  }
  for (int k = kFirstNumberPart; k < count && k < kFirstNumberPart + 4; ++k)
    event.*kPersonNumberParts[k - kFirstNumberPart] = utils_atoi(parts[k]);
  return true;
}

void debugTrace(int line, const char* format, int value) {
  if (options.dbg_sinc_hist == 0) return;
  DEBUG_Printf(DEBUG_HEADER_LINE_FMT, DEBUG_PrintAppExecFileName(), "VANTOR_EVENTO_Save_01", line);
  DEBUG_Printf(format, value);
}

}  // namespace

int cVantorServer::VANTOR_EVENTO_Save(cBD* db, char* line, int controllerId, u_string* text) {
  ZAVT::StopWatch watch;
  watch.Start();
  LOGD("ENTRANDO");
  int result;
  {
    std::lock_guard<std::mutex> hold(eventRoad.eventSaveLock);
    result = VANTOR_EVENTO_Save_01(db, line, controllerId, text);
  }
  LOGD("SAINDO demorou: %d ms", static_cast<int>(watch.getMilliseconds()));
  return result;
}

int cVantorServer::VANTOR_EVENTO_Save_01(cBD* db, char* line, int controllerId,
                                         u_string* text, EventWriteAhead* ahead) {
  if (line == nullptr) line = const_cast<char*>("");
  if (text != nullptr) text->clear();
  const auto note = [&](vantor::log::Level level, int sourceLine, const std::string& why) {
    EventFailureNote(text, level, clientId, __func__, sourceLine, why);
  };
  if (std::strlen(line) > kMaxLineBytes) {
    note(vantor::log::Level::error, __LINE__,
         "LINHA LONGA DEMAIS (" + std::to_string(std::strlen(line)) + " bytes), IGNORADA");
    return kEventTooFewFields;
  }
  // The hub writes Latin-1; everything after this point is UTF-8.
  std::string csv = Latin1ToUtf8(line);
  LOGD("CSV=%s", vantor::log::Excerpt(csv).c_str());
  CsvFields fields(csv);
  const int n = fields.count();
  if (n < 3) {
    note(vantor::log::Level::error, __LINE__, "NÚMERO INVÁLIDO DE ARGUMENTOS");
    return kEventTooFewFields;
  }

  tpEVTSalvarBd event;
  event.tipo = fields.number(0);
  if (EVENT_GROUP_Access(event.tipo) != 0) return 0;
  LOGD("EVENTO TIPO 1");
  if (n <= 9) {
    debugTrace(__LINE__, ">INVÁLIDO, IGNORADO, NO.ARGS=%d", n);
    return 0;
  }

  event.datahora = dateTimeText(u_trim2(fields.raw(1)));
  // The line kept with the event has blanks for its double quotes.
  utils_replace(line, '"', ' ');
  std::replace(csv.begin(), csv.end(), '"', ' ');
  event.midia_tipo = -1;
  LOGD("NO.ARGS=%d", n);
  if (!takeLayout(fields, event)) {
    note(vantor::log::Level::error, __LINE__,
         "ERRO NO.ARGS=" + std::to_string(n) +
             " Considere atualizar o sistema ou verifica a validade do dado");
    return kEventNoLayout;
  }

  if (!event.nomecontrolador.empty() && event.nomecontrolador[0] == kBlockSeparator) {
    LOGD("NOME CONTROLADORA FORMATADO");
    if (!takePersonBlock(event)) return 0;
    // The owner and the credential the hub numbers name are looked up by
    // the storage, once it knows the event is new (VANTOR_EVENTO_Save2).
  } else {
    // No person fields: the storage refuses the event for its empty name.
    LOGD("NOME CONTROLADORA SEM FORMATO");
  }

  const int result = VANTOR_EVENTO_Save2(db, &event, controllerId, csv.c_str(), text, ahead);
  // A refused event (7) is this line's own fault: the file goes on.
  if (result == 0 || result == kEventNoPersonName || result == kEventRefused) return result;
  // The storage's own reason, when it gave one, says more than its code.
  if (text == nullptr || text->empty())
    note(vantor::log::Level::error, __LINE__,
         "ret: " + std::to_string(result) + " " + u_Error_Description(result));
  return kEventDatabaseFailure;
}
