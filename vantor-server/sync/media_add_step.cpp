// The write of one medium to the hub and the mark of its row.
//
// The row is read again just before the hub command (its code, its edit
// time and what the request is built from) and every mark after the command
// is made only if none of them changed meanwhile: a revocation, or a card
// disabled by its validity date, that arrives while the hub works is never
// overwritten. A medium new on the hub has its hub id, and the hub user it
// is filed under, stored in its row before the command, so a reply lost
// after the hub made the record leaves the row pointing at it, and the next
// attempt writes the same record again. A medium already on the hub keeps
// the hub user its write names held, in the table of writes in flight,
// from before the command until the write is settled; a write that went
// out and got no reply stays unsettled (both in sinc_hub_ids.h). A record
// the hub created in this exchange and that no row ends up holding is
// removed from the hub again, and so is the old record of a medium on the
// hub whose rewrite is refused. A mark the database refuses for the row's
// own text (a character its encoding cannot hold) refuses the row, as the
// hub's refusals of its content do; so does a media type the hub does not
// take. Every failure is logged with its reason and the client id, and
// recorded.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "hub-sdk/kordex_sdk.h"
#include "platform/debug_printer.h"
#include "utils/cBD.h"
#include "utils/data_reader.h"
#include "utils/pg_result.h"
#include "utils/sinc_codes.h"
#include "utils/sql_state.h"
#include "vantor-server/server/status_channel.h"
#include "vantor-server/server/vantor_server.h"
#include "vantor-server/sync/sinc_hub_ids.h"
#include "vantor-server/sync/sinc_queues.h"
#include "vantor-server/sync/sinc_report.h"
#include "vantor-server/sync/sinc_row_notes.h"
#include "vantor-server/sync/sinc_steps.h"
#include "zavt/log.h"
#include "zavt/midia_cripto.h"
#include "zavt/options.h"
#include "zavt/u_string.h"
#include "zavt/u_thread.h"
#include "zavt/zavt_vantor.h"

