// The user writes of the synchronisation pass: the users waiting to be sent
// go to the hub a batch at a time; each is written, marked on the hub with
// the media that go with it, and its counters erased. A user the hub refuses
// for its own content is noted on its row and waits until someone edits it;
// the users behind it go on.
#include <cstdio>
#include <string>

#include "hub-sdk/kordex_sdk.h"
#include "utils/sinc_codes.h"
#include "utils/sql_state.h"
#include "vantor-server/server/cadences.h"
#include "vantor-server/server/status_channel.h"
#include "vantor-server/server/vantor_server.h"
#include "vantor-server/sync/sinc_hub_ids.h"
#include "vantor-server/sync/sinc_pass.h"
#include "vantor-server/sync/sinc_queues.h"
#include "vantor-server/sync/sinc_row_notes.h"
#include "vantor-server/sync/sinc_steps.h"
#include "zavt/document_type.h"
#include "zavt/log.h"
#include "zavt/options.h"
#include "zavt/time_seam.h"
#include "zavt/u_string.h"
#include "zavt/zavt_vantor.h"

namespace {

using vantor::cadence::kRetryPauseMs;

// A user refused for what it carries (name, texts), not for the hub's state.
bool userContentRefusal(int result, int errorClass) {
  if (result == KORDEX_SDK_RESULT_BUSY || result == KORDEX_SDK_RESULT_NO_ANSWER) return false;
  return errorClass == KORDEX_SDK_ERROR_REFUSED || errorClass == KORDEX_SDK_ERROR_USER_REFUSED ||
         errorClass == KORDEX_SDK_ERROR_USER_TEXT;
}

std::string userName(uint32_t userId) { return "usuario " + std::to_string(userId); }

// The hub user id a medium of the user is filed under once the user is
// written under `hubId`: that id, unless the medium is still on the hub
// under another user's record, whose id it keeps (sinc_hub_ids.h).
std::string rememberedHubUser(uint32_t hubId) {
  const std::string id = std::to_string(hubId);
  return "CASE WHEN id_controladora>0 AND COALESCE(user_id_ct,0)>0 AND user_id_ct<>" + id +
         " THEN user_id_ct ELSE " + id + " END";
}

}  // namespace

bool SincPass::nameFixUp(uint32_t userId, uint32_t releasedHubId) {
  char name[64];
  std::snprintf(name, sizeof name, "USUARIO SEM NOME. GERADO AUTOM. %d", static_cast<int>(userId));
  const int renamed = run(std::string("UPDATE tblusuarios SET nome='") + name + "',sinc_error=''" +
                          SincReleaseHubIdSql(releasedHubId) + " WHERE id=" + std::to_string(userId) +
                          " AND COALESCE(nome,'')='' RETURNING id");
  if (renamed < 0)
    report.failure(kStatusCommandFailed, 459,
                   databaseError("Erro dando nome ao usuário " + std::to_string(userId)));
  else if (renamed > 0)
    SincLog(vantor::log::Level::warning, s.clientId, kSincPassFunc,
            userName(userId) + " sem nome: gravado como " + name);
  return renamed > 0;
}

bool SincPass::undoUser(uint32_t hubId, uint32_t userId) {
  char text[1024] = "";
  const int r = KORDEX_SDK_UserDelete(hub, hubId, text);
  const std::string who = userName(userId) + ": registro " + std::to_string(hubId);
  if (r == 0) {
    SincLog(vantor::log::Level::warning, s.clientId, kSincPassFunc, who + " desfeito no cKordex");
    return true;
  }
  report.failure(kStatusCommandFailed, 536,
                 who + " nao desfeito no cKordex: " + std::to_string(r) + " " + text);
  return false;
}

bool SincPass::refuseUser(uint32_t userId, const std::string& reason,
                          const std::string& unchanged, uint32_t releasedHubId) {
  SincLog(vantor::log::Level::warning, s.clientId, kSincPassFunc,
          userName(userId) + " recusado: " + reason);
  std::string literal;
  return db.SqlLiteral(SincStorableReason(reason, 200), literal) == 0 &&
         run("update tblusuarios set sinc_error=left('RECUSADO ['||COALESCE(data_edicao::text,"
             "'')||'] '||" + literal + ",255)" + SincReleaseHubIdSql(releasedHubId) + " where id=" +
             std::to_string(userId) + unchanged) >= 0;
}

