// The synchronisation pass: its driver, which counts what waits and runs the
// stages in order, and the state one pass keeps (sinc_pass.h).
#include "vantor-server/sync/sinc_pass.h"

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "hub-sdk/kordex_sdk.h"
#include "platform/debug_printer.h"
#include "utils/sinc_codes.h"
#include "vantor-server/server/periodic_jobs.h"
#include "vantor-server/server/status_channel.h"
#include "vantor-server/server/vantor_server.h"
#include "vantor-server/sync/sinc_hub_ids.h"
#include "vantor-server/sync/sinc_pace.h"
#include "vantor-server/sync/sinc_queues.h"
#include "vantor-server/sync/sinc_steps.h"
#include "zavt/log.h"
#include "zavt/options.h"
#include "zavt/u_thread.h"
#include "zavt/zavt_vantor.h"

// Defined before the counts below, which are built from it.
const std::string kSincCountMediaDeletes =
    std::string("select COUNT(*)  from tblmidias WHERE ") + kSincMediaToRemove;

namespace {

// When the next pass follows this one: after a pass that completed, and
// after one cut short (hub lost, database failure).
constexpr vantor::schedule::Cadence kNextPass = vantor::schedule::CadenceOf(
    vantor::schedule::Job::kSyncPass, vantor::schedule::Thread::kSyncWorker,
    vantor::schedule::Pace::kAfterRun, "SincData");

// Counts of the queues, with the conditions the stages work with.
const std::string kCountUsers =
    std::string("select (select count(*) from tblusuarios where ") + kSincUsersToRemove +
    ") + (select count(distinct tblmidias.user_id) from tblmidias  inner join tblusuarios on "
    "tblusuarios.id=tblmidias.user_id  where " + kSincUsersToWrite + ")";
// The media this pass writes: those of users on the hub, and those of the
// users it writes first (whose hub ids it has yet to learn), so that the
// progress ends at 100 %.
const std::string kCountMediaWrites =
    std::string("select COUNT(*)  from tblmidias inner join tblusuarios on "
                "tblmidias.user_id=tblusuarios.id where (") + kSincMediaToWrite +
    ") or ( ( (tblmidias.sinc is null) or tblmidias.sinc IN " SINC_TO_WRITE_CODES " ) and ( " +
    kSincUsersToWrite + " ) )";
// Media to remove and media to write, in two columns.
const std::string kCountMedia =
    "select (" + kSincCountMediaDeletes + "), (" + kCountMediaWrites + ")";

// An id out of range is no id: a row that counted as on the hub with it is
// sent again. A card moved to a person who has left the hub goes the way of
// that person's other cards, off the hub by its own id.
const std::string kIdOutOfRange =
    "(id_controladora<0 or id_controladora>" + std::to_string(KORDEX_SDK_HUB_ID_MAX) + ")";
const std::string kRequeueIdsOutOfRange =
    "update tblmidias set id_controladora=0,sinc=" SINC_BACK_TO_THE_QUEUE " where " +
    kIdOutOfRange + ";update tblusuarios set id_controladora=0,sinc=" SINC_BACK_TO_THE_QUEUE
    " where " + kIdOutOfRange + ";" + kSincRemoveMediaOfOwnersWhoLeft;

// The pass ends cut short: the next one waits the longer time.
void endCut(SincPass& pass) {
  if (options.dbg_all != 0 || options.dbg_sinc != 0 || options.dbg_db != 0)
    LOGI("clienteid: %d end", pass.s.clientId);
  pass.s.syncPass.TimerSincData = kNextPass.afterCutMs;
}

// The pass ends after a hub command failed: the record says so once more,
// with the hub's error class and text when it gave one. The log told the
// failure where it arose (once per outage); here only at debug.
void endWithError(SincPass& pass) {
  const int clientId = pass.s.clientId;
  if (pass.errorClass > 0) {
    SincSetText(pass.current, sizeof pass.current, "cKORDEX:[%d] %s", pass.errorClass,
                pass.errorText);
    pass.record(kStatusCommandFailed, 1060, pass.current);
  } else {
    std::snprintf(pass.current, sizeof pass.current, "Erro ao executar comando no cKordex");
    pass.record(kStatusCommandFailed, 1070, pass.current);
  }
  LOGD("clienteid: %d Erro: %s", clientId, pass.current);
  cVantorServer::RetryPause();
  endCut(pass);
}

// Ends the pass when `stage` cut it short; true then.
bool cutShort(SincPass& pass, SincStage stage) {
  if (stage == SincStage::cut) endCut(pass);
  if (stage == SincStage::cutWithError) endWithError(pass);
  return stage != SincStage::done;
}

// A pass that found nothing to do ends the same way every few seconds:
// routine, at debug level; one that sent or removed data says so at info.
void complete(SincPass& pass, vantor::log::Level level) {
  std::snprintf(pass.current, sizeof pass.current, "Dados sincronizados");
  VANTOR_LOG_(level, "clienteid: %d %s", pass.s.clientId, pass.current);
  pass.s.outages.Worked(kSincPassRoad);
  pass.record(kStatusWaiting, 1036, "Dados sincronizados");
  pass.s.syncPass.TimerSincData = kNextPass.periodMs;
}

// Counts what waits into the server's syncTotal. A count below zero is a
// failed query, never "nothing to do": false then, the failure reported, and
// the next pass counts again.
bool countWaiting(SincPass& pass) {
  cVantorServer& s = pass.s;
  std::snprintf(pass.current, sizeof pass.current, "Sinc. Check [%d]...", 232);
  pass.record(kStatusWaiting, 238, pass.current);
  const int users = pass.db.BD_ExecCountQuery(kCountUsers.c_str());
  if (users < 0) {
    pass.report.cut(kStatusDatabaseFailure, 238,
                    pass.databaseError("Erro contando os usuários a sincronizar"));
    return false;
  }
  s.syncPass.syncTotal += users;
  if (SincPassAnyDebug())
    SincPassDebugLine(__LINE__, "TotalGeral: %d", s.syncPass.syncTotal.load());
  std::snprintf(pass.current, sizeof pass.current, "Sinc. Check [%d]...", 249);
  pass.record(kStatusWaiting, 255, pass.current);
  int mediaToRemove = -1;
  pass.mediaToWrite = -1;
  {
    vantor::db::PgResult counted;
    if (pass.db.exec2(kCountMedia.c_str(), counted.slot()) > 0) {
      pass.db.GetValue(counted.get(), 0, 0, &mediaToRemove);
      pass.db.GetValue(counted.get(), 0, 1, &pass.mediaToWrite);
    }
  }
  if (mediaToRemove < 0 || pass.mediaToWrite < 0) {
    pass.report.cut(kStatusDatabaseFailure, 255,
                    pass.databaseError("Erro contando as mídias a sincronizar"));
    return false;
  }
  s.syncPass.syncTotal += mediaToRemove + pass.mediaToWrite;
  if (SincPassAnyDebug())
    SincPassDebugLine(__LINE__, "TotalGeral: %d", s.syncPass.syncTotal.load());
  return true;
}

// Removals first: users, then media. Then users are written a batch at a
// time, each batch followed by its media (an owner is on the hub before its
// media), so the first credential reaches the hub after one user and not
// after all of them; last, the media of users already on the hub. Each
// stage can cut the pass short: false then, with the pass ended.
bool runStages(SincPass& pass) {
  pass.record(kStatusWaiting, 302, "Sinc. Start...");
  ++pass.s.syncPass.activityCount;
  if (SincData_Check_Delete_User(&pass.s, &pass.db) == 1) {
    endCut(pass);
    return false;
  }
  if (cutShort(pass, pass.mediaDeletes())) return false;
  if (options.dbg_all != 0 || options.dbg_sinc_user != 0)
    SincPassDebugLine(__LINE__, "VERIFICANDO USUARIO A SEREM GRAVADOS");
  for (;;) {
    bool more = false;
    const uint32_t ownersAfter = pass.usersAfter;
    if (cutShort(pass, pass.userBatch(&more))) return false;
    if (!more) break;
    if (cutShort(pass, pass.mediaWrites(ownersAfter, pass.usersAfter))) return false;
  }
  return !cutShort(pass, pass.mediaWrites(0, 0));
}

}  // namespace