namespace {

constexpr const char* kFunc = "SincData_MediaAdd";
constexpr int kOwnerMissing = 2000;

bool dbgSincOrDb() { return options.dbg_sinc != 0 || options.dbg_db != 0; }

void debugHeader(int line, bool lineForm = false) {
  DEBUG_Printf(lineForm ? DEBUG_HEADER_LINE_FMT : DEBUG_HEADER_FMT, DEBUG_PrintAppExecFileName(),
               kFunc, line);
}

// The groups text: slots 1 to 19, each as its group number (slot value - 1)
// or 0, each followed by ';'.
void fillGroups(const tpMIDIA_SINC& r, char* out, size_t size) {
  std::string text;
  for (int k = 1; k < 20; ++k) {
    text += r.groups[k] != 0 ? std::to_string(r.groups[k] - 1) : "0";
    text += ';';
  }
  std::snprintf(out, size, "%s", text.c_str());
}

void fillRequest(const tpMIDIA_SINC& r, tpKORDEX_SDK_VANTOR_MEDIA* m) {
  m->id_controller = r.hubMediaId;
  m->user_id_controller = r.ownerHubId;
  m->enabled = r.enabled;
  if (m->groups != nullptr) fillGroups(r, m->groups, KORDEX_SDK_MEDIA_GROUPS_SIZE);
  if (m->desc != nullptr) {
    std::snprintf(m->desc, KORDEX_SDK_MEDIA_DESC_SIZE, "%.*s", KORDEX_SDK_MEDIA_DESC_MAX_LENGHT(),
                  r.description);
  }
  if (SincIsTemplateMedia(r.mediaType)) {
    m->media_type =
        r.mediaType == TIPO_MIDIA_BIO ? KORDEX_SDK_MEDIA_FINGERPRINT : KORDEX_SDK_MEDIA_FACE;
    if (m->data != nullptr) std::snprintf(m->data, KORDEX_SDK_MEDIA_DATA_SIZE, "%s", r.templateText);
    m->template_position = static_cast<uint16_t>(r.number0);
  } else {
    m->media_type = KORDEX_SDK_MEDIA_RAW;
    if (m->data != nullptr)
      std::snprintf(m->data, KORDEX_SDK_MEDIA_DATA_MAX_LENGHT(), "RAW;%d;%d;%d", r.mediaType,
                    static_cast<int>(r.number0), static_cast<int>(r.number1));
  }
}

// The row's code, edit time and what the request is built from, as they
// are before the hub command.
struct RowState {
  bool found = false;
  std::string sinc;  // SQL literals: NULL or a quoted text
  std::string edited;
  std::string content;
};

bool readRowState(cBD* db, uint32_t id, RowState* state) {
  const std::string sql = "SELECT " + SincMediaRowStateColumns() +
                          " FROM tblmidias WHERE id=" + std::to_string(id);
  vantor::db::PgResult r;
  const int rows = db->exec2(sql.c_str(), r.slot());
  if (rows < 0) return false;
  state->found = rows > 0;
  if (state->found) {
    state->sinc = db->GetString(r.get(), 0, 0).c_str();
    state->edited = db->GetString(r.get(), 0, 1).c_str();
    state->content = db->GetString(r.get(), 0, 2).c_str();
  }
  return true;
}

std::string unchanged(const RowState& s) {
  return " AND sinc IS NOT DISTINCT FROM " + s.sinc +
         " AND data_edicao::text IS NOT DISTINCT FROM " + s.edited + " AND " +
         kSincMediaSentContent + " IS NOT DISTINCT FROM " + s.content;
}

// Runs a mark; the number of rows it marked, or -1 when it failed.
int mark(cBD* db, const std::string& statement) {
  return db->exec2((statement + " RETURNING id").c_str());
}

std::string rowName(uint32_t mediaId) { return "midia " + std::to_string(mediaId); }

// Takes back a record made in this exchange when no row holds its id any
// longer (the row was deleted meanwhile); a record a row still holds goes
// with that row's code.
void undoIfNobodyHolds(cVantorServer* server, cBD* db, uint32_t hubMediaId, uint32_t mediaId) {
  if (hubMediaId != 0 && SincRowsHoldingHubId(db, "tblmidias", hubMediaId) == 0)
    SincTakeMediumOffTheHub(server, hubMediaId, mediaId);
}

// The hub refused the medium for what it carries, not for its own state:
// no later attempt can succeed until someone changes the row.
bool contentRefusal(int result, int errorClass, int first) {
  if (result == KORDEX_SDK_RESULT_BUSY || result == KORDEX_SDK_RESULT_NO_ANSWER) return false;
  if (first == kOwnerMissing) return false;
  return errorClass != KORDEX_SDK_ERROR_NONE && errorClass != KORDEX_SDK_ERROR_NOT_CONNECTED &&
         errorClass != KORDEX_SDK_ERROR_NO_ID;
}

// Marks the row refused (SINC_REFUSED) with the reason; `releasedHubId`, when not 0,
// is the hub id reserved for it in this exchange, which it gives back.
int markRefused(cVantorServer* server, cBD* db, const tpMIDIA_SINC& r, const RowState& state,
                const std::string& errorText, uint32_t releasedHubId) {
  std::string reason;
  std::string note;
  const std::string storable = SincStorableReason(errorText, 1024);
  char noteText[1400];
  std::snprintf(noteText, sizeof noteText, "Marcado como erro em %s. Erro: %s",
                StatusDateNow().c_str(), storable.c_str());
  if (db->SqlLiteral(SincStorableReason(storable, 255), reason) != 0 ||
      db->SqlLiteral(noteText, note) != 0)
    return 1;
  char head[128];
  std::snprintf(head, sizeof head,
                "UPDATE tblmidias SET sinc=" SINC_SQL(SINC_REFUSED) ",sinc_error=");
  const std::string sql = std::string(head) + reason +
                          ",log_operacoes_sys=CONCAT(log_operacoes_sys," + note + ")" +
                          SincReleaseHubIdSql(releasedHubId) + " WHERE id=" +
                          std::to_string(r.mediaId) + unchanged(state);
  const int marked = mark(db, sql);
  if (marked < 0) {
    SincReport(*server, kFunc)
        .failure(kStatusCommandFailed, 552,
                 "Erro marcando a mídia " + std::to_string(r.mediaId) +
                     " como recusada: " + db->GetError());
    return 1;
  }
  if (marked > 0)
    SincLog(vantor::log::Level::warning, server->clientId, kFunc,
            rowName(r.mediaId) + " recusada: " + storable);
  return marked > 0 ? kSincRowRefused : kSincRowChanged;
}

// One medium on its way to the hub. Each step returns nothing while the
// write goes on, or the write's result (as SincData_MediaAdd gives it).
class MediaWrite {
 public:
  MediaWrite(cVantorServer& server, cBD& db, tpMIDIA_SINC& row, tpKORDEX_SDK_VANTOR_MEDIA& media)
      : s_(server), db_(db), r_(row), media_(media), hub_(server.config->HubHandle()),
        report_(server, kFunc), isNew_(row.hubMediaId == 0), reserved_(row.reservedHubId) {}