SincStage SincPass::userBatch(bool* more) {
  *more = false;
  SincUserBatch batch;
  if (const auto end = readUserBatch(&batch)) return *end;
  *more = batch.count > 0;
  for (int row = 0; row < batch.count; ++row) {
    if (!connected()) {
      LOGI("clienteid: %d kordex not connected", s.clientId);
      return SincStage::cut;
    }
    const SincStage end = writeUser(batch, row);
    if (end != SincStage::done) return end;
  }
  return SincStage::done;
}

std::optional<SincStage> SincPass::readUserBatch(SincUserBatch* batch) {
  // The users of the batch, by id, each with what its hub write needs.
  static const std::string ids =
      std::string("select distinct tblmidias.user_id from tblmidias  inner join tblusuarios on "
                  "tblusuarios.id=tblmidias.user_id  where ") +
      kSincUsersToWrite + " and ( tblmidias.user_id>";
  static const std::string withFields =
      std::string("select ") + kVantorUserColumns + " from tblusuarios where tblusuarios.id in (" +
      ids;
  // Read alone when a text of the batch cannot be read: each user is then
  // loaded by itself, so that only that one is refused.
  static const std::string idsAlone =
      std::string("select distinct tblmidias.user_id, tblusuarios.id_controladora, "
                  "COALESCE(quote_literal(tblusuarios.sinc),'NULL'), "
                  "COALESCE(quote_literal(tblusuarios.data_edicao::text),'NULL') from tblmidias  "
                  "inner join tblusuarios on tblusuarios.id=tblmidias.user_id  where ") +
      kSincUsersToWrite + " and ( tblmidias.user_id>";
  // The pass's first batch holds one user, so that its media, and the first
  // credential, follow at once.
  const std::string limit = firstBatchDone ? "50" : "1";
  firstBatchDone = true;
  const std::string range = std::to_string(usersAfter) + " ) order by user_id asc LIMIT " + limit;
  batch->count =
      db.exec2((withFields + range + ") order by tblusuarios.id").c_str(), batch->rows.slot());
  batch->loadEach = batch->count < 0 && vantor::db::IsEncodingError(db.LastSqlState());
  if (batch->loadEach) batch->count = db.exec2((idsAlone + range).c_str(), batch->rows.slot());
  if (batch->count < 0) {
    SincPassDebugLine(__LINE__, "ERRO: %s,", db.GetError());
    return fail(SincStage::cut, 672, databaseError("Erro lendo os usuários a gravar"));
  }
  LOGD("clienteid: %d USUARIO A SEREM GRAVADOS: %d", s.clientId, batch->count);
  // The users of the batch new on the hub get their hub ids first, all in
  // one statement.
  const bool reservedAll =
      batch->loadEach
          ? reserveBatchHubIds("tblusuarios", batch->rows.get(), batch->count,
                               &batch->reservedIds, 0, 1, 2, 3, nullptr, kSincNoOwnerColumn)
          : reserveBatchHubIds("tblusuarios", batch->rows.get(), batch->count,
                               &batch->reservedIds, kVantorUserColId, kVantorUserColHubId,
                               kVantorUserColSinc, kVantorUserColEdited, nullptr,
                               kSincNoOwnerColumn);
  if (!reservedAll)
    return fail(SincStage::cutWithError, 495,
                databaseError("Erro reservando os ids dos usuários"), kRetryPauseMs);
  return std::nullopt;
}

