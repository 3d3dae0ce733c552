// The synchronisation pass of users and media, and the data step of the
// synchronisation tick that runs it.
//
// The pass works in a fixed order: users removed, media removed, then users
// written a batch at a time, each batch followed by its media. What it counts and what it works on use the same
// conditions (sinc_queues.h), so a hub with nothing to do gets an idle pass;
// a count that fails is a database failure, never a zero. A row new on the
// hub has its hub id chosen and stored before the write (sinc_hub_ids.h), so
// a lost reply or a restart rewrites the same record and a new row never
// takes an id another row keeps. A row the hub
// refuses for its own content keeps its reason and lets the rows behind it
// through; a hub that does not answer cuts the pass short. Every mark is
// tested, and a mark after a hub write only lands on a row that did not
// change while the hub worked. A statement about one row that the database
// refuses for the row's own text (a character its encoding cannot hold) is a
// refusal of that row too, never a database failure that ends the pass.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <exception>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "hub-sdk/kordex_sdk.h"
#include "platform/debug_printer.h"
#include "utils/cBD.h"
#include "utils/data_reader.h"
#include "utils/sql_state.h"
#include "utils/vantor_user_loader.h"
#include "vantor-server/server/status_channel.h"
#include "vantor-server/server/vantor_server.h"
#include "vantor-server/sync/sinc_data.h"
#include "vantor-server/sync/sinc_hub_ids.h"
#include "vantor-server/sync/sinc_queues.h"
#include "vantor-server/sync/sinc_report.h"
#include "vantor-server/sync/sinc_row_notes.h"
#include "vantor-server/sync/sinc_steps.h"
#include "zavt/connection_retest.h"
#include "zavt/document_type.h"
#include "zavt/log.h"
#include "zavt/options.h"
#include "zavt/time_seam.h"
#include "zavt/u_string.h"
#include "zavt/u_thread.h"
#include "zavt/zavt_vantor.h"

namespace {

constexpr const char* kFunc = "SincData";

// Counts of the queues, with the conditions the stages work with.
const std::string kCountUsers =
    std::string("select (select count(*) from tblusuarios where ") + kSincUsersToRemove +
    ") + (select count(distinct tblmidias.user_id) from tblmidias  inner join tblusuarios on "
    "tblusuarios.id=tblmidias.user_id  where " + kSincUsersToWrite + ")";
const std::string kCountMediaWrites =
    std::string("select COUNT(*)  from tblmidias inner join tblusuarios on "
                "tblmidias.user_id=tblusuarios.id where ") + kSincMediaToWrite;
const std::string kCountMediaDeletes =
    std::string("select COUNT(*)  from tblmidias WHERE ") + kSincMediaToRemove;
// Media to remove and media to write, in two columns.
const std::string kCountMedia =
    "select (" + kCountMediaDeletes + "), (" + kCountMediaWrites + ")";

bool anyDbg() {
  return options.dbg_all != 0 || options.dbg_db != 0 || options.dbg_sinc_media != 0 ||
         options.dbg_sinc_user != 0;
}
bool dbgSincAllDb() { return options.dbg_sinc != 0 || options.dbg_all != 0 || options.dbg_db != 0; }

void debugLine(int line, const char* format, ...) __attribute__((format(printf, 2, 3)));
void debugLine(int line, const char* format, ...) {
  char text[2048];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  DEBUG_Printf(DEBUG_HEADER_FMT, DEBUG_PrintAppExecFileName(), kFunc, line);
  DEBUG_Printf("%s", text);
}

float percentOf(const cVantorServer& s) {
  const float total = static_cast<float>(s.syncTotal.load());
  return total != 0.0f ? static_cast<float>(s.syncDone.load()) / total * 100.0f : 0.0f;
}

// A user refused for what it carries (name, texts), not for the hub's state.
bool userContentRefusal(int result, int errorClass) {
  if (result == KORDEX_SDK_RESULT_BUSY || result == KORDEX_SDK_RESULT_NO_ANSWER) return false;
  return errorClass == KORDEX_SDK_ERROR_REFUSED || errorClass == KORDEX_SDK_ERROR_USER_REFUSED ||
         errorClass == KORDEX_SDK_ERROR_USER_TEXT;
}

// How a stage of the pass ended.
enum class Stage { done, cut, cutWithError };

// One pass's local state.
struct Pass {
  cVantorServer& s;
  cBD db;
  cKORDEX_CMD* hub;
  SincReport report;
  char current[1024] = "";
  char errorText[1024] = "";
  int errorClass = 0;

  explicit Pass(cVantorServer& server)
      : s(server),
        db(server.config->ConnInfo().c_str(), kFunc),
        hub(server.config->HubHandle()),
        report(server, kFunc) {
    db.BorrowConnection(server.KeptConnection(server.syncConnection, kFunc, false));
  }

  void record(int ret, int line, const char* desc) { s.sinc.WriteRecord(ret, kFunc, line, desc); }
  bool connected() { return KORDEX_SDK_CMD_Connected(hub) == 0; }