  int run() {
    fillRequest(r_, &media_);
    if (const auto end = rowAsRead()) return *end;
    if (const auto end = reserveHubId()) return *end;
    if (isNew_) media_.id_controller = reserved_;
    if (const auto end = holdOwnerHubId()) return *end;
    showRequest();
    if (const auto end = send()) return *end;
    if (const auto end = markWritten()) return *end;
    return eraseCounter();
  }

 private:
  // The hub id the medium is written under: the one reserved for it when it
  // is new on the hub, else its own.
  uint32_t hubId() const { return isNew_ ? reserved_ : r_.hubMediaId; }

  // A failure that ends the pass, after the pause it calls for.
  static int cutShort() {
    cVantorServer::RetryPause();
    return 1;
  }

  // The row's state as the query read it (or as it is now, when the query
  // did not say): the marks written later only apply while the row is
  // still in this state.
  std::optional<int> rowAsRead() {
    if (!r_.sincLiteral.empty() && !r_.editedLiteral.empty() && !r_.contentLiteral.empty()) {
      state_.found = true;
      state_.sinc = r_.sincLiteral;
      state_.edited = r_.editedLiteral;
      state_.content = r_.contentLiteral;
    } else if (!readRowState(&db_, r_.mediaId, &state_)) {
      report_.cut(kStatusCommandFailed, 749,
                  "Erro relendo a mídia " + std::to_string(r_.mediaId) + " antes do envio: " +
                      db_.GetError());
      return cutShort();
    }
    if (!state_.found) return kSincRowChanged;  // deleted meanwhile
    return std::nullopt;
  }

  // A medium new on the hub: its hub id is stored in the row first, with
  // the hub user it is sent under as the one it is filed under, then
  // written in place like that of a medium already on the hub.
  std::optional<int> reserveHubId() {
    if (!isNew_ || reserved_ != 0) return std::nullopt;
    const SincHubIdReservation got =
        SincReserveHubId(&db_, "tblmidias", r_.mediaId, unchanged(state_), &reserved_,
                         media_.user_id_controller);
    if (got == SincHubIdReservation::reserved) return std::nullopt;
    if (got == SincHubIdReservation::changed) return kSincRowChanged;
    report_.cut(kStatusCommandFailed, 749,
                got == SincHubIdReservation::full
                    ? "Nenhum id livre no cKordex para a mídia " + std::to_string(r_.mediaId)
                    : "Erro reservando o id da mídia " + std::to_string(r_.mediaId) + ": " +
                          db_.GetError());
    return cutShort();
  }