SincStage SincPass::writeUser(const SincUserBatch& batch, int row) {
  ++s.syncPass.activityCount;
  std::snprintf(current, sizeof current, "SincData. Users Add: %d", row);
  record(kStatusWaiting, 384, current);
  ++s.syncPass.syncDone;
  SincUserWrite w;
  db.GetValue(batch.rows.get(), row, 0, &w.user.id);
  usersAfter = w.user.id;
  showUserProgress(row, batch.count);
  if (const auto end = loadUser(batch, row, &w)) return *end;
  // Every mark below lands only on the row as it was read.
  w.unchanged = " AND sinc IS NOT DISTINCT FROM " + w.user.sincLiteral +
                " AND data_edicao::text IS NOT DISTINCT FROM " + w.user.editedLiteral;
  if (const auto end = reserveUserHubId(&w)) return *end;
  if (const auto end = sendUser(&w)) return *end;
  if (const auto end = markUserWritten(w)) return *end;
  return eraseUserCounters(w);
}

void SincPass::showUserProgress(int row, int rows) {
  if (options.dbg_sinc != 0 || options.dbg_db != 0) {
    SincSetText(s.syncPass.syncText, sizeof s.syncPass.syncText, "%06d:> Salvando usuário %d de %d",
                s.syncPass.activityCount.load(), row + 1, rows);
  } else {
    std::snprintf(current, sizeof current, "%2.2f/100.00",
                  static_cast<double>(SincPassPercent(s)));
    SincSetText(s.syncPass.syncText, sizeof s.syncPass.syncText, "Sincronizando dados: %s",
                current);
  }
  LOGD("clienteid: %d %s", s.clientId, s.syncPass.syncText);
  record(kStatusWaiting, 414, current);
}

std::optional<SincStage> SincPass::loadUser(const SincUserBatch& batch, int row,
                                            SincUserWrite* w) {
  tpUSER& user = w->user;
  const auto fromBatch = batch.reservedIds.find(user.id);
  const uint32_t reservedWithBatch = fromBatch != batch.reservedIds.end() ? fromBatch->second : 0;
  if (!batch.loadEach) {
    // As the batch read it; the hub id reserved for it since then, if any.
    VANTOR_USER_FromRow(&db, batch.rows.get(), row, &user);
    if (user.hubId == 0) {
      w->reserved = reservedWithBatch;
      user.hubId = w->reserved;
    }
    return std::nullopt;
  }
  const int loaded = VANTOR_USER_Load_SINC_MODE(*s.config, &user, &db);
  if (loaded == kVantorUserMissing) return SincStage::done;  // deleted meanwhile
  if (loaded != kVantorUserLoaded && vantor::db::IsEncodingError(db.LastSqlState())) {
    // A text of the row cannot be read in the session's encoding: it gives
    // back the id reserved for it with the batch, so its media wait for it
    // instead of going out under an owner the hub lacks.
    if (!refuseUser(user.id, db.GetError(), "", reservedWithBatch))
      return fail(SincStage::cutWithError, 536, databaseError(), kRetryPauseMs);
    return SincStage::done;
  }
  if (loaded != kVantorUserLoaded)
    return fail(SincStage::cut, 672,
                databaseError("Erro lendo o usuário " + std::to_string(user.id)));
  if (reservedWithBatch != 0 && reservedWithBatch == user.hubId) w->reserved = user.hubId;
  return std::nullopt;
}

// A user new on the hub has its hub id stored before the write: by the
// batch, or here when the row changed since the batch was read.
std::optional<SincStage> SincPass::reserveUserHubId(SincUserWrite* w) {
  if (w->user.hubId != 0) return std::nullopt;
  const uint32_t userId = w->user.id;
  switch (SincReserveHubId(&db, "tblusuarios", userId, w->unchanged, &w->reserved,
                           kSincUserRowsHaveNoOwner)) {
    case SincHubIdReservation::reserved:
      w->user.hubId = w->reserved;
      return std::nullopt;
    case SincHubIdReservation::changed:
      return SincStage::done;  // the next pass takes it as it is
    case SincHubIdReservation::failed:
      return fail(SincStage::cutWithError, 495,
                  databaseError("Erro reservando o id do usuário " + std::to_string(userId)),
                  kRetryPauseMs);
    case SincHubIdReservation::full:
      break;
  }
  return fail(SincStage::cutWithError, 495,
              "UserAdd ERROR idController=0: nenhum id livre para o usuário " +
                  std::to_string(userId),
              kRetryPauseMs);
}