  // Runs a statement that must land; its row count, or -1.
  int run(const std::string& sql) {
    pg_result* r = nullptr;
    const int rows = db.exec2(sql.c_str(), &r);
    cBD::resClear(&r);
    return rows;
  }
  // The integer of a one-cell statement (count of marked rows), or -1.
  int runCount(const std::string& sql) {
    pg_result* r = nullptr;
    const int rows = db.exec2(sql.c_str(), &r);
    int value = -1;
    if (rows > 0) db.GetValue(r, 0, 0, &value);
    cBD::resClear(&r);
    return value;
  }
  // `step`, when given, heads the text: it tells this failure apart from
  // another of the pass that has the same line number.
  void databaseFailure(int line, const std::string& step = "", int ret = kStatusCommandFailed) {
    if (step.empty())
      SincSetText(current, sizeof current, "%s", db.GetError());
    else
      SincSetText(current, sizeof current, "%s: %s", step.c_str(), db.GetError());
    report.failure(ret, line, current);
  }

  // Notes on the user's row why it was refused; it waits until someone
  // edits it (its edit time is part of the note). `unchanged`, when given,
  // keeps the note off a row that changed since it was read. `releasedHubId`,
  // when not 0, is the hub id reserved for the user in this pass: the row
  // gives it back, as nothing was made on the hub under it. False when the
  // note could not be written.
  bool refuseUser(uint32_t userId, const std::string& reason, const std::string& unchanged,
                  uint32_t releasedHubId = 0);
  // Writes the next batch of users (up to 50, in id order after
  // `usersAfter`); `more` says whether the batch held any.
  Stage userBatch(bool* more);
  Stage mediaDeletes();
  // Writes the media waiting to be sent whose owners' ids are above
  // `ownersAfter` and at most `ownersUpTo` (all of them when 0).
  Stage mediaWrites(uint32_t ownersAfter, uint32_t ownersUpTo);