  // A medium already on the hub about to be written under a hub user it is
  // not filed under: the id is held from before the send until the write is
  // settled (sinc_hub_ids.h).
  std::optional<int> holdOwnerHubId() {
    const uint32_t owner = media_.user_id_controller;
    if (isNew_ || owner == 0 || !r_.mayNameAnUnheldUser) return std::nullopt;
    switch (SincHoldHubUserOfAWrite(&db_, r_.mediaId, owner, unchanged(state_))) {
      case SincWriteHold::held:
        heldUser_ = owner;
        return std::nullopt;
      case SincWriteHold::filed:
        return std::nullopt;
      case SincWriteHold::changed:
        return kSincRowChanged;
      case SincWriteHold::failed:
        break;
    }
    report_.cut(kStatusCommandFailed, 749,
                "Erro guardando o id do usuario " + std::to_string(owner) + " da mídia " +
                    std::to_string(r_.mediaId) + ": " + db_.GetError());
    return cutShort();
  }

  // The write held its owner's hub id and has an answer that no mark
  // settles: it is counted off (sinc_hub_ids.h). Should that fail, the
  // write stays counted and the id held, which is the safe side.
  void countAnswer() {
    if (heldUser_ != 0) (void)SincCountAnswerOfAWrite(&db_, r_.mediaId, heldUser_);
  }

  void showRequest() const {
    if (options.dbg_sinc_media == 0) return;
    debugHeader(__LINE__, true);
    DEBUG_Printf("MIDIADD:\r\nUID=%d\r\nMID=%d\r\nUIDC=%d %d\r\nMIDC=%d %d\r\n",
                 static_cast<int>(r_.ownerId), static_cast<int>(r_.mediaId),
                 static_cast<int>(r_.ownerHubId), static_cast<int>(media_.user_id_controller),
                 static_cast<int>(r_.hubMediaId), static_cast<int>(media_.id_controller));
  }

  // The hub command. When the hub or the SDK refused the medium, or the hub
  // did not answer: the write ends here.
  std::optional<int> send() {
    bool sentUnanswered = false;
    const int result = KORDEX_SDK_MediaAdd(hub_, &media_, errorText_, &errorClass_, &first_,
                                           &second_, &sentUnanswered);
    if (result == 0) return std::nullopt;
    // A write that went out and got no reply may still act on the hub: it
    // stays counted (sinc_hub_ids.h). Any other failure never acted on it.
    if (!sentUnanswered) countAnswer();
    const bool content = contentRefusal(result, errorClass_, first_);
    reportRefusal(result, content);
    const int outcome = content ? refuseForContent() : 1;
    if (first_ == kOwnerMissing && second_ > 0 &&
        static_cast<uint32_t>(second_) == media_.user_id_controller)
      sendOwnerAgain();
    // A refusal for the row's own content does not hold up the rows
    // behind it; anything else is the hub's trouble and waits. The row
    // keeps the id reserved for it: if the hub made the record before its
    // reply was lost, the next attempt writes that same record again.
    if (outcome == 1) cVantorServer::RetryPause();
    return outcome;
  }

  void reportRefusal(int result, bool content) {
    debugHeader(__LINE__);
    DEBUG_Printf("MediaAdd ERROR: %d [%s]\r\n\t%d %s\r\nTYPE: %d", result,
                 u_Error_Description(result), errorClass_, errorText_, media_.media_type);
    SincSetText(s_.syncPass.syncText, sizeof s_.syncPass.syncText,
                "MidiaAdd: ERROR: %s. UID: %d UIDC: %d MID: %d MIDC: %d", errorText_,
                static_cast<int>(r_.ownerId), static_cast<int>(r_.ownerHubId),
                static_cast<int>(r_.mediaId), static_cast<int>(media_.id_controller));
    // A refusal for the row's own content is the row's trouble (warning);
    // anything else is the hub's, and ends the pass.
    if (content)
      report_.failure(kStatusCommandFailed, 552, s_.syncPass.syncText, vantor::log::Level::warning);
    else
      report_.hubCut(kStatusCommandFailed, 552, s_.syncPass.syncText);
    debugHeader(__LINE__);
    DEBUG_Printf(
        "COMANDO NAO ENVIADO AO KORDEX:\r\n\tErrNumber: %d\r\n\tErrDesc: %s\r\n\tUser  DBID: "
        "%lu\r\n\tMidia DBID: %lu\r\n\tUser ID Controladora: %lu\r\n\tMidia Id Controlador: "
        "%lu\r\n\tMidia data: %s\r\n\tErrInfoPar1: %d\r\n\tErrInfoPar2: %d",
        errorClass_, errorText_, static_cast<unsigned long>(r_.ownerId),
        static_cast<unsigned long>(r_.mediaId), static_cast<unsigned long>(r_.ownerHubId),
        static_cast<unsigned long>(media_.id_controller),
        media_.data != nullptr ? media_.data : "", first_, second_);
  }

