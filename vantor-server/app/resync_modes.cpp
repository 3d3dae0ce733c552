// Resynchronisation requests: marker rows in tblusuarios written by the
// suite's clients ask for the hub of the installation to be filled again.
// A partial one (SINC_PARTIAL_RESYNC_MARKER) clears the hub's
// synchronisation database and the counters its option word does not
// protect; a full one (SINC_FULL_RESYNC_MARKER) erases the hub. Both then mark
// the user and media rows so that the following synchronisation passes send
// them again, and delete the marker rows.
#include <libpq-fe.h>

#include <cstdarg>
#include <cstdio>
#include <string>

#include "hub-sdk/kordex_erase_commands.h"
#include "hub-sdk/kordex_link.h"
#include "platform/debug_printer.h"
#include "platform/media_types.h"
#include "platform/os_delay.h"
#include "utils/cBD.h"
#include "utils/owner_types.h"
#include "utils/sinc_codes.h"
#include "vantor-server/app/schema_check.h"
#include "vantor-server/server/cadences.h"
#include "vantor-server/server/hub_link_status.h"
#include "vantor-server/server/vantor_server.h"
#include "vantor-server/sync/sinc_queues.h"
#include "vantor-server/sync/sinc_report.h"
#include "zavt/log.h"
#include "zavt/options.h"
#include "zavt/u_string.h"
#include "zavt/zavt_vantor.h"