bool SincPassAnyDebug() {
  return options.dbg_all != 0 || options.dbg_db != 0 || options.dbg_sinc_media != 0 ||
         options.dbg_sinc_user != 0;
}

bool SincPassDebugAll() {
  return options.dbg_sinc != 0 || options.dbg_all != 0 || options.dbg_db != 0;
}

void SincPassDebugLine(int line, const char* format, ...) {
  char text[2048];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  DEBUG_Printf(DEBUG_HEADER_FMT, DEBUG_PrintAppExecFileName(), kSincPassFunc, line);
  DEBUG_Printf("%s", text);
}

float SincPassPercent(const cVantorServer& s) {
  const float total = static_cast<float>(s.syncPass.syncTotal.load());
  return total != 0.0f ? static_cast<float>(s.syncPass.syncDone.load()) / total * 100.0f : 0.0f;
}

SincPass::SincPass(cVantorServer& server)
    : s(server),
      db(server.config->ConnInfo().c_str(), kSincPassFunc),
      hub(server.config->HubHandle()),
      report(server, kSincPassFunc) {
  db.BorrowConnection(server.KeptConnection(server.syncPass.syncConnection, kSincPassFunc, false));
}

void SincPass::record(int ret, int line, const char* desc) {
  s.sinc.WriteRecord(ret, kSincPassFunc, line, desc);
}