  // Media data too short ("The media_data must be a minimum of 8
  // characters"), a media type the hub does not take, and any other refusal
  // for the medium's own content: the row leaves the queue as refused, with
  // its reason, and gives back the id reserved for it, as the hub made
  // nothing under it.
  int refuseForContent() {
    const bool unknownType = errorClass_ == KORDEX_SDK_ERROR_MEDIA_TYPE;
    if (unknownType) {
      debugHeader(__LINE__);
      DEBUG_Printf("TIPO DE MIDIA DESCONHECIDO, PULANDO....");
    }
    // A medium already on the hub keeps its old record there after a
    // refused rewrite, and the database no longer says it: the record goes
    // first, and the row gives its hub id back with it. Until the hub has
    // removed it the row stays as it is, to be tried again.
    if (!isNew_ && !SincTakeMediumOffTheHub(&s_, r_.hubMediaId, r_.mediaId)) return 1;
    return markRefused(&s_, &db_, r_, state_,
                       unknownType ? std::string("KORDEX_ERR_MEDIA_INVALID_TYPE [541]")
                                   : std::string(errorText_),
                       hubId());
  }

  // The hub does not know the owner the medium names: the owner is sent
  // again by a later pass, unless it is being removed or was removed. An
  // owner whose last edit was refused is not sent again until someone edits
  // it: the hub has lost its record, so it gives its hub id up and its media
  // wait for it, instead of being sent and refused every pass.
  void sendOwnerAgain() {
    debugHeader(__LINE__);
    DEBUG_Printf("\tTENTANDO REGRAVAR O USUARIO:\r\n\tUIDC: %d\r\n\tUID: %d", second_,
                 static_cast<int>(r_.ownerId));
    ZAVT::DataReader owner(kFunc);
    owner.Connect(s_.config->ConnInfo());
    owner.exec(std::string("UPDATE tblusuarios SET sinc=CASE WHEN ") + kSincUserRefused +
               " THEN sinc ELSE " SINC_SQL(SINC_TO_SEND) " END, id_controladora=CASE WHEN " +
               kSincUserRefused + " THEN 0 ELSE id_controladora END WHERE id=" +
               std::to_string(r_.ownerId) + " AND id_controladora=" + std::to_string(second_) +
               " AND COALESCE(sinc,'') NOT IN " SINC_LEFT_THE_HUB_CODES);
    if (owner.HasError())
      report_.failure(kStatusCommandFailed, 552, owner.error, vantor::log::Level::error,
                      "usuario " + std::to_string(r_.ownerId));
  }

