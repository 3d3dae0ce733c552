// Removal from the hub of the users marked SINC_TO_DELETE (then deleted) or
// SINC_TO_REMOVE (then kept), oldest edit first, twenty at a time under the
// lock on the choice of users' hub ids. A removal the hub refuses is a
// revocation not done: its reason is logged with the client id and recorded.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <set>
#include <string>

#include "hub-sdk/kordex_sdk.h"
#include "platform/debug_printer.h"
#include "utils/cBD.h"
#include "utils/data_reader.h"
#include "utils/pg_result.h"
#include "utils/sinc_codes.h"
#include "vantor-server/server/status_channel.h"
#include "vantor-server/server/vantor_server.h"
#include "vantor-server/sync/sinc_hub_ids.h"
#include "vantor-server/sync/sinc_pass.h"
#include "vantor-server/sync/sinc_queues.h"
#include "vantor-server/sync/sinc_report.h"
#include "vantor-server/sync/sinc_steps.h"
#include "zavt/options.h"
#include "zavt/zavt_vantor.h"

namespace {

constexpr const char* kFunc = "SincData_Check_Delete_User";
// Users read, taken off the hub and marked under one hold of the lock.
constexpr int kRemovalBatch = 20;

bool dbgUser() { return options.dbg_all != 0 || options.dbg_sinc_user != 0; }

void debugHeader(int line) {
  DEBUG_Printf(DEBUG_HEADER_FMT, DEBUG_PrintAppExecFileName(), kFunc, line);
}

// How a batch of removals ended.
enum class BatchEnd {
  done,      // the batch is through
  cut,       // the pass ends now
  cutPause,  // the pass ends after the retry pause
};

// A user read for removal.
struct Removal {
  uint32_t userId = 0;
  uint32_t hubId = 0;
  bool toDelete = false;  // SINC_TO_DELETE: the row goes to SINC_DELETED
};

// Reads the batch's users under the lock, oldest edit first; the row count,
// or the batch's end when the read failed.
int readBatch(cBD* db, const SincReport& report, vantor::db::PgResult* result) {
  static const std::string query =
      std::string("select tblusuarios.id,tblusuarios.id_controladora,tblusuarios.sinc,"
                  "tblusuarios.tipo,tblusuarios.data_edicao from tblusuarios  where ") +
      kSincUsersToRemove + " order by tblusuarios.data_edicao asc LIMIT " +
      std::to_string(kRemovalBatch);
  const int rows = db->exec2(query.c_str(), result->slot());
  if (rows < 0) {
    debugHeader(__LINE__);
    DEBUG_Printf("FALHA EXECUTANDO CONSULTA: %s", db->GetError());
    report.cut(kStatusWaiting, 805, db->GetError());
  }
  return rows;
}

// The removal asked for by row `i`, or none when its code asks for none or
// this step took the user up already (a client marked it again after its
// removal: it waits for the next pass).
std::optional<Removal> removalOf(cBD* db, pg_result* rows, int i, std::set<uint32_t>* seen) {
  const int code = db->GetInt(rows, i, 2);
  Removal removal;
  removal.toDelete = code == SincCodeNumber(SINC_TO_DELETE);
  if (!removal.toDelete && code != SincCodeNumber(SINC_TO_REMOVE)) return std::nullopt;
  db->GetValue(rows, i, 0, &removal.userId);
  db->GetValue(rows, i, 1, &removal.hubId);
  if (!seen->insert(removal.userId).second) return std::nullopt;
  return removal;
}

// The progress of the step: its counts and the text the routes show; the
// record carries `stepText`, which the percentage replaces unless the
// debug texts are on.
void showProgress(cVantorServer* server, int i, int rows, char* stepText, size_t size) {
  ++server->syncPass.syncDone;
  if (options.dbg_sinc != 0 || options.dbg_db != 0) {
    if (dbgUser()) {
      std::snprintf(server->syncPass.syncText, sizeof server->syncPass.syncText,
                    "%06d:> Deletando usuário %d de %d", server->syncPass.activityCount.load(),
                    i + 1, rows);
      debugHeader(__LINE__);
      DEBUG_Printf("%s", server->syncPass.syncText);
    }
  } else {
    std::snprintf(stepText, size, "%2.2f/100.00", static_cast<double>(SincPassPercent(*server)));
    SincSetText(server->syncPass.syncText, sizeof server->syncPass.syncText,
                "Sincronizando dados: %s", stepText);
  }
  server->sinc.WriteRecord(kStatusWaiting, kFunc, 879, stepText);
}

// Takes the user's record off the hub; false when the hub refused, which
// is a revocation not done: its reason goes to the log and to the record
// the routes serve, not only to the progress text.
bool takeOffTheHub(cVantorServer* server, const SincReport& report, const Removal& removal) {
  if (dbgUser()) {
    debugHeader(__LINE__);
    DEBUG_Printf("UserDel: id: %d  id_controladora: %d", static_cast<int>(removal.userId),
                 static_cast<int>(removal.hubId));
  }
  char errorText[1024] = "";
  const int r = KORDEX_SDK_UserDelete(server->config->HubHandle(), removal.hubId, errorText);
  if (r == 0) return true;
  SincSetText(server->syncPass.syncText, sizeof server->syncPass.syncText,
              "DELETANDO USUÁRIO: user.id=%d idcontroladora=%d RESPOSTA: %s ErrDesc: %s "
              "ret: %d",
              static_cast<int>(removal.userId), static_cast<int>(removal.hubId),
              u_Error_Description(r), errorText, r);
  report.hubCut(kStatusWaiting, 906, server->syncPass.syncText);
  debugHeader(__LINE__);
  DEBUG_Printf("%s", server->syncPass.syncText);
  return false;
}

// Marks the user removed, with its hub id given back, and its media on
// their way off the hub: only those still on it (or on their way to it) are
// removed with their owner, whatever their code while they still name a hub
// record; a medium already removed keeps its state, and no stale hub id of
// it can remove another person's credential. False when the marks failed.
bool markRemoved(cBD* db, const SincReport& report, const Removal& removal) {
  const std::string media = "UPDATE tblmidias SET sinc=" SINC_SQL(SINC_TO_DELETE)
                            " WHERE user_id=" + std::to_string(removal.userId) + " AND " +
                            kSincMediaNotRemoved + ";";
  char sql[512];
  if (removal.toDelete) {
    std::snprintf(sql, sizeof sql,
                  "UPDATE tblusuarios SET sinc=" SINC_SQL(SINC_DELETED)
                  ",id_controladora=0,data_delete=NOW(),"
                  "log_operacoes=CONCAT(log_operacoes,'\n',NOW(),'\n','Deletado') WHERE "
                  "id=%u;\r\n",
                  removal.userId);
  } else {
    std::snprintf(sql, sizeof sql,
                  "update tblusuarios set sinc_error='',sinc_option=0,"
                  "sinc=" SINC_SQL(SINC_REMOVED) ",id_controladora=0 where id=%d;",
                  static_cast<int>(removal.userId));
  }
  ZAVT::DataReader writer(kFunc);
  writer.Connect(*db);
  writer.exec((sql + media).c_str());
  if (!writer.HasError()) return true;
  char stepText[1024] = "";
  SincSetText(stepText, sizeof stepText, "%s", writer.error.c_str());
  debugHeader(__LINE__);
  DEBUG_Printf("%s", stepText);
  report.cut(kStatusWaiting, removal.toDelete ? 952 : 993, stepText,
             "usuario " + std::to_string(removal.userId));
  return false;
}

// One batch of removals: up to twenty users, oldest edit first, read, taken
// off the hub and marked under the lock on the choice of users' hub ids.
// Another process serving this database reads these rows only once they
// are marked, so it never sends a removal again; and no reservation hands a
// hub id on between the read and the removal, which thus goes only to a row
// that holds that id, in the state that asked for it (a late removal would
// otherwise erase the record of a newcomer given the id meanwhile). The lock
// goes with the batch: the pause after a failure is made by the caller,
// without it. `more` says whether another batch may hold rows; `seen` keeps
// the users this step took up already.
BatchEnd removeBatch(cVantorServer* server, cBD* db, const SincReport& report,
                     std::set<uint32_t>* seen, bool* more) {
  cKORDEX_CMD* hub = server->config->HubHandle();
  const SincHubIdsLock lock(*db, "tblusuarios");
  if (!lock.held()) {
    debugHeader(__LINE__);
    DEBUG_Printf("FALHA BLOQUEANDO OS IDS DOS USUARIOS: %s", db->GetError());
    report.cut(kStatusWaiting, 805, db->GetError());
    return BatchEnd::cutPause;
  }
  vantor::db::PgResult result;
  const int rows = readBatch(db, report, &result);
  if (rows < 0) return BatchEnd::cutPause;

  char stepText[1024] = "";
  std::snprintf(stepText, sizeof stepText, "Sinc. Start [%d]...", 812);
  server->sinc.WriteRecord(kStatusWaiting, kFunc, 817, stepText);
  if (rows == 0) return BatchEnd::done;
  if (dbgUser()) {
    debugHeader(__LINE__);
    DEBUG_Printf("Userdel check: Total %d", rows);
  }

  // A lost hub link ends the step; the next pass goes on from here.
  bool fresh = false;
  for (int i = 0; i < rows; ++i) {
    if (KORDEX_SDK_CMD_Connected(hub) != 0) {
      if (dbgUser()) {
        debugHeader(__LINE__);
        DEBUG_Printf("KORDEX Desconectado");
      }
      return BatchEnd::cut;
    }
    std::snprintf(stepText, sizeof stepText, "SincData. Users delete: %d", i);
    server->sinc.WriteRecord(kStatusWaiting, kFunc, 846, stepText);
    const std::optional<Removal> removal = removalOf(db, result.get(), i, seen);
    if (!removal) continue;
    fresh = true;
    showProgress(server, i, rows, stepText, sizeof stepText);
    // A user with a hub id is removed from the hub first; a failure leaves
    // the row as it is for the next pass.
    if (removal->hubId != 0 && !takeOffTheHub(server, report, *removal))
      return BatchEnd::cutPause;
    if (!markRemoved(db, report, *removal)) return BatchEnd::cutPause;
  }
  // A batch short of full was the end of the queue.
  *more = fresh && rows == kRemovalBatch;
  return BatchEnd::done;
}

}  // namespace

int SincData_Check_Delete_User(cVantorServer* server, cBD* db) {
  const SincReport report(*server, kFunc);
  // Users marked for deletion or for removal from the hub only, oldest edit
  // first, a batch at a time.
  if (dbgUser()) {
    debugHeader(__LINE__);
    DEBUG_Printf("Userdel check...");
  }
  std::set<uint32_t> seen;
  for (;;) {
    bool more = false;
    const BatchEnd end = removeBatch(server, db, report, &seen, &more);
    if (end == BatchEnd::cutPause) cVantorServer::RetryPause();
    if (end != BatchEnd::done) return 1;
    if (!more) return 0;
  }
}