std::optional<SincStage> SincPass::sendUser(SincUserWrite* w) {
  tpUSER& user = w->user;
  const uint32_t hubId = user.hubId;
  tpKORDEX_SDK_VANTOR_USER& u = s.syncPass.sdkUser;
  u.name = user.name.data();
  u.surname = user.surname.data();
  for (int k = 0; k < 8; ++k) u.field[k] = user.field[k].data();
  u.phone = user.phone.data();
  u.document = user.document.data();
  u.document_type = static_cast<char>(VANTOR_TIPO_Documento(user.documentType));
  u.id_controller = hubId;
  u.byte1 = user.byte1;
  u.byte2 = user.byte2;
  u.value1 = user.value1;
  u.value2 = user.value2;
  u.sys_user_id = user.id;
  LOGD("UserAdd:\tid: %d\r\n\rId controladora: %d\r\n\rNome: %s %s", static_cast<int>(user.id),
       static_cast<int>(hubId), user.name.c_str(), user.surname.c_str());
  SincNoteShownTextSubstitutes(s.clientId, user.id, u);

  cVantorServer::Yield(1);
  const int64_t t0 = vantor::timeseam::monotonicMs();
  const int r = KORDEX_SDK_UserAdd(hub, &u, errorText, &errorClass);
  LOGD("clienteid: %d T: %d ms", s.clientId,
       static_cast<int>(vantor::timeseam::monotonicMs() - t0));
  s.syncPass.sdkUser = tpKORDEX_SDK_VANTOR_USER{};  // its texts belong to `user`
  if (r == 0) return std::nullopt;

  SincSetText(current, sizeof current, "UserAdd ERROR: %d [%s]\r\n\t%d %s", r,
              u_Error_Description(r), errorClass, errorText);
  const bool content = userContentRefusal(r, errorClass);
  const bool nameless =
      u_string(errorText).ContainsIgnoreCase("the name must be a minimum of 1 characters");
  // A refusal of this row is told with the row; anything else ends the pass.
  if (content || nameless)
    report.failure(kStatusCommandFailed, 459, current, vantor::log::Level::error,
                   userName(user.id));
  else
    report.hubCut(kStatusCommandFailed, 459, current, userName(user.id));
  // Refused for its content, the user made nothing on the hub and gives its
  // new id back; a hub that did not answer may have made the record, which
  // the next attempt writes again under that id.
  const uint32_t release = content ? w->reserved : 0;
  if (nameless && nameFixUp(user.id, release))
    return SincStage::done;  // a later pass sends it under its new name
  if (!content) return fail(SincStage::cutWithError, 459, "", kRetryPauseMs);
  // The user waits until someone edits it, and the rest go on.
  if (!refuseUser(user.id, errorText, w->unchanged, release))
    return fail(SincStage::cutWithError, 536, databaseError(), kRetryPauseMs);
  return SincStage::done;
}