  // The mark of a medium the hub now holds, before the condition that keeps
  // it off a row changed meanwhile. The answer settles the card's writes:
  // it is filed under the owner's hub id this write named
  // (SincWriteSettledSql), and only writes still unanswered stay in flight
  // (SincSettledMarkSql, sinc_hub_ids.h).
  std::string writtenMark() const {
    const int32_t pos = static_cast<int32_t>(MIDIA_Cripto(media_.template_position));
    const bool isTemplate = SincIsTemplateMedia(r_.mediaType);
    const int hub = static_cast<int>(hubId());
    char sql[512];
    if (!isNew_ && isTemplate) {
      std::snprintf(sql, sizeof sql,
                    "UPDATE tblmidias set sinc_error=CONCAT( 'SINC SET IN [688]'||' '||NOW() "
                    "),sinc_option=0,sinc=" SINC_SQL(SINC_ON_HUB)
                    ",id_controladora=%d,ns32_0c=%d,ns26c=%d,ns32_0=0,ns32_1=0",
                    hub, pos, pos);
    } else if (!isNew_) {
      std::snprintf(sql, sizeof sql,
                    "UPDATE tblmidias set sinc_error=CONCAT( 'SINC SET IN [697]'||' '||NOW() "
                    "),sinc_option=0,sinc=" SINC_SQL(SINC_ON_HUB));
    } else if (isTemplate) {
      std::snprintf(sql, sizeof sql,
                    "UPDATE tblmidias set sinc_error=CONCAT( 'SINC SET IN [642]'||' '||NOW() "
                    "),sinc_option=0,sinc=" SINC_SQL(SINC_ON_HUB) ", "
                    "id_controladora=%d,ns32_0c=%d,ns26c=%d,ns32_0=0,ns32_1c=0,ns32_1=0",
                    hub, pos, pos);
    } else {
      std::snprintf(sql, sizeof sql,
                    "UPDATE tblmidias set sinc_error=CONCAT( 'SINC SET IN [663]'||' '||NOW() "
                    "),sinc_option=0,sinc=" SINC_SQL(SINC_ON_HUB) ",id_controladora=%d",
                    hub);
    }
    return sql + SincWriteSettledSql(media_.user_id_controller) + " where id=" +
           std::to_string(r_.mediaId);
  }

  // Written: the row is marked on the hub.
  std::optional<int> markWritten() {
    const uint32_t record = hubId();
    const int marked =
        db_.exec2(SincSettledMarkSql(writtenMark() + unchanged(state_), heldUser_).c_str());
    if (marked > 0) {
      r_.hubMediaId = record;
      return std::nullopt;
    }
    // The hub has the write, and may have filed the card under the id it
    // names after a later write was answered: that id stays held.
    countAnswer();
    if (marked < 0 && vantor::db::IsEncodingError(db_.LastSqlState())) {
      // The hub holds what the row cannot say: the record leaves the hub
      // (the row keeps its code and id until it has), then the row is
      // refused.
      const std::string reason = db_.GetError();
      if (!SincTakeMediumOffTheHub(&s_, record, r_.mediaId)) return cutShort();
      const int outcome = markRefused(&s_, &db_, r_, state_, reason, record);
      return outcome == 1 ? cutShort() : outcome;
    }
    if (marked < 0) {
      if (dbgSincOrDb()) {
        debugHeader(__LINE__);
        DEBUG_Printf(">ERRO AO ATUALIZAR A MIDIA NO BD");
      }
      report_.cut(kStatusCommandFailed, 749, db_.GetError(), rowName(r_.mediaId));
    }
    // The row keeps its reserved id and its code decides: sent again in
    // place, or removed from the hub. Only a record no row holds any longer
    // goes at once.
    if (isNew_) undoIfNobodyHolds(&s_, &db_, record, r_.mediaId);
    return marked < 0 ? cutShort() : kSincRowChanged;
  }