bool SincPass::connected() { return KORDEX_SDK_CMD_Connected(hub) == 0; }

int SincPass::run(const std::string& sql) { return db.exec2(sql.c_str()); }

int SincPass::runCount(const std::string& sql) {
  vantor::db::PgResult r;
  const int rows = db.exec2(sql.c_str(), r.slot());
  int value = -1;
  if (rows > 0) db.GetValue(r.get(), 0, 0, &value);
  return value;
}

std::string SincPass::databaseError(const std::string& step) {
  if (step.empty())
    SincSetText(current, sizeof current, "%s", db.GetError());
  else
    SincSetText(current, sizeof current, "%s: %s", step.c_str(), db.GetError());
  return current;
}

SincStage SincPass::fail(SincStage end, int line, const std::string& text, int pauseMs,
                         const std::string& row) {
  if (end != SincStage::done) mediaIdsLock.reset();
  if (!text.empty()) {
    if (end == SincStage::done)
      report.failure(kStatusCommandFailed, line, text, vantor::log::Level::error, row);
    else if (end == SincStage::cutWithError)
      report.hubCut(kStatusCommandFailed, line, text, row);
    else
      report.cut(kStatusCommandFailed, line, text, row);
  }
  if (pauseMs > 0) ZAVT::sThread::Sleep(pauseMs);
  return end;
}

bool SincPass::reserveBatchHubIds(const char* table, pg_result* result, int rows,
                                  std::map<uint32_t, uint32_t>* reserved, int idCol, int hubIdCol,
                                  int sincCol, int editedCol, const std::set<uint32_t>* skip,
                                  int ownerHubIdCol) {
  std::vector<SincHubIdRequest> requests;
  for (int i = 0; i < rows; ++i) {
    uint32_t rowId = 0;
    uint32_t hubId = 0;
    db.GetValue(result, i, idCol, &rowId);
    db.GetValue(result, i, hubIdCol, &hubId);
    if (hubId != 0 || (skip != nullptr && skip->count(rowId) != 0)) continue;
    uint32_t ownerHubId = kSincUserRowsHaveNoOwner;
    if (ownerHubIdCol != kSincNoOwnerColumn) db.GetValue(result, i, ownerHubIdCol, &ownerHubId);
    requests.emplace_back(rowId, db.GetString(result, i, sincCol).c_str(),
                          db.GetString(result, i, editedCol).c_str(), ownerHubId);
  }
  return SincReserveHubIds(&db, table, requests, reserved);
}

namespace {

void runPass(cVantorServer& s, SincPass& pass) {
  std::snprintf(pass.current, sizeof pass.current, "Sinc. Check [%d]...", 112);
  pass.record(kStatusWaiting, 118, pass.current);
  s.config->PrintInfo(vantor::log::Level::debug);
  if (!pass.connected()) {
    if (SincPassAnyDebug()) SincPassDebugLine(__LINE__, "KORDEX desconectado");
    return;
  }
  s.syncPass.syncTotal = 0;
  s.syncPass.syncDone = 0;
  std::snprintf(pass.current, sizeof pass.current, "Sinc. Check [%d]...", 186);
  pass.record(kStatusWaiting, 192, pass.current);
  pass.run(kRequeueIdsOutOfRange);
  if (!countWaiting(pass)) {
    endCut(pass);
    return;
  }
  // Nothing waiting: the pass is complete.
  if (s.syncPass.syncTotal == 0) {
    s.syncPass.syncTotal = 0;
    s.syncPass.syncDone = 0;
    std::snprintf(pass.current, sizeof pass.current, "Sinc. Check [%d]...", 277);
    pass.record(kStatusWaiting, 282, pass.current);
    // Written again by every pass that finds nothing waiting.
    (void)pass.db.ConfigSave(kSincStateSection, kSincStateKey, kNoResyncMode);
    complete(pass, vantor::log::Level::debug);
    return;
  }
  if (runStages(pass)) complete(pass, vantor::log::Level::info);
}

}  // namespace

void cVantorServer::SincData() {
  SincPass pass(*this);
  SincPaceRestart();
  // The media written encode their clear card numbers a batch at a time
  // (the first card need not wait for the whole table); the rest of the
  // table is encoded once the pass has ended, however it ended.
  runPass(*this, pass);
  NsCripto(this, &pass.db);
}
