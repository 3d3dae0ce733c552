/*
 * Carries out a schema step's probe and fix pairs and reports what fails. A pair goes through Run,
 * which asks fixNeeded whether the database lacks something, lets runFix send the fix on the cBD
 * or the reader that the pair names, and hands an error that is not tolerated to Fail. Both
 * connection objects either borrow the thread's session or connect on their own, as settled once
 * in the constructor. Outcomes travel as 0 or 1, so a list stops at its first failing pair.
 */
#include "vantor-server/schema/schema_step.h"
#include "vantor-server/schema/schema_session.h"
#include "vantor-server/server/cadences.h"

#include <libpq-fe.h>

#include "platform/debug_printer.h"
#include "platform/os_delay.h"
#include "utils/sql_state.h"
#include "vantor-server/server/vantor_server.h"
#include "zavt/log.h"
#include "zavt/u_thread.h"
#include "zavt/zavt_vantor.h"

namespace {

std::string progressText(const char* text, int line) {
  std::string out = text != nullptr ? text : kSchemaProgress;
  const size_t at = out.find("%d");
  if (at != std::string::npos) out.replace(at, 2, std::to_string(line));
  return out;
}

}  // namespace

SchemaStep::SchemaStep(cVantorServer& server, const char* name)
    : server_(server),
      name_(name),
      db_(server.config->ConnInfo().c_str(), name),
      reader_(name),
      session_(SchemaSession::Of(server)) {
  if (session_ != nullptr) db_.BorrowConnection(*session_);
}

int SchemaStep::attachReader() {
  if (session_ != nullptr) return reader_.Connect(*session_);
  return reader_.Connect(u_string(server_.config->ConnInfo()));
}

// Attached lazily, so a step whose pairs all use the cBD never connects the reader.
ZAVT::DataReader& SchemaStep::reader() {
  if (!readerAttached_) {
    attachReader();
    readerAttached_ = true;
  }
  return reader_;
}

void SchemaStep::CloseConnection() {
  // The fresh session the pair wants: the shared one is closed too.
  if (session_ != nullptr) session_->DBClose();
  db_.DBClose();
}

int SchemaStep::AttachReader(int failLine) {
  if (readerAttached_) return 0;
  // Set before the attempt: the flag means that attaching was tried, so neither this method nor
  // reader() tries twice.
  readerAttached_ = true;
  if (attachReader() != 0) {
    return Fail(failLine, reader_.error.empty() ? "ERRO DESCONHECIDO" : reader_.error.c_str());
  }
  return 0;
}

void SchemaStep::Progress(int line, const char* text) {
  server_.task.WriteRecord(kStatusWaiting, name_, line, progressText(text, line));
}

int SchemaStep::Fail(int line, const std::string& error, const char* logFormat,
                     SchemaFailure how) {
  DEBUG_Printf(DEBUG_HEADER_LINE_FMT "ERRO: %s\r\n\t%s", DEBUG_PrintAppExecFileName(), name_,
               line, error.c_str(), db_.LastSqlState().c_str());
  if (how != SchemaFailure::kLogOnly)
    server_.task.WriteRecord(kStatusDatabaseFailure, name_, line, error);
  if (logFormat != nullptr) {
    std::string text = logFormat;
    const size_t at = text.find("%s");
    if (at != std::string::npos) text.replace(at, 2, error);
    // The finished text goes in as an argument, so a percent sign inside the database's error is
    // not read as a format.
    LOGE("%s", text.c_str());
  }
  if (how == SchemaFailure::kRecordAndRetryPause) cVantorServer::RetryPause();
  if (how == SchemaFailure::kRecordAndLongPause)
    ZAVT::sThread::Sleep(vantor::cadence::kSchemaLongPauseMs);
  return 1;
}

bool SchemaStep::execOnDb(const char* sql) {
  pg_result* r = db_.exec(sql);
  // No result at all counts as a fatal error. A select without rows still yields PGRES_TUPLES_OK,
  // so a probe of an empty table passes.
  const ExecStatusType status = r != nullptr ? PQresultStatus(r) : PGRES_FATAL_ERROR;
  cBD::resClear(&r);
  return status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK;
}

bool SchemaStep::ProbePasses(const SchemaPair& pair) {
  switch (pair.runner) {
    case SchemaRunner::kBd:
      return execOnDb(pair.probe);
    case SchemaRunner::kReader:
      reader().exec(pair.probe);
      return !reader_.HasError();
    case SchemaRunner::kReaderId:
      return reader().execFmtGetId("%s", pair.probe) >= 0;
  }
  return false;
}

bool SchemaStep::fixNeeded(const SchemaPair& pair) {
  // A trigger name takes precedence: the probe and the inverted flag are then not looked at.
  if (pair.trigger != nullptr) return db_.TriggerExists(pair.trigger) <= 0;
  if (pair.probe == nullptr) return true;
  const bool passed = ProbePasses(pair);
  return pair.inverted ? passed : !passed;
}

bool SchemaStep::runFix(const SchemaPair& pair, std::string* error) {
  if (pair.runner == SchemaRunner::kBd) {
    if (execOnDb(pair.fix)) return true;
    *error = db_.GetError();
    return false;
  }
  reader().exec(pair.fix);
  if (!reader_.HasError()) return true;
  *error = reader_.error.c_str();
  return false;
}

bool SchemaStep::metExistingSequence(const SchemaPair& pair) {
  if (pair.existingSequence == nullptr) return false;
  // The state must be read before the count below, which runs on db_ and would replace the state
  // of the failed fix.
  const std::string state =
      pair.runner == SchemaRunner::kBd ? db_.LastSqlState() : reader_.LastSqlState();
  if (!vantor::db::IsRelationAlreadyExists(state)) return false;
  // The name is the step's own text, never outside input.
  const std::string query = std::string("SELECT count(*) FROM pg_class WHERE oid = "
                                        "to_regclass('public.") +
                            pair.existingSequence + "') AND relkind = 'S'";
  return db_.BD_ExecCountQuery(query.c_str()) == 1;
}

int SchemaStep::Run(const SchemaPair& pair) {
  if (pair.progressLine != 0) Progress(pair.progressLine, pair.progressText);
  if (!fixNeeded(pair)) return 0;
  if (pair.closeBeforeFix) CloseConnection();
  if (pair.fixProgressLine != 0) Progress(pair.fixProgressLine);
  std::string error;
  // The sequence is looked up only after a failed fix; when found, the pair continues as if the
  // fix had succeeded.
  if (!runFix(pair, &error) && !metExistingSequence(pair)) {
    // A tolerated failure leaves here, without the done record, the close or the pause.
    if (pair.mayFail) return 0;
    return Fail(pair.failLine, error, pair.failLog, pair.failure);
  }
  if (pair.doneProgressLine != 0) Progress(pair.doneProgressLine);
  if (pair.closeAfterFix) CloseConnection();
  if (pair.pauseAfterFixMs > 0) HAL_TaskDelayMs(pair.pauseAfterFixMs);
  return 0;
}

int SchemaStep::Run(std::initializer_list<SchemaPair> pairs) {
  for (const SchemaPair& pair : pairs) {
    if (Run(pair) != 0) return 1;
  }
  return 0;
}