  uint32_t usersAfter = 0;  // users are taken in id order; a refused one stays behind
  bool firstBatchDone = false;
  std::set<uint32_t> mediaSeen;  // media this pass took up already
  int mediaWritten = 0;
  int mediaToWrite = 0;  // as counted at the start of the pass
  // Names a user without a name, clearing its refusal so that a later pass
  // sends it under the new name. True when the user was renamed.
  bool nameFixUp(uint32_t userId, uint32_t releasedHubId);
  bool undoUser(uint32_t hubId, uint32_t userId);
  // Reserves hub ids, in one statement, for the rows of a batch `result`
  // that have none, leaving out those in `skip`: its columns hold the row's
  // id, its hub id and its code and edit time as SQL literals. False when
  // the statement failed.
  bool reserveBatchHubIds(const char* table, pg_result* result, int rows,
                          std::map<uint32_t, uint32_t>* reserved, int idCol, int hubIdCol,
                          int sincCol, int editedCol, const std::set<uint32_t>* skip = nullptr);
};

bool Pass::reserveBatchHubIds(const char* table, pg_result* result, int rows,
                              std::map<uint32_t, uint32_t>* reserved, int idCol, int hubIdCol,
                              int sincCol, int editedCol, const std::set<uint32_t>* skip) {
  std::vector<SincHubIdRequest> requests;
  for (int i = 0; i < rows; ++i) {
    SincHubIdRequest request;
    uint32_t hubId = 0;
    db.GetValue(result, i, idCol, &request.rowId);
    db.GetValue(result, i, hubIdCol, &hubId);
    if (hubId != 0 || (skip != nullptr && skip->count(request.rowId) != 0)) continue;
    request.sincLiteral = db.GetString(result, i, sincCol).c_str();
    request.editedLiteral = db.GetString(result, i, editedCol).c_str();
    requests.push_back(std::move(request));
  }
  return SincReserveHubIds(&db, table, requests, reserved);
}

bool Pass::nameFixUp(uint32_t userId, uint32_t releasedHubId) {
  char name[64];
  std::snprintf(name, sizeof name, "USUARIO SEM NOME. GERADO AUTOM. %d", static_cast<int>(userId));
  const int renamed = run(std::string("UPDATE tblusuarios SET nome='") + name + "',sinc_error=''" +
                          SincReleaseHubIdSql(releasedHubId) + " WHERE id=" + std::to_string(userId) +
                          " AND COALESCE(nome,'')='' RETURNING id");
  if (renamed < 0)
    databaseFailure(459, "Erro dando nome ao usuário " + std::to_string(userId));
  else if (renamed > 0)
    SincLog(vantor::log::Level::warning, s.clientId, kFunc,
            "usuario " + std::to_string(userId) + " sem nome: gravado como " + name);
  return renamed > 0;
}

bool Pass::undoUser(uint32_t hubId, uint32_t userId) {
  char text[1024] = "";
  const int r = KORDEX_SDK_UserDelete(hub, hubId, text);
  const std::string who =
      "usuario " + std::to_string(userId) + ": registro " + std::to_string(hubId);
  if (r == 0) {
    SincLog(vantor::log::Level::warning, s.clientId, kFunc, who + " desfeito no cKordex");
    return true;
  }
  report.failure(kStatusCommandFailed, 536,
                 who + " nao desfeito no cKordex: " + std::to_string(r) + " " + text);
  return false;
}

bool Pass::refuseUser(uint32_t userId, const std::string& reason, const std::string& unchanged,
                      uint32_t releasedHubId) {
  SincLog(vantor::log::Level::warning, s.clientId, kFunc,
          "usuario " + std::to_string(userId) + " recusado: " + reason);
  std::string literal;
  return db.SqlLiteral(SincStorableReason(reason, 200), literal) == 0 &&
         run("update tblusuarios set sinc_error=left('RECUSADO ['||COALESCE(data_edicao::text,"
             "'')||'] '||" + literal + ",255)" + SincReleaseHubIdSql(releasedHubId) + " where id=" +
             std::to_string(userId) + unchanged) >= 0;
}

Stage Pass::userBatch(bool* more) {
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
  uint32_t& after = usersAfter;
  *more = false;
  {
    // The pass's first batch holds one user, so that its media, and the
    // first credential, follow at once.
    const std::string limit = firstBatchDone ? "50" : "1";
    firstBatchDone = true;
    const std::string range = std::to_string(after) + " ) order by user_id asc LIMIT " + limit;
    pg_result* result = nullptr;
    int rows = db.exec2((withFields + range + ") order by tblusuarios.id").c_str(), &result);
    const bool loadEach = rows < 0 && vantor::db::IsEncodingError(db.LastSqlState());
    if (loadEach) rows = db.exec2((idsAlone + range).c_str(), &result);
    if (rows < 0) {
      debugLine(__LINE__, "ERRO: %s,", db.GetError());
      databaseFailure(672, "Erro lendo os usuários a gravar");
      return Stage::cut;
    }
    LOGD("clienteid: %d USUARIO A SEREM GRAVADOS: %d", s.clientId, rows);
    *more = rows > 0;
    // The users of the batch new on the hub get their hub ids first, all in
    // one statement.
    std::map<uint32_t, uint32_t> batchIds;
    const bool reservedAll =
        loadEach ? reserveBatchHubIds("tblusuarios", result, rows, &batchIds, 0, 1, 2, 3)
                 : reserveBatchHubIds("tblusuarios", result, rows, &batchIds, kVantorUserColId,
                                      kVantorUserColHubId, kVantorUserColSinc,
                                      kVantorUserColEdited);
    if (!reservedAll) {
      databaseFailure(495, "Erro reservando os ids dos usuários");
      cBD::resClear(&result);
      cVantorServer::RetryPause();
      return Stage::cutWithError;
    }
    for (int i = 0; i < rows; ++i) {
      if (!connected()) {
        LOGI("clienteid: %d kordex not connected", s.clientId);
        cBD::resClear(&result);
        return Stage::cut;
      }
      ++s.activityCount;
      std::snprintf(current, sizeof current, "SincData. Users Add: %d", i);
      record(kStatusWaiting, 384, current);
      ++s.syncDone;
      tpUSER user;
      db.GetValue(result, i, 0, &user.id);
      after = user.id;
      if (options.dbg_sinc != 0 || options.dbg_db != 0) {
        SincSetText(s.syncText, sizeof s.syncText, "%06d:> Salvando usuário %d de %d",
                    s.activityCount.load(), i + 1, rows);
      } else {
        std::snprintf(current, sizeof current, "%2.2f/100.00", static_cast<double>(percentOf(s)));
        SincSetText(s.syncText, sizeof s.syncText, "Sincronizando dados: %s", current);
      }
      LOGD("clienteid: %d %s", s.clientId, s.syncText);
      record(kStatusWaiting, 414, current);

      const auto fromBatch = batchIds.find(user.id);
      uint32_t reserved = 0;
      if (!loadEach) {
        // As the batch read it; the hub id reserved for it since then, if any.
        VANTOR_USER_FromRow(&db, result, i, &user);
        if (fromBatch != batchIds.end() && user.hubId == 0) {
          reserved = fromBatch->second;
          user.hubId = reserved;
        }
      } else {
        const int loaded = VANTOR_USER_Load_SINC_MODE(*s.config, &user, &db);
        if (loaded == 6) continue;  // deleted meanwhile
        if (loaded != 0 && vantor::db::IsEncodingError(db.LastSqlState())) {
          // A text of the row cannot be read in the session's encoding: it
          // gives back the id reserved for it with the batch, so its media
          // wait for it instead of going out under an owner the hub lacks.
          if (!refuseUser(user.id, db.GetError(), "",
                          fromBatch != batchIds.end() ? fromBatch->second : 0)) {
            databaseFailure(536);
            cBD::resClear(&result);
            cVantorServer::RetryPause();
            return Stage::cutWithError;
          }
          continue;
        }
        if (loaded != 0) {
          databaseFailure(672, "Erro lendo o usuário " + std::to_string(user.id));
          cBD::resClear(&result);
          return Stage::cut;
        }
        if (fromBatch != batchIds.end() && fromBatch->second == user.hubId) reserved = user.hubId;
      }
      // Every mark below lands only on the row as it was read.
      const std::string unchanged = " AND sinc IS NOT DISTINCT FROM " + user.sincLiteral +
                                    " AND data_edicao::text IS NOT DISTINCT FROM " +
                                    user.editedLiteral;
      // A user new on the hub has its hub id stored before the write: by the
      // batch, or here when the row changed since the batch was read.
      if (user.hubId == 0) {
        const SincHubIdReservation got =
            SincReserveHubId(&db, "tblusuarios", user.id, unchanged, &reserved);
        if (got == SincHubIdReservation::changed) continue;  // the next pass takes it as it is
        if (got != SincHubIdReservation::reserved) {
          if (got == SincHubIdReservation::failed)
            databaseFailure(495, "Erro reservando o id do usuário " + std::to_string(user.id));
          else
            report.failure(kStatusCommandFailed, 495,
                           "UserAdd ERROR idController=0: nenhum id livre para o usuário " +
                               std::to_string(user.id));
          cBD::resClear(&result);
          cVantorServer::RetryPause();
          return Stage::cutWithError;
        }
        user.hubId = reserved;
      }
      const bool isNew = reserved != 0;
      const uint32_t hubId = user.hubId;

      tpKORDEX_SDK_VANTOR_USER& u = s.sdkUser;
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
      s.sdkUser = tpKORDEX_SDK_VANTOR_USER{};  // its texts belong to `user`

      if (r != 0) {
        SincSetText(current, sizeof current, "UserAdd ERROR: %d [%s]\r\n\t%d %s", r,
                    u_Error_Description(r), errorClass, errorText);
        report.failure(kStatusCommandFailed, 459, current, vantor::log::Level::error,
                       "usuario " + std::to_string(user.id));
        const bool content = userContentRefusal(r, errorClass);
        // Refused for its content, the user made nothing on the hub and
        // gives its new id back; a hub that did not answer may have made
        // the record, which the next attempt writes again under that id.
        const uint32_t release = content ? reserved : 0;
        if (u_string(errorText).ContainsIgnoreCase("the name must be a minimum of 1 characters") &&
            nameFixUp(user.id, release))
          continue;  // a later pass sends it under its new name
        if (content) {
          // The user waits until someone edits it, and the rest go on.
          if (!refuseUser(user.id, errorText, unchanged, release)) {
            databaseFailure(536);
            cBD::resClear(&result);
            cVantorServer::RetryPause();
            return Stage::cutWithError;
          }
          continue;
        }
        cBD::resClear(&result);
        cVantorServer::RetryPause();
        return Stage::cutWithError;
      }

      int marked = -1;
      if (!isNew) {
        char sql[700];
        std::snprintf(sql, sizeof sql,
                      "WITH u AS (update tblusuarios set sinc_error='',sinc_option=0,sinc='1' "
                      "where id=%d%s RETURNING id), m AS (update tblmidias set user_id_ct=%d where "
                      "(user_id IN (SELECT id FROM u) and sinc<>'2' AND sinc<>'D')) SELECT count(*) "
                      "FROM u",
                      static_cast<int>(user.id), unchanged.c_str(), static_cast<int>(hubId));
        marked = runCount(sql);
      } else {
        // The media that go with the user's new hub id: those still meant
        // for the hub, never those being removed or removed on purpose.
        char sql[900];
        std::snprintf(sql, sizeof sql,
                      "WITH u AS (UPDATE tblusuarios set "
                      "sinc_error='',sinc_option=0,sinc='1',id_controladora=%u where id=%u%s "
                      "RETURNING id), m AS (UPDATE tblmidias set user_id_ct=%u,sinc='0' where "
                      "(user_id IN (SELECT id FROM u) and (sinc IS NULL OR sinc IN "
                      "('0','1','5','9')))) SELECT count(*) FROM u",
                      hubId, user.id, unchanged.c_str(), hubId);
        marked = runCount(sql);
      }
      if (marked < 0) {
        if (vantor::db::IsEncodingError(db.LastSqlState())) {
          // Refused for its text: a record made for it in this exchange
          // leaves the hub again, and the row gives its new id back.
          if (isNew) undoUser(hubId, user.id);
          if (refuseUser(user.id, db.GetError(), unchanged, reserved)) continue;
        }
        databaseFailure(536, "Erro marcando o usuário " + std::to_string(user.id));
        SincSetText(s.syncText, sizeof s.syncText, "UserAdd ERROR updating userid");
        cBD::resClear(&result);
        cVantorServer::RetryPause();
        return Stage::cutWithError;
      }
      if (marked == 0) {
        // Changed while the hub worked: it keeps its new state. A record no
        // row holds any longer (the row was deleted) leaves the hub again;
        // one the row still holds goes with the row's new code.
        if (isNew && SincRowsHoldingHubId(&db, "tblusuarios", hubId) == 0)
          undoUser(hubId, user.id);
        continue;
      }

      // Counters. A failed erase sends the user back to the queue: the next
      // pass writes it again and erases again.
      const char* counter = nullptr;
      const char* published = nullptr;
      int line = 0;
      int erased = 0;
      if ((user.option & 1) == 0 &&
          (erased = KORDEX_SDK_VANTOR_EraseUserCounter(hub, static_cast<int32_t>(hubId))) != 0) {
        counter = "EraseUserCounter";
        published = "UserAdd ERROR EraseUserCounter: ErrDesc: %s";
        line = 583;
      } else if ((user.option & 2) == 0 &&
                 (erased = KORDEX_SDK_VANTOR_EraseVacancyCounter(
                      hub, static_cast<int32_t>(hubId))) != 0) {
        counter = "EraseVacancyCounter";
        published = "UserAdd ERROR Erase Vacancy Counter: ErrDesc: %s";
        line = 612;
      }
      if (counter != nullptr) {
        char reason[256];
        std::snprintf(reason, sizeof reason, "registro %u: %s: %d %s", hubId, counter, erased,
                      u_Error_Description(erased));
        if (dbgSincAllDb()) debugLine(__LINE__, ">USERADD ERROR KORDEX. ErrDesc: %s", reason);
        report.failure(kStatusCommandFailed, line, reason, vantor::log::Level::error,
                       "usuario " + std::to_string(user.id));
        if (++s.errorRepeats > 3) {
          s.errorRepeats = 0;
          SincSetText(s.syncText, sizeof s.syncText, published, reason);
        }
        if (run("UPDATE tblusuarios SET sinc='0' WHERE id=" + std::to_string(user.id) +
                " AND sinc='1' AND id_controladora=" + std::to_string(hubId)) < 0)
          databaseFailure(line, "Erro devolvendo o usuário " + std::to_string(user.id) +
                                    " à fila");
        cBD::resClear(&result);
        ZAVT::sThread::Sleep(500);
        return Stage::cutWithError;
      }
    }
    cBD::resClear(&result);
    return Stage::done;
  }
}

Stage Pass::mediaDeletes() {
  std::set<uint32_t> seen;
  for (;;) {
    const int count = db.BD_ExecCountQuery(kCountMediaDeletes.c_str());
    if (dbgSincAllDb()) debugLine(__LINE__, "VERIFICANDO MIDIAS A APAGAR");
    static const std::string batch =
        std::string("select tblmidias.id,tblmidias.id_controladora,tblmidias.sinc,tblusuarios.tipo "
                    "FROM tblmidias LEFT JOIN tblusuarios ON tblusuarios.id=tblmidias.user_id "
                    "WHERE ") +
        kSincMediaToRemove + " order by tblmidias.data_edicao asc LIMIT 20; ";
    pg_result* result = nullptr;
    const int rows = db.exec2(batch.c_str(), &result);
    if (rows < 0) {
      debugLine(__LINE__, "ERRO: %s,", db.GetError());
      databaseFailure(792, "Erro lendo as mídias a apagar");
      return Stage::cut;
    }
    if (dbgSincAllDb()) debugLine(__LINE__, "TOTAL DE MIDIAS A APAGAR: %d", rows);
    bool fresh = false;
    for (int i = 0; i < rows; ++i) {
      if (!connected()) {
        cBD::resClear(&result);
        return Stage::cut;
      }
      ++s.activityCount;
      std::snprintf(current, sizeof current, "SincData. Media Delete: %d / %d", i, count);
      record(kStatusWaiting, 737, current);
      const int code = db.GetInt(result, i, 2);
      int ownerType = 0;
      db.GetValue(result, i, 3, &ownerType);
      if (code != 2 && code != 6) continue;
      uint32_t mediaId = 0;
      uint32_t hubId = 0;
      db.GetValue(result, i, 0, &mediaId);
      db.GetValue(result, i, 1, &hubId);
      if (!seen.insert(mediaId).second) continue;
      fresh = true;
      ++s.syncDone;
      SincSetText(s.syncText, sizeof s.syncText, "%06d:> Deletando mídia %d de %d",
                  s.activityCount.load(), i + 1, count);
      debugLine(__LINE__, "%s", s.syncText);
      if (hubId != 0) {
        if (options.dbg_sinc != 0 || options.dbg_db != 0)
          debugLine(__LINE__, "CALL: KORDEX_SDK_MediaDelete");
        const int r = KORDEX_SDK_MediaDelete(hub, hubId, errorText, &errorClass);
        if (options.dbg_sinc != 0 || options.dbg_db != 0)
          debugLine(__LINE__, "CALL: KORDEX_SDK_MediaDelete()=%d", r);
        if (r != 0) {
          SincSetText(current, sizeof current,
                      "DELETANDO MIDIA: midia.id=%d idcontroladora=%d RESPOSTA: %s  ErrDesc: %s",
                      static_cast<int>(mediaId), static_cast<int>(hubId), u_Error_Description(r),
                      errorText);
          if (dbgSincAllDb()) debugLine(__LINE__, "%s", current);
          report.failure(kStatusCommandFailed, 792, current);
          cBD::resClear(&result);
          ZAVT::sThread::Sleep(20000);
          return Stage::cutWithError;
        }
        if (dbgSincAllDb())
          debugLine(__LINE__, "DELETANDO MIDIA: midia.id=%d idcontroladora=%d RESPOSTA: %d",
                    static_cast<int>(mediaId), static_cast<int>(hubId), r);
      }
      // The hub id goes with the code: no stale id is left to remove
      // another credential that the hub gives that id later.
      char sql[400];
      if (code == 2 && ownerType == 2) {
        std::snprintf(sql, sizeof sql, "DELETE FROM tblmidias WHERE id=%u AND sinc='2'", mediaId);
      } else if (code == 2) {
        std::snprintf(sql, sizeof sql,
                      "UPDATE tblmidias SET sinc='D',id_controladora=0,data_delete=NOW(),"
                      "log_operacoes=CONCAT(log_operacoes,'\n',NOW(),'\n','Deletado') WHERE id=%u "
                      "AND sinc='2'",
                      mediaId);
      } else {
        std::snprintf(sql, sizeof sql,
                      "update tblmidias set sinc='7',id_controladora=0 where id=%d AND sinc='6'",
                      static_cast<int>(mediaId));
      }
      if (run(sql) < 0) {
        databaseFailure(1013, "Erro marcando a mídia " + std::to_string(mediaId) + " como apagada");
        cBD::resClear(&result);
        cVantorServer::RetryPause();
        return Stage::cutWithError;
      }
    }
    cVantorServer::Yield(1);
    cBD::resClear(&result);
    if (rows == 0 || !fresh) return Stage::done;
  }
}

Stage Pass::mediaWrites(uint32_t ownersAfter, uint32_t ownersUpTo) {
  const int count = mediaToWrite;
  int& written = mediaWritten;
  std::set<uint32_t>& seen = mediaSeen;
  tpMIDIA_SINC record;
  const std::string query = SincMediaWriteQuery(ownersAfter, ownersUpTo);
  for (;;) {
    LOGD("clienteid: %d VERIFICANDO MIDIAS A GRAVAR. TOTAL: %d", s.clientId, count);
    pg_result* result = nullptr;
    const int rows = db.exec2(query.c_str(), &result);
    if (rows < 0) {
      databaseFailure(1013, "Erro lendo as mídias a gravar");
      cVantorServer::RetryPause();
      return Stage::cut;
    }
    LOGD("Midias a gravar: %d Gravadas %d", count, written);
    // The media of the batch new on the hub get their hub ids first, all in
    // one statement.
    std::map<uint32_t, uint32_t> batchIds;
    if (!reserveBatchHubIds("tblmidias", result, rows, &batchIds, 0, 1, kSincMediaSincLiteral,
                            kSincMediaEditedLiteral, &seen)) {
      databaseFailure(1013, "Erro reservando os ids das mídias");
      cBD::resClear(&result);
      cVantorServer::RetryPause();
      return Stage::cutWithError;
    }
    bool fresh = false;
    for (int i = 0; i < rows; ++i) {
      if (!connected()) {
        if (options.dbg_sinc_media != 0) {
          DEBUG_Printf(DEBUG_HEADER_LINE_FMT, DEBUG_PrintAppExecFileName(), kFunc, __LINE__);
          DEBUG_Printf("Verificando midias a gravar: TOTAL: %d  ----------- NAO CONECTADO AO KORDEX",
                       rows);
        }
        cBD::resClear(&result);
        return Stage::cut;
      }
      ++s.activityCount;
      std::snprintf(current, sizeof current, "SincData. Media Add: %d/%d", written, count);
      this->record(kStatusWaiting, 915, current);
      const int code = db.GetInt(result, i, 2);
      uint32_t mediaId = 0;
      db.GetValue(result, i, 0, &mediaId);
      if ((code != 0 && code != 5) || !seen.insert(mediaId).second) {
        if (options.dbg_sinc_media != 0) {
          DEBUG_Printf(DEBUG_HEADER_LINE_FMT, DEBUG_PrintAppExecFileName(), kFunc, __LINE__);
          DEBUG_Printf("Pulando....");
        }
        continue;
      }
      fresh = true;
      ++s.syncDone;
      if (dbgSincAllDb()) {
        SincSetText(s.syncText, sizeof s.syncText, "%06d:> Salvando midia %d de %d",
                    s.activityCount.load(), written, count);
      } else {
        std::snprintf(current, sizeof current, "%2.2f/100.00 [%d / %d]",
                      static_cast<double>(percentOf(s)), written, count);
        SincSetText(s.syncText, sizeof s.syncText, "Sincronizando mídias: %s", current);
      }
      LOGD("clienteid: %d %s", s.clientId, s.syncText);
      this->record(kStatusWaiting, 945, s.syncText);

      int64_t t0 = vantor::timeseam::monotonicMs();
      const int loaded = VANTOR_MIDIA_Load_SINC_MODE(&s, &record, &db, result, i);
      LOGD("clienteid: %d T: %d ms", s.clientId,
           static_cast<int>(vantor::timeseam::monotonicMs() - t0));
      const auto fromBatch = batchIds.find(record.mediaId);
      if (fromBatch != batchIds.end()) record.reservedHubId = fromBatch->second;
      if (loaded == kSincRowTooLong) {
        // Refused before the hub saw it: the id reserved for it goes back.
        if (record.reservedHubId != 0 &&
            run("UPDATE tblmidias SET sinc=sinc" + SincReleaseHubIdSql(record.reservedHubId) +
                " WHERE id=" + std::to_string(record.mediaId)) < 0) {
          databaseFailure(1013, "Erro devolvendo o id da mídia " + std::to_string(record.mediaId));
          cBD::resClear(&result);
          cVantorServer::RetryPause();
          return Stage::cut;
        }
        continue;
      }
      if (loaded != 0) {
        databaseFailure(1013, "Erro lendo a mídia " + std::to_string(record.mediaId));
        cBD::resClear(&result);
        cVantorServer::RetryPause();
        return Stage::cut;
      }
      if (options.dbg_sinc_media != 0)
        LOGD("MIDIADD:\r\nUID=%d\r\nMID=%d\r\nUIDC=%d\r\nMIDC=%d\r\n",
             static_cast<int>(record.ownerId), static_cast<int>(record.mediaId),
             static_cast<int>(record.ownerHubId), static_cast<int>(record.hubMediaId));
      cVantorServer::Yield(1);
      t0 = vantor::timeseam::monotonicMs();
      const int r = SincData_MediaAdd(&s, &db, &record, &s.sdkMedia);
      LOGD("clienteid: %d T: %d ms", s.clientId,
           static_cast<int>(vantor::timeseam::monotonicMs() - t0));
      if (r == 1) {
        LOGE("ERRO ADICIONANDO MIDIA:ret=(%d) %s", r, u_Error_Description(r));
        report.failure(kStatusCommandFailed, 995, "Erro adicionando mídia",
                       vantor::log::Level::error, "midia " + std::to_string(record.mediaId));
        cBD::resClear(&result);
        cVantorServer::RetryPause();
        return Stage::cutWithError;
      }
      if (r == 0) ++written;
    }
    cBD::resClear(&result);
    // A short batch was all there was.
    if (rows < kSincMediaWriteBatch || !fresh) return Stage::done;
  }
}

}  // namespace