namespace {

// Every text of a mode (progress, statement, error) fits one buffer of this
// size; a longer error text is cut.
constexpr size_t kTextSize = 2048;
// The option word of the rows re-marked: every counter protected until the
// row has been written again.
constexpr int kAllOptions = kKeepEveryCounter;
// A mode's failed statements before the mode stops trying within one run.
constexpr int kFailuresTolerated = 3;
constexpr int kMode3Attempts = 5;
using vantor::cadence::kPartialResyncSettleMs;
using vantor::cadence::kResyncAttemptPauseMs;
using vantor::cadence::kResyncModeRetryMs;

constexpr const char* kCheckFunc = "tkSincBdCommand_CheckResinc";
constexpr const char* kMode8Func = "tkSincBdCommand_Sinc08";
constexpr const char* kMode3Func = "tkSincBdCommand_Sinc03";

bool statementOk(const pg_result* r) {
  const ExecStatusType st = PQresultStatus(r);
  return st == PGRES_COMMAND_OK || st == PGRES_TUPLES_OK;
}

// Runs one statement; true when libpq reports it done.
bool run(cBD& db, const char* statement) {
  pg_result* r = db.exec(statement, 0);
  const bool ok = statementOk(r);
  cBD::resClear(&r);
  return ok;
}

// A text of the mode's buffer size, formatted; never cut inside a UTF-8
// sequence (the status channels carry it as JSON).
u_string text(const char* format, ...) __attribute__((format(printf, 1, 2)));
u_string text(const char* format, ...) {
  u_string out;
  va_list args;
  va_start(args, format);
  out.vprintf(format, args);
  va_end(args);
  out.truncate(kTextSize - 1);
  return out;
}

// A mode that fails runs again and again until it succeeds: its failures
// are a road of the server's outage report, told once while they last, and
// its retries' progress goes to debug meanwhile. A hub that did not answer
// is the hub's own road.
constexpr const char* kResyncRoad = "ressincronização";

void resyncFailed(cVantorServer& s, const std::string& text, const char* func, int line) {
  if (!ReportHubLink(s, func, line))
    s.outages.Failed(kResyncRoad, text, vantor::log::Level::error, func, line);
}

vantor::log::Level progressLevel(const cVantorServer& s) {
  return s.outages.IsFailing(kResyncRoad) || s.outages.IsFailing(kHubRoad)
             ? vantor::log::Level::debug
             : vantor::log::Level::info;
}

// A failed schema check as the road tells it: `failure`, then the step that
// failed and the database's reason.
std::string tableCheckFailure(const cVantorServer& s, const std::string& failure) {
  const std::string why = SchemaCheckFailure(s);
  return why.empty() ? failure : failure + ": " + why;
}

// The schema check that ends the full mode, run until it passes: the rows
// are re-marked and the markers gone, so the mode is done but for it.
void checkTablesUntilDone(cVantorServer& s, const std::string& failure, const char* func,
                          int line) {
  s.startupSteps.pendingTableCheck = kPendingSet;
  while (s.CheckTable(1) != 0) {
    const std::string told = tableCheckFailure(s, failure);
    cVantorServer::RetryPause();
    s.outages.Failed(kResyncRoad, told, vantor::log::Level::error, func, line);
  }
}

// The schema check that ends the partial mode, run once. The hub's
// synchronisation database is cleared and the rows re-marked: the passes
// that fill the hub again, and send what was revoked meanwhile, must not
// wait for the check. A check that fails stays pending for its next run,
// and its failure, told once, stays the road's until a check passes.
void checkTablesOnce(cVantorServer& s, const std::string& failure, const char* func, int line) {
  s.startupSteps.pendingTableCheck = kPendingSet;
  if (s.CheckTable(1) != 0)
    s.outages.Failed(kResyncRoad, tableCheckFailure(s, failure), vantor::log::Level::error, func,
                     line);
}

#define RESYNC_DEBUG(fmt, ...)                                                    \
  do {                                                                            \
    DEBUG_Printf(DEBUG_HEADER_FMT, DEBUG_PrintAppExecFileName(), func, __LINE__); \
    DEBUG_Printf(fmt, ##__VA_ARGS__);                                             \
  } while (0)

// Hub counters of the partial mode, in the order they are erased. A set bit
// of the option word keeps the counter.
struct CounterErase {
  int bit;
  int line;
  const char* failure;
  KORDEX_SDK_RESULT (*erase)(cKORDEX_CMD*);
};

const CounterErase kCounterErases[] = {
    {kKeepGroupCounter, 125, "Falha executando comando EraseGroupCounter",
     [](cKORDEX_CMD* h) { return KORDEX_SDK_VANTOR_EraseGroupCounter(h, -1); }},
    {kKeepMediaCounter, 138, "Falha executando comando EraseMediaCounter",
     [](cKORDEX_CMD* h) { return KORDEX_SDK_VANTOR_EraseMediaCounter(h, -1); }},
    {kKeepUserCounter, 151, "Falha executando comando EraseUserCounter",
     [](cKORDEX_CMD* h) { return KORDEX_SDK_VANTOR_EraseUserCounter(h, -1); }},
    {kKeepSlaveCounter, 164, "Falha executando comando EraseSlaveCounter",
     [](cKORDEX_CMD* h) { return KORDEX_SDK_VANTOR_EraseSlaveCounter(h, -1); }},
    {kKeepVacancyCounter, 177, "Falha executando comando EraseVacancyCounter",
     [](cKORDEX_CMD* h) { return KORDEX_SDK_VANTOR_EraseVacancyCounter(h, -1); }},
    {kKeepPassback, 190, "Falha executando comando ErasePassback",
     [](cKORDEX_CMD* h) { return KORDEX_SDK_VANTOR_ErasePassBack(h, -1, -1); }},
};

// One step of the full mode. A step without progress text writes no
// progress record; a failure record with line 0 is not written.
struct Mode3Step {
  const char* progress;  // format with one %d, or null
  int progressNumber;
  int progressLine;
  const char* statement;
  int failureRet;
  int failureLine;
  bool pauseAfterFailure;
};

constexpr const char* kProgressLine = "Resinc. (3) %d";
constexpr const char* kProgressBreak = "Resinc. (3)\r\n%d";

// The steps of the full mode, in order. Statements with %d are formatted
// with the option word -1 (the third and seventh steps) or the template
// media types (the eighth); those with %s with the condition of a medium whose
// owner left the hub (the seventh and eleventh). The twelfth step makes sure
// no live row keeps an id of the erased hub: the hub hands those ids out
// again, and a row still holding one would share it with the row that gets
// it next. A row that counted as on the hub goes back to the queue with it.
const Mode3Step kMode3Steps[] = {
    // A deleted person keeps no hub id: the erased hub hands it to someone
    // else, and a card sent under it would open doors as them.
    {kProgressLine, 419, 425,
     "UPDATE tblusuarios SET sinc=" SINC_SQL(SINC_DELETED) ",id_controladora=0 where "
     "sinc=" SINC_SQL(SINC_TO_DELETE) ";",
     0, 0, false},
    {kProgressBreak, 460, 467,
     "UPDATE tblmidias SET sinc=" SINC_SQL(SINC_DELETED) ",id_controladora=0 WHERE "
     "sinc=" SINC_SQL(SINC_TO_DELETE) ";",
     40, 481, true},
    {kProgressBreak, 499, 506, "update tblusuarios set sinc_error='',sinc_option=%d;", 40,
     521, true},
    {kProgressLine, 543, 550,
     "update tblusuarios set sinc=" SINC_SQL(SINC_TO_SEND) ",id_controladora=0 where "
     "(tipo=" OWNER_SQL(OWNER_PERSON) " and (sinc IN " SINC_PERSON_RESENT_BY_RESYNC_CODES
     " or sinc isnull));",
     40, 565, true},
    {kProgressLine, 588, 595,
     "update tblusuarios set sinc=" SINC_SQL(SINC_RESEND_AFTER_RESYNC) ",id_controladora=0 where "
     "(tipo=" OWNER_SQL(OWNER_VISITOR) " and (sinc IN " SINC_RESENT_BY_RESYNC_CODES
     " or sinc isnull) );",
     40, 609, true},
    {kProgressLine, 631, 638,
     "update tblusuarios set sinc=" SINC_SQL(SINC_TO_SEND) ",id_controladora=0 where "
     "(tipo=" OWNER_SQL(OWNER_UNIT) " and (sinc IN " SINC_RESENT_BY_RESYNC_CODES
     " or sinc isnull) );",
     40, 652, true},
    // One text, so both parts run in one transaction: either failing is the
    // step's failure and leaves neither applied.
    {kProgressBreak, 674, 681,
     "update tblmidias set sinc_error='',sinc_option=%d;update tblmidias set "
     "sinc=" SINC_SQL(SINC_TO_SEND) ",id_controladora=0,user_id_ct=0 where (sinc IN "
     SINC_RESENT_BY_RESYNC_CODES " or sinc isnull) and NOT %s;",
     40, 696, true},
    {kProgressLine, 715, 722,
     "update tblmidias set ns32_0=0,ns32_1=0,ns26c=0,ns32_0c=0,ns32_1c=0,user_id_ct=0 where "
     "(tipo=%d or tipo=%d);",
     40, 737, true},
    {kProgressLine, 756, 763,
     "update tblusuarios set sinc=" SINC_SQL(SINC_REMOVED) ",id_controladora=0 where ( "
     OWNER_IS_RESYNCHRONISED " and (sinc=" SINC_SQL(SINC_TO_REMOVE) ") );",
     40, 778, true},
    {kProgressLine, 799, 806,
     "update tblmidias set sinc=" SINC_SQL(SINC_REMOVED) ",id_controladora=0 where ( "
     "sinc=" SINC_SQL(SINC_TO_REMOVE) " );",
     40, 821, true},
    // The media of people deleted or removed from the hub: the hub is
    // erased, so they are gone from it and are never sent again.
    {nullptr, 0, 0,
     "update tblmidias set sinc=" SINC_SQL(SINC_DELETED) ",id_controladora=0,user_id_ct=0 where "
     "(sinc IN " SINC_MEANT_FOR_THE_HUB_CODES " or sinc isnull) and %s;",
     40, 826, true},
    {nullptr, 0, 0,
     "update tblusuarios set id_controladora=0,sinc=" SINC_BACK_TO_THE_QUEUE " where "
     "id_controladora<>0 and (sinc is null or sinc NOT IN " SINC_OFF_THE_HUB_CODES ");update "
     "tblmidias set id_controladora=0,user_id_ct=0,sinc=" SINC_BACK_TO_THE_QUEUE " where "
     "(id_controladora<>0 or user_id_ct<>0) and (sinc is null or sinc NOT IN "
     SINC_OFF_THE_HUB_CODES ");",
     40, 830, true},
    {kProgressLine, 838, 845, "delete from tblusuarios where sinc IN " SINC_RESYNC_MARKER_CODES ";",
     3, 859, false},
    {nullptr, 0, 0,
     "delete from tblusuarios where nome='USO SISTEMA' or nome='#USO SISTEMA#';", 40, 885, true},
};
constexpr size_t kMode3StepCount = sizeof kMode3Steps / sizeof kMode3Steps[0];
// Indexes of steps with debug output around them.
constexpr size_t kStepNumbersCleared = 7;  // debug line after it
constexpr size_t kStepSystemRows = kMode3StepCount - 1;  // debug line before it

u_string mode3Statement(size_t index) {
  const char* s = kMode3Steps[index].statement;
  switch (index) {
    case 2:
      return text(s, kAllOptions);
    case 6:
      return text(s, kAllOptions, kSincOwnerLeftTheHub);
    case 7:
      return text(s, TIPO_MIDIA_BIO, TIPO_MIDIA_BIO2);
    case 10:
      return text(s, kSincOwnerLeftTheHub);
    default:
      return u_string(s);
  }
}

}  // namespace

int cVantorServer::tkSincBdCommand_CheckResinc() {
  LOGD("clienteid: %d", clientId);

  int mode = -1;
  int optionWord = 0;
  {
    cBD db(config->ConnInfo().c_str(), kCheckFunc);
    db.BorrowConnection(KeptConnection(syncPass.syncConnection, kCheckFunc, false));
    pg_result* r =
        db.exec("select sinc,vagas from tblusuarios where sinc IN " SINC_RESYNC_MARKER_CODES, 0);
    if (!statementOk(r)) {
      cBD::resClear(&r);
      const std::string why = OutageReport::ReasonText(db.GetError());
      sinc.WriteRecord(kStatusDatabaseFailure, kCheckFunc, 988,
                       "Falha conectando ao banco de dados: " + why);
      RetryPause();
      // The tick asks again at once, for as long as the database is away:
      // told once per outage.
      outages.Failed(kSincDatabaseRoad, why, vantor::log::Level::error);
      return 1;
    }
    outages.Worked(kSincDatabaseRoad, "responde de novo");
    if (PQntuples(r) > 0) {
      // A null or non-numeric option word leaves 0: no counter protected.
      db.GetValue(r, 0, 0, &mode);
      db.GetValue(r, 0, 1, &optionWord);
    }
    cBD::resClear(&r);
  }

  // Each failed run of a mode has told why (once per outage).
  if (mode == kResyncPartialMode) {
    running.resync = 1;
    while (tkSincBdCommand_Sinc08(optionWord) != 0) {
      LOGD("clienteid: %d Resinc mode 8 error", clientId);
      HAL_TaskDelayMs(kResyncModeRetryMs);
    }
    running.resync = 0;
    // Its schema check runs once: while it stays pending, so does the
    // failure it told.
    if (startupSteps.pendingTableCheck.load() == kPendingDone) outages.Worked(kResyncRoad);
  } else if (mode == kResyncFullMode) {
    running.resync = 1;
    while (tkSincBdCommand_Sinc03() != 0) {
      LOGD("clienteid: %d Resinc mode 3 error", clientId);
      HAL_TaskDelayMs(kResyncModeRetryMs);
    }
    running.resync = 0;
    outages.Worked(kResyncRoad);
  }
  return 0;
}

int cVantorServer::tkSincBdCommand_Sinc08(int optionWord) {
  static const char* const func = kMode8Func;
  cBD db(config->ConnInfo().c_str(), kMode8Func);
  cKORDEX_CMD* hub = config->HubHandle();

  const u_string start = text("%s", "Resinc. (8)");
  vantor::log::write(progressLevel(*this), kMode8Func, __LINE__, "clienteid: %d %s", clientId,
                     start.c_str());
  ++syncPass.activityCount;
  sinc.WriteRecord(kStatusWaiting, kMode8Func, 80, start);

  if (KORDEX_SDK_CMD_Connected(hub) != 0) {
    kordex.WriteRecord(kStatusHubNotConnected, kMode8Func, 106, "Erro ao conectaro ao KORDEX");
    resyncFailed(*this, "modo 8: Erro ao conectaro ao KORDEX", kMode8Func, __LINE__);
    return 1;
  }
  if (KORDEX_SDK_VANTOR_ClearSincDb(hub) != 0) {
    kordex.WriteRecord(kStatusCommandFailed, kMode8Func, 96,
                       "Falha executando comando ClearSincDb");
    resyncFailed(*this, "modo 8: Falha executando comando ClearSincDb", kMode8Func, __LINE__);
    return 1;
  }
  for (const CounterErase& e : kCounterErases) {
    if ((optionWord & e.bit) != 0) continue;
    if (e.erase(hub) != 0) {
      kordex.WriteRecord(kStatusCommandFailed, kMode8Func, e.line, e.failure);
      resyncFailed(*this, std::string("modo 8: ") + e.failure, kMode8Func, __LINE__);
      return 1;
    }
  }

  const u_string statements[] = {
      text("update tblusuarios set sinc_error='',sinc_option=%d;", kAllOptions),
      "update tblusuarios set sinc=" SINC_SQL(SINC_TO_SEND) " where (tipo=" OWNER_SQL(
          OWNER_PERSON) " and (sinc IN "
      SINC_PERSON_RESENT_BY_RESYNC_CODES " or sinc is null));",
      "update tblusuarios set sinc=" SINC_SQL(SINC_RESEND_AFTER_RESYNC) " where (tipo=" OWNER_SQL(
          OWNER_VISITOR) " and (sinc "
      "IN " SINC_RESENT_BY_RESYNC_CODES " or sinc isnull) );",
      "update tblusuarios set sinc=" SINC_SQL(SINC_TO_SEND) " where (tipo=" OWNER_SQL(
          OWNER_UNIT) " and (sinc IN "
      SINC_RESENT_BY_RESYNC_CODES " or sinc isnull) );",
      // Users of every other type: the hub forgot them too, and a card sent
      // under an owner the hub no longer holds is refused.
      "update tblusuarios set sinc=" SINC_SQL(SINC_TO_SEND) " where (tipo is null or tipo not in "
      OWNER_RESYNCHRONISED_TYPES ") and (sinc IN " SINC_COUNTED_ON_HUB_CODES ");",
      text("update tblmidias set sinc_error='',sinc_option=%d", kAllOptions),
      // A medium of a person leaving the hub, or gone from it, is never sent
      // again: it goes to be removed (by its kept id).
      text("update tblmidias set sinc=" SINC_SQL(SINC_TO_SEND) " where (sinc IN "
           SINC_RESENT_BY_RESYNC_CODES " or sinc isnull) and NOT %s;",
           kSincOwnerLeftTheHub),
      text("update tblmidias set sinc=" SINC_SQL(SINC_TO_SEND) " where (tipo=%d or tipo=%d) and "
           "(sinc IN " SINC_RESENT_BY_RESYNC_CODES " or sinc isnull) and NOT %s;",
           TIPO_MIDIA_BIO, TIPO_MIDIA_BIO2, kSincOwnerLeftTheHub),
      kSincRemoveMediaOfOwnersWhoLeft,
      "delete from tblusuarios where sinc IN " SINC_RESYNC_MARKER_CODES ";",
      "delete from tblusuarios where nome='USO SISTEMA' or nome='#USO SISTEMA#';",
  };

  if (options.dbg_all != 0) RESYNC_DEBUG("...");
  // A failed statement abandons the attempt; attempts go on until one runs
  // every statement (the marker rows stay until then).
  for (;;) {
    HAL_TaskDelayMs(kResyncAttemptPauseMs);
    bool complete = true;
    for (size_t i = 0; i < sizeof statements / sizeof statements[0]; ++i) {
      if (i < 3) RESYNC_DEBUG("...");
      if (!run(db, statements[i].c_str())) {
        RESYNC_DEBUG("ERRO...");
        outages.Failed(kResyncRoad, std::string("modo 8: ") + db.GetError(),
                       vantor::log::Level::error, kMode8Func, __LINE__);
        complete = false;
        break;
      }
    }
    if (!complete) continue;
    if (options.dbg_all != 0) RESYNC_DEBUG("...");
    if (db.ConfigSave(kSincStateSection, kSincStateKey, kResyncPartialMode) != 0)
      LOGW("clienteid: %d %s", clientId, db.GetError());
    HAL_TaskDelayMs(kPartialResyncSettleMs);
    break;
  }

  tick.lastResyncMode = kResyncPartialMode;
  checkTablesOnce(*this, "modo 8: verificação das tabelas falhou", kMode8Func, __LINE__);
  return 0;
}

int cVantorServer::tkSincBdCommand_Sinc03() {
  static const char* const func = kMode3Func;
  cBD db(config->ConnInfo().c_str(), kMode3Func);
  cKORDEX_CMD* hub = config->HubHandle();

  const u_string start = text(kProgressBreak, 375);
  vantor::log::write(progressLevel(*this), kMode3Func, __LINE__, "clienteid: %d %s", clientId,
                     start.c_str());
  ++syncPass.activityCount;
  sinc.WriteRecord(kStatusWaiting, kMode3Func, 382, start);

  if (const int r = KORDEX_SDK_CMD_Connected(hub); r != 0) {
    resyncFailed(*this, "modo 3: KORDEX NAO CONECTADO", kMode3Func, __LINE__);
    return r;
  }
  if (const int r = KORDEX_SDK_VANTOR_EraseAll(hub); r != 0) {
    resyncFailed(*this, "modo 3: EraseAll falhou: " + std::to_string(r), kMode3Func, __LINE__);
    return r;
  }

  // The failures of this run's statements. Not the pass's counter: a count
  // left over from a pass must not cut short the tolerance here.
  int failures = 0;
  int attemptsEnded = 0;
  bool lastFailed = true;
  while (lastFailed && attemptsEnded < kMode3Attempts) {
    HAL_TaskDelayMs(kResyncAttemptPauseMs);
    if (options.dbg_all != 0) RESYNC_DEBUG("...");

    bool abandoned = false;
    size_t failedStep = kMode3StepCount;  // none
    for (size_t i = 0; i < kMode3StepCount; ++i) {
      const Mode3Step& step = kMode3Steps[i];
      if (i == kStepSystemRows) RESYNC_DEBUG("...");
      if (step.progress != nullptr) {
        ++syncPass.activityCount;
        const u_string progress = text(step.progress, step.progressNumber);
        // The second and third steps log their progress without the client id.
        if (i == 1 || i == 2)
          vantor::log::write(progressLevel(*this), kMode3Func, __LINE__, "%s", progress.c_str());
        else
          vantor::log::write(progressLevel(*this), kMode3Func, __LINE__, "clienteid: %d %s",
                             clientId, progress.c_str());
        sinc.WriteRecord(kStatusWaiting, kMode3Func, step.progressLine, progress);
      }
      const u_string statement = mode3Statement(i);
      if (run(db, statement.c_str())) {
        if (i == kStepNumbersCleared) RESYNC_DEBUG("...");
        continue;
      }

      const u_string error = text("ERRO: %s ", db.GetError());
      outages.Failed(kResyncRoad, std::string("modo 3: ") + error.c_str(),
                     vantor::log::Level::error, kMode3Func, __LINE__);
      if (step.failureLine != 0)
        sinc.WriteRecord(step.failureRet, kMode3Func, step.failureLine, error);
      if (step.pauseAfterFailure) RetryPause();

      // A few failures start the attempt again; after that the attempt ends
      // failed. A step is never passed over: rows not re-marked while the
      // markers are deleted would leave the hub empty and the request gone.
      if (++failures <= kFailuresTolerated) {
        abandoned = true;
      } else {
        failures = 0;
        if (i == 0) sinc.WriteRecord(kStatusWaiting, kMode3Func, 448, error);
        failedStep = i;
      }
      break;
    }
    if (abandoned) continue;

    ++attemptsEnded;
    lastFailed = failedStep != kMode3StepCount;
    if (!lastFailed || failedStep == kStepSystemRows) {
      // The attempt ran to its end.
      ++syncPass.activityCount;
      const u_string progress = text(kProgressLine, 907);
      vantor::log::write(progressLevel(*this), kMode3Func, __LINE__, "clienteid: %d %s",
                         clientId, progress.c_str());
      sinc.WriteRecord(kStatusWaiting, kMode3Func, 914, progress);
      if (db.ConfigSave(kSincStateSection, kSincStateKey, kResyncFullMode) != 0)
        LOGW("clienteid: %d %s", clientId, db.GetError());
    }
    if (lastFailed) {
      const u_string failed = text("Resinc. (3) Error %d", 922);
      outages.Failed(kResyncRoad, std::string("modo 3: ") + failed.c_str(),
                     vantor::log::Level::error, kMode3Func, __LINE__);
      sinc.WriteRecord(kStatusDatabaseFailure, kMode3Func, 928, failed);
      RetryPause();
    }
  }

  ++syncPass.activityCount;
  const u_string end = text(kProgressLine, 937);
  vantor::log::write(progressLevel(*this), kMode3Func, __LINE__, "clienteid: %d %s", clientId,
                     end.c_str());
  sinc.WriteRecord(kStatusWaiting, kMode3Func, 944, end);

  if (lastFailed) {
    outages.Failed(kResyncRoad, "modo 3: TENTATIVAS ESGOTADAS", vantor::log::Level::error,
                   kMode3Func, __LINE__);
    return 1;
  }

  tick.lastResyncMode = kResyncFullMode;
  checkTablesUntilDone(*this, "modo 3: ERRO 1042", kMode3Func, __LINE__);
  return 0;
}