std::optional<SincStage> SincPass::markUserWritten(const SincUserWrite& w) {
  const uint32_t userId = w.user.id;
  const uint32_t hubId = w.user.hubId;
  const std::string remembered = rememberedHubUser(hubId);
  char sql[1024];
  if (!w.isNew()) {
    std::snprintf(sql, sizeof sql,
                  "WITH u AS (update tblusuarios set sinc_error='',sinc_option=0,"
                  "sinc=" SINC_SQL(SINC_ON_HUB) " where id=%d%s RETURNING id), m AS (update "
                  "tblmidias set user_id_ct=%s where (user_id IN (SELECT id FROM u) and "
                  "sinc<>" SINC_SQL(SINC_TO_DELETE) " AND sinc<>" SINC_SQL(SINC_DELETED) ")) "
                  "SELECT count(*) FROM u",
                  static_cast<int>(userId), w.unchanged.c_str(), remembered.c_str());
  } else {
    // The media that go with the user's new hub id: those still meant for
    // the hub, never those being removed or removed on purpose.
    std::snprintf(sql, sizeof sql,
                  "WITH u AS (UPDATE tblusuarios set sinc_error='',sinc_option=0,"
                  "sinc=" SINC_SQL(SINC_ON_HUB) ",id_controladora=%u where id=%u%s RETURNING id), "
                  "m AS (UPDATE tblmidias set user_id_ct=%s,sinc=" SINC_SQL(SINC_TO_SEND) " where "
                  "(user_id IN (SELECT id FROM u) and (sinc IS NULL OR sinc IN "
                  SINC_MEANT_FOR_THE_HUB_CODES "))) SELECT count(*) FROM u",
                  hubId, userId, w.unchanged.c_str(), remembered.c_str());
  }
  const int marked = runCount(sql);
  if (marked < 0) {
    if (vantor::db::IsEncodingError(db.LastSqlState())) {
      // Refused for its text: a record made for it in this exchange leaves
      // the hub again, and the row gives its new id back.
      if (w.isNew()) undoUser(hubId, userId);
      if (refuseUser(userId, db.GetError(), w.unchanged, w.reserved)) return SincStage::done;
    }
    const std::string text = databaseError("Erro marcando o usuário " + std::to_string(userId));
    SincSetText(s.syncPass.syncText, sizeof s.syncPass.syncText, "UserAdd ERROR updating userid");
    return fail(SincStage::cutWithError, 536, text, kRetryPauseMs);
  }
  if (marked == 0) {
    // Changed while the hub worked: it keeps its new state. A record no row
    // holds any longer (the row was deleted) leaves the hub again; one the
    // row still holds goes with the row's new code.
    if (w.isNew() && SincRowsHoldingHubId(&db, "tblusuarios", hubId) == 0) undoUser(hubId, userId);
    return SincStage::done;
  }
  return std::nullopt;
}

// The user's access counters on the hub start again from zero, unless its
// option word keeps them. A failed erase sends the user back to the queue:
// the next pass writes it again and erases again.
SincStage SincPass::eraseUserCounters(const SincUserWrite& w) {
  const uint32_t userId = w.user.id;
  const uint32_t hubId = w.user.hubId;
  const char* counter = nullptr;
  const char* published = nullptr;
  int line = 0;
  int erased = 0;
  if ((w.user.option & kKeepUserCounter) == 0 &&
      (erased = KORDEX_SDK_VANTOR_EraseUserCounter(hub, static_cast<int32_t>(hubId))) != 0) {
    counter = "EraseUserCounter";
    published = "UserAdd ERROR EraseUserCounter: ErrDesc: %s";
    line = 583;
  } else if ((w.user.option & kKeepVacancyCounter) == 0 &&
             (erased = KORDEX_SDK_VANTOR_EraseVacancyCounter(hub, static_cast<int32_t>(hubId))) !=
                 0) {
    counter = "EraseVacancyCounter";
    published = "UserAdd ERROR Erase Vacancy Counter: ErrDesc: %s";
    line = 612;
  }
  if (counter == nullptr) return SincStage::done;

  char reason[256];
  std::snprintf(reason, sizeof reason, "registro %u: %s: %d %s", hubId, counter, erased,
                u_Error_Description(erased));
  if (SincPassDebugAll()) SincPassDebugLine(__LINE__, ">USERADD ERROR KORDEX. ErrDesc: %s", reason);
  report.hubCut(kStatusCommandFailed, line, reason, userName(userId));
  if (++s.syncPass.errorRepeats > 3) {
    s.syncPass.errorRepeats = 0;
    SincSetText(s.syncPass.syncText, sizeof s.syncPass.syncText, published, reason);
  }
  if (run("UPDATE tblusuarios SET sinc=" SINC_SQL(SINC_TO_SEND) " WHERE id=" +
          std::to_string(userId) + " AND sinc=" SINC_SQL(SINC_ON_HUB) " AND id_controladora=" +
          std::to_string(hubId)) < 0)
    report.cut(kStatusCommandFailed, line,
               databaseError("Erro devolvendo o usuário " + std::to_string(userId) + " à fila"));
  return fail(SincStage::cutWithError, line, "", vantor::cadence::kCounterErasePauseMs);
}