  // The medium's access counter on the hub starts again from zero, unless
  // the row's option asks to keep it. The erase has no error text of its
  // own (the one of the write is the write's): its reason is its result.
  int eraseCounter() {
    if ((r_.option & kKeepMediaCounter) != 0) return 0;
    const uint32_t record = hubId();
    const int erased = KORDEX_SDK_VANTOR_EraseMediaCounter(hub_, static_cast<int32_t>(record));
    if (erased == 0) return 0;
    char reason[128];
    std::snprintf(reason, sizeof reason, "%d %s", erased, u_Error_Description(erased));
    if (options.dbg_sinc != 0 || options.dbg_all != 0 || options.dbg_db != 0) {
      debugHeader(__LINE__);
      DEBUG_Printf(">MIDIA ADD ERRO APAGANDO CONTADOR. ErrDesc: %s", reason);
    }
    SincSetText(s_.syncPass.syncText, sizeof s_.syncPass.syncText,
                "MediaAdd: %d ERROR EraseMediaCounter: ErrDesc: %s", static_cast<int>(record),
                reason);
    report_.failure(s_.kordex, kStatusWaiting, 647, s_.syncPass.syncText, vantor::log::Level::error,
                    rowName(r_.mediaId));
    if (++s_.syncPass.errorRepeats > 3) s_.syncPass.errorRepeats = 0;
    // Sent again by a later pass, in place, to the id it keeps.
    char back[200];
    std::snprintf(back, sizeof back,
                  "UPDATE tblmidias SET sinc=" SINC_SQL(SINC_TO_SEND)
                  " WHERE id=%d AND sinc=" SINC_SQL(SINC_ON_HUB) " AND id_controladora=%d",
                  static_cast<int>(r_.mediaId), static_cast<int>(record));
    if (db_.exec2(back) < 0)
      report_.cut(kStatusCommandFailed, 647, db_.GetError(), rowName(r_.mediaId));
    return cutShort();
  }

  cVantorServer& s_;
  cBD& db_;
  tpMIDIA_SINC& r_;
  tpKORDEX_SDK_VANTOR_MEDIA& media_;
  cKORDEX_CMD* const hub_;
  const SincReport report_;
  const bool isNew_;
  uint32_t reserved_;  // the hub id reserved for a medium new on the hub
  uint32_t heldUser_ = 0;  // the hub user id the write was counted under, or 0
  RowState state_;
  // The hub command's error text, class and the two numbers it gives with
  // them (kOwnerMissing and the owner's hub id, for an owner it lacks).
  char errorText_[1024] = "";
  int errorClass_ = 0;
  int first_ = 0;
  int second_ = 0;
};

}  // namespace

void SincSetText(char* out, size_t size, const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vsnprintf(out, size, format, args);
  va_end(args);
}

const char* u_Error_Description(int code) {
  switch (code) {
    case 0: return "OK";
    case KORDEX_SDK_RESULT_NOT_CONNECTED: return "ERRO OU NAO CONECTADO";
    case KORDEX_SDK_RESULT_NOTHING: return "NAO ENCONTRADO";
    case KORDEX_SDK_RESULT_INVALID: return "DADOS INVALIDOS";
    case KORDEX_SDK_RESULT_BUSY: return "OCUPADO";
    case KORDEX_SDK_RESULT_NO_ANSWER: return "SEM RESPOSTA";
    default: return "DESCONHECIDO";
  }
}

bool SincTakeMediumOffTheHub(cVantorServer* server, uint32_t hubMediaId, uint32_t mediaId) {
  char errorText[1024] = "";
  int errorClass = 0;
  const int r =
      KORDEX_SDK_MediaDelete(server->config->HubHandle(), hubMediaId, errorText, &errorClass);
  const std::string what = "registro " + std::to_string(hubMediaId);
  if (r == 0) {
    SincLog(vantor::log::Level::warning, server->clientId, kFunc,
            rowName(mediaId) + ": " + what + " desfeito no cKordex");
    return true;
  }
  SincReport(*server, kFunc)
      .failure(kStatusCommandFailed, 749,
               what + " nao desfeito no cKordex: " + std::to_string(r) + " " +
                   u_Error_Description(r) + " " + errorText,
               vantor::log::Level::error, rowName(mediaId));
  return false;
}

int SincData_MediaAdd(cVantorServer* server, cBD* db, tpMIDIA_SINC* record,
                      tpKORDEX_SDK_VANTOR_MEDIA* media) {
  return MediaWrite(*server, *db, *record, *media).run();
}