// The hub takes at most one row every 5 ms: the pause before a row lasts
// what is left of the 5 ms since the previous row of this thread started,
// so the row's own work counts toward it.
void cVantorServer::Yield(int) {
  constexpr int64_t kRowSpacingMs = 5;
  thread_local int64_t previousStart = std::numeric_limits<int64_t>::min() / 2;
  const int64_t now = vantor::timeseam::monotonicMs();
  const int64_t due = previousStart + kRowSpacingMs;
  if (now < due) ZAVT::sThread::Sleep(due - now);
  previousStart = std::max(now, due);
}

int cVantorServer::SincData_Reserved1() { return 0; }
int cVantorServer::SincData_Reserved2() { return 0; }
int cVantorServer::SincData_Reserved3() { return 0; }

void cVantorServer::SincData() {
  Pass pass(*this);
  std::snprintf(pass.current, sizeof pass.current, "Sinc. Check [%d]...", 112);
  pass.record(kStatusWaiting, 118, pass.current);
  // Card numbers still in clear are encoded before any row is read.
  config->PrintInfo(vantor::log::Level::debug);
  NsCripto(this, &pass.db);
  if (!pass.connected()) {
    if (anyDbg()) debugLine(__LINE__, "KORDEX desconectado");
    return;
  }
  auto plainEnd = [&] {
    if (options.dbg_all != 0 || options.dbg_sinc != 0 || options.dbg_db != 0)
      LOGI("clienteid: %d end", clientId);
    TimerSincData = 10000;
  };
  auto errorEnd = [&] {
    LOGE("clienteid: %d Erro", clientId);
    if (pass.errorClass > 0) {
      SincSetText(pass.current, sizeof pass.current, "cKORDEX:[%d] %s", pass.errorClass,
                  pass.errorText);
      LOGE("clienteid: %d %s", clientId, pass.current);
      pass.record(kStatusCommandFailed, 1060, pass.current);
    } else {
      std::snprintf(pass.current, sizeof pass.current, "Erro ao executar comando no cKordex");
      LOGE("clienteid: %d %s", clientId, pass.current);
      pass.record(kStatusCommandFailed, 1070, pass.current);
    }
    RetryPause();
    plainEnd();
  };
  auto finish = [&](Stage stage) {
    if (stage == Stage::cut) plainEnd();
    if (stage == Stage::cutWithError) errorEnd();
    return stage != Stage::done;
  };
  // A pass that found nothing to do ends the same way every few seconds:
  // routine, at debug level; one that sent or removed data says so at info.
  auto completion = [&](vantor::log::Level level) {
    std::snprintf(pass.current, sizeof pass.current, "Dados sincronizados");
    VANTOR_LOG_(level, "clienteid: %d %s", clientId, pass.current);
    pass.record(kStatusWaiting, 1036, "Dados sincronizados");
    TimerSincData = 5000;
  };

  syncTotal = 0;
  syncDone = 0;
  std::snprintf(pass.current, sizeof pass.current, "Sinc. Check [%d]...", 186);
  pass.record(kStatusWaiting, 192, pass.current);
  // An id out of range is no id: a row that counted as on the hub with
  // it is sent again. A card moved to a person who has left the hub goes
  // the way of that person's other cards, off the hub by its own id.
  pass.run(
      std::string(
          "update tblmidias set id_controladora=0,sinc=CASE WHEN sinc IN ('1','9') THEN '0' ELSE "
          "sinc END where (id_controladora<0 or id_controladora>250000);update tblusuarios set "
          "id_controladora=0,sinc=CASE WHEN sinc IN ('1','9') THEN '0' ELSE sinc END where "
          "(id_controladora<0 or id_controladora>250000);") +
      kSincRemoveMediaOfOwnersWhoLeft);
  // What is waiting: users and media to send or remove.
  std::snprintf(pass.current, sizeof pass.current, "Sinc. Check [%d]...", 232);
  pass.record(kStatusWaiting, 238, pass.current);
  // A count below zero is a failed query, never "nothing to do": the pass
  // ends as one cut short and the next one counts again.
  const int users = pass.db.BD_ExecCountQuery(kCountUsers.c_str());
  if (users < 0) {
    pass.databaseFailure(238, "Erro contando os usuários a sincronizar", kStatusDatabaseFailure);
    plainEnd();
    return;
  }
  syncTotal += users;
  if (anyDbg()) debugLine(__LINE__, "TotalGeral: %d", syncTotal.load());
  std::snprintf(pass.current, sizeof pass.current, "Sinc. Check [%d]...", 249);
  pass.record(kStatusWaiting, 255, pass.current);
  int mediaToRemove = -1;
  {
    pg_result* counted = nullptr;
    pass.mediaToWrite = -1;
    if (pass.db.exec2(kCountMedia.c_str(), &counted) > 0) {
      pass.db.GetValue(counted, 0, 0, &mediaToRemove);
      pass.db.GetValue(counted, 0, 1, &pass.mediaToWrite);
    }
    cBD::resClear(&counted);
  }
  if (mediaToRemove < 0 || pass.mediaToWrite < 0) {
    pass.databaseFailure(255, "Erro contando as mídias a sincronizar", kStatusDatabaseFailure);
    plainEnd();
    return;
  }
  syncTotal += mediaToRemove + pass.mediaToWrite;
  if (anyDbg()) debugLine(__LINE__, "TotalGeral: %d", syncTotal.load());
  // Nothing waiting: the pass is complete.
  if (syncTotal == 0) {
    syncTotal = 0;
    syncDone = 0;
    std::snprintf(pass.current, sizeof pass.current, "Sinc. Check [%d]...", 277);
    pass.record(kStatusWaiting, 282, pass.current);
    pass.db.ConfigSave("system", "sinc", 0);
    completion(vantor::log::Level::debug);
    return;
  }
  // Removals first: users, then media. Then users are written a batch at a
  // time, each batch followed by its media (an owner is on the hub before
  // its media), so the first credential reaches the hub after one user and
  // not after all of them; last, the media of users already on the hub.
  // Each stage can cut the pass short.
  pass.record(kStatusWaiting, 302, "Sinc. Start...");
  ++activityCount;
  if (SincData_Check_Delete_User(this, &pass.db) == 1) {
    plainEnd();
    return;
  }
  if (finish(pass.mediaDeletes())) return;
  if (options.dbg_all != 0 || options.dbg_sinc_user != 0)
    debugLine(__LINE__, "VERIFICANDO USUARIO A SEREM GRAVADOS");
  for (;;) {
    bool more = false;
    const uint32_t ownersAfter = pass.usersAfter;
    if (finish(pass.userBatch(&more))) return;
    if (!more) break;
    if (finish(pass.mediaWrites(ownersAfter, pass.usersAfter))) return;
  }
  if (finish(pass.mediaWrites(0, 0))) return;
  completion(vantor::log::Level::info);
}

int cVantorServer::StartSincFree() {
  if (options.dbg_all != 0) LOGI(">Comunicação com controladoras");
  KORDEX_SDK_MEDIA_DataFree(&sdkMedia);
  return 0;
}

int SincBdData(cVantorServer* server, cBD* db) {
  constexpr const char* kStep = "SincBdData";
  if (options.dis_sinc_data != 0) {
    server->sinc.WriteRecord(kStatusSyncDisabled, kStep, 1293,
                             "O sincronismo de dados está desativado");
    return 0;
  }
  if (db->Connect(0, 2) == nullptr) {
    ZAVT::aconnectionshttp::ForceRetest();
    ++server->activityCount;
    server->sinc.WriteRecord(kStatusDatabaseFailure, kStep, 1317,
                             "Não foi possível conectar ao banco de dados");
    cVantorServer::RetryPause();
    return 1;
  }
  NsCripto(server, db);
  // A pass runs only when its timer has run out; the pass loads it again.
  if (server->TimerSincData.Stopped()) {
    server->sinc.WriteRecord(kStatusWaiting, kStep, 1338, "Sinc. Checking data (1154)");
    // Whatever leaves the pass is told to the operator; the next tick runs
    // a pass again.
    const SincReport report(*server, kStep);
    try {
      server->SincData();
    } catch (const std::exception& e) {
      DEBUG_Printf(DEBUG_HEADER_FMT, DEBUG_PrintAppExecFileName(), kStep, 1350);
      DEBUG_Printf("Erro executando ctrl->SincData();");
      report.failure(kStatusCommandFailed, 1350,
                     std::string("Erro executando ctrl->SincData(): ") + e.what());
    } catch (...) {
      DEBUG_Printf(DEBUG_HEADER_FMT, DEBUG_PrintAppExecFileName(), kStep, 1350);
      DEBUG_Printf("Erro executando ctrl->SincData();");
      report.failure(kStatusCommandFailed, 1350, "Erro executando ctrl->SincData();");
    }
    DEBUG_Printf(DEBUG_HEADER_FMT, DEBUG_PrintAppExecFileName(), kStep, 1353);
    DEBUG_Printf("EXIT: ctrl->SincData();");
    return 0;
  }
  ++server->activityCount;
  return 0;
}

void cVantorServer::Task_Check_SincData_4_OR_7() {
  constexpr const char* kName = "Task_Check_SincData_4_OR_7";
  ZAVT::DataReader reader(kName);
  reader.Connect(config->ConnInfo());
  ZAVT::DataReader writer(kName);
  writer.Connect(config->ConnInfo());
  for (;;) {
    if (reader.exec("SELECT id FROM tblusuarios WHERE ( sinc='7' OR sinc='4' ) LIMIT 200;") <= 0)
      return;
    while (reader.Read()) {
      writer.execFmt("update tblusuarios set sinc='0' where id=%d", reader.GetInt(0));
      if (writer.HasError()) {
        // A later run takes the rest up again.
        LOGE("ERRO: %s %s", kName, writer.error.c_str());
        return;
      }
    }
  }
}
