// cBD: construction, the connection, the executors and the one-statement
// queries.
#include "utils/cBD.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <ctime>

#include "platform/debug_printer.h"
#include "platform/os_delay.h"
#include "utils/statement_parameters.h"
#include "zavt/log.h"
#include "zavt/options.h"

namespace {

const char* const kNoConnText = "DEFINA A STRING DE CONEXÃO";
const char* const kNullConn = "Falha na conexão. Nullptr";

// Every session of the program speaks UTF-8, as the texts in memory do (the
// server converts for a database in another encoding, LATIN1 included), reads
// and writes string literals the standard way (a backslash is an ordinary
// character unless the literal is E'...') and sees dates in ISO form,
// whatever the server's or the role's defaults say. The escaping of
// SqlLiteral and the date parser of the cell readers rely on the last two.
const char* const kSessionSetup =
    "SET client_encoding TO 'UTF8';"
    "SET standard_conforming_strings TO on;"
    "SET DateStyle TO 'ISO'";

// Sessions opened by every cBD of the process (cBD::ConnectionsOpened).
std::atomic<uint64_t> connectionsOpened{0};

// The executors' pause between tries: long enough for a restarting server to
// come back.
constexpr int32_t kExec3PauseMs = 4000;

// The server's notices ("table ... does not exist, skipping" after every
// DROP ... IF EXISTS of the schema check) are routine: libpq would print each
// on standard error; they go to the log at debug level instead. A notice
// sent before the session was set up comes in the server's encoding.
void logNotice(void* /*unused*/, const char* message) {
  std::string text = AsUtf8(message != nullptr ? message : "");
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  LOGD("%s", text.c_str());
}

// U+FFFD, the replacement character some of the system's own texts carry,
// goes to the server as '?' whatever the database's encoding: a LATIN1
// database has no such character, and the stored text is then the same on
// every database. It is the one substitution this layer makes.
void replaceReplacementCharacter(std::string& statement) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  for (size_t at = statement.find(kReplacement); at != std::string::npos;
       at = statement.find(kReplacement, at + 1))
    statement.replace(at, kReplacement.size(), "?");
}

// The SQLSTATE of a prepared statement the session does not know.
constexpr const char* kUnknownStatement = "26000";

bool statusOk(const pg_result* r) {
  ExecStatusType st = PQresultStatus(r);
  return st == PGRES_COMMAND_OK || st == PGRES_TUPLES_OK;
}

std::string timeStampText() {
  RTCTime t{};
  RTCGetTime(&t);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour,
                t.minute, t.second);
  return buf;
}

}  // namespace

// The position line of the SQL trace: the debug header of the calling
// function, then a short text.
#define CBD_TRACE(text)        \
  do {                         \
    if (trace_ != 0) {         \
      DEBUG_PRINT_HEADER();    \
      DEBUG_Printf("%s", text); \
    }                          \
  } while (0)

cBD::cBD() {
  startup();
  DEBUG_PRINT_HEADER();
  DEBUG_Printf("%s", "ATENÇÃO DEFINA A STRING DE CONEXAO");
}

cBD::cBD(const char* connText) {
  startup();
  SetStrConn(connText);
}

cBD::cBD(const char* connText, int /*unused*/) : cBD(connText) {}

cBD::cBD(const char* connText, const char* /*creator*/) : cBD(connText) {}

cBD::~cBD() {
  if (shared_ != 0) return;
  try {
    DBClose(conn_);
  } catch (...) {
  }
}

void cBD::startup() {
  insertFromSelect_ = 0;
  capture_ = 0;
  shared_ = 0;
  lender_ = nullptr;
  skipSetup_ = 0;
  conn_ = nullptr;
  connText_.clear();
  logSwitch_ = 0;
  terminalName_.clear();
  login_ = tpLogin{};
  clearPermissions();
  iniPath_.clear();
  logPath_.clear();
  setIniFile(nullptr);
  trace_ = options.dbg_db.load(std::memory_order_relaxed) != 0 ? 1 : 0;
}

void cBD::SetStrConn(const char* connText) {
  connText_ = connText != nullptr ? connText : "";
  if (connText_.size() > kConnTextMax) connText_.resize(kConnTextMax);
}

void cBD::setErrorFrom(pg_conn* conn) {
  // The messages of a set-up session are UTF-8; one that ends the connection
  // before it is set up (a database that does not exist, a refused login)
  // comes in the server's encoding, and shows the name it quotes as the
  // server has it.
  error_ = AsUtf8(conn != nullptr ? PQerrorMessage(conn) : "");
}

bool cBD::pinSession(pg_conn* conn) {
  pg_result* r = PQexec(conn, kSessionSetup);
  bool ok = statusOk(r) && PQclientEncoding(conn) == pg_char_to_encoding("UTF8");
  if (!ok) setErrorFrom(conn);
  PQclear(r);
  return ok;
}

pg_conn* cBD::openConnection() {
  pg_conn* c = nullptr;
  // The server's connections name themselves, unless the connection text
  // names them otherwise, so that the database tells them apart from other
  // clients of the same role (the idle-connection check leaves them alone).
  const char* const keywords[] = {"dbname", "fallback_application_name", nullptr};
  const char* const values[] = {connText_.c_str(), kApplicationName, nullptr};
  try {
    c = PQconnectdbParams(keywords, values, 1);
  } catch (...) {
    c = nullptr;
  }
  if (c == nullptr) {
    error_ = kNullConn;
    return nullptr;
  }
  if (PQstatus(c) != CONNECTION_OK) {
    setErrorFrom(c);
    DEBUG_PRINT_HEADER();
    DEBUG_Printf("%s CONNECTION ERROR: %s", timeStampText().c_str(), error_.c_str());
    PQfinish(c);
    return nullptr;
  }
  PQsetNoticeProcessor(c, logNotice, nullptr);
  connectionsOpened.fetch_add(1, std::memory_order_relaxed);
  if (!pinSession(c)) {
    PQfinish(c);
    return nullptr;
  }
  SetarDadosConexao(c);
  return c;
}

uint64_t cBD::ConnectionsOpened() { return connectionsOpened.load(std::memory_order_relaxed); }

pg_conn* cBD::Connect(int fresh, int /*unused*/) {
  CBD_TRACE("...");
  error_.clear();
  sqlState_.clear();
  // A borrower takes the lender's connection as it is, fresh or not.
  if (lender_ != nullptr) return borrowedConnection();
  if (connText_.empty()) {
    error_ = kNoConnText;
    DBClose(conn_);
    conn_ = nullptr;
    return nullptr;
  }
  if (fresh != 0) {
    DBClose(conn_);
    conn_ = nullptr;
    conn_ = openConnection();
    return conn_;
  }
  if (conn_ == nullptr) {
    conn_ = openConnection();
    return conn_;
  }
  if (PQstatus(conn_) != CONNECTION_OK) {
    // Broken since its last use (server restarted, network lost): replaced
    // once, here.
    setErrorFrom(conn_);
    DBClose();
    conn_ = openConnection();
    return conn_;
  }
  return conn_;
}

pg_conn* cBD::Connect(pg_conn* conn) {
  try {
    if (conn != nullptr && conn_ != nullptr && conn != conn_) DBClose(conn_);
    conn_ = conn;
    return Connect(0, 2);
  } catch (...) {
    conn_ = nullptr;
    return nullptr;
  }
}

pg_conn* cBD::borrowedConnection() {
  pg_conn* c = lender_->conn_;
  if (c == nullptr) {
    // The lender has not opened its lazy connection yet: it opens it, as its
    // own first statement would have.
    c = lender_->Connect(0, 2);
    if (c == nullptr) {
      error_ = lender_->error_;
      conn_ = nullptr;
      return nullptr;
    }
  } else if (PQstatus(c) != CONNECTION_OK) {
    // Replacing it is the lender's business, not ours.
    setErrorFrom(c);
    conn_ = nullptr;
    return nullptr;
  }
  conn_ = c;
  return conn_;
}

bool cBD::ConnectionUsable() const {
  const pg_conn* c = lender_ != nullptr ? lender_->conn_ : conn_;
  return c != nullptr && PQstatus(c) == CONNECTION_OK;
}

void cBD::BorrowConnection(cBD& lender) {
  if (&lender == this) return;
  lender_ = &lender;
  shared_ = 1;
  connText_ = lender.connText_;
  conn_ = lender.conn_;
}

void cBD::SetCaptureMode(bool capture, bool noTerminator) {
  capture_ = capture ? 1 : 0;
  captureNoTerminator_ = noTerminator ? 1 : 0;
}

void cBD::DBClose() {
  if (lender_ != nullptr) {
    conn_ = nullptr;
    return;
  }
  if (conn_ != nullptr) {
    DBClose(conn_);
    conn_ = nullptr;
  }
}

void cBD::DBClose(pg_conn* conn) {
  if (conn == nullptr) return;
  if (lender_ != nullptr) {
    // Only let go of the lent handle: closing it is the lender's.
    if (conn == conn_) conn_ = nullptr;
    return;
  }
  std::lock_guard lock(closeLock_);
  if (conn_ == nullptr) return;
  PQfinish(conn);
  if (conn == conn_) conn_ = nullptr;
}

void cBD::MontarDadosConexao(char* buffer) {
  if (buffer != nullptr) buffer[0] = '\0';
}

void cBD::SetarDadosConexao(pg_conn* conn) {
  if (conn == nullptr || capture_ != 0 || skipSetup_ != 0) return;
  char setup[512];
  MontarDadosConexao(setup);
  // The set-up text is empty in this system; an empty statement is not sent.
  // It runs on the connection being opened, which is not yet the held one.
  if (setup[0] != '\0') PQclear(PQexec(conn, setup));
}

// Execution ------------------------------------------------------------------

pg_result* cBD::exec(const char* text, int noPrefix) {
  CBD_TRACE("...");
  sqlState_.clear();
  pg_conn* c = Connect(0, 2);
  if (c == nullptr) return nullptr;

  std::string statement;
  statement.reserve((text != nullptr ? std::strlen(text) : 0) + 512);
  if (noPrefix == 0 && capture_ == 0) {
    char setup[512];
    MontarDadosConexao(setup);
    statement += setup;
  }
  if (text != nullptr) statement += text;
  replaceReplacementCharacter(statement);
  if (trace_ != 0) DEBUG_Printf("\n%s\n%s\n", "exec", statement.c_str());

  // A text the database's encoding cannot hold fails here with the server's
  // own error and SQLSTATE (vantor::db::IsEncodingError), for this statement
  // only.
  pg_result* r = PQexec(c, statement.c_str());
  CBD_TRACE("sent");
  if (!statusOk(r)) {
    if (conn_ != nullptr) setErrorFrom(conn_);
    const char* state = r != nullptr ? PQresultErrorField(r, PG_DIAG_SQLSTATE) : nullptr;
    if (state != nullptr) sqlState_ = state;
  }
  CBD_TRACE("end");
  return r;
}

pg_result* cBD::exec(u_string& text) {
  if (text.empty()) return nullptr;
  return exec(text.c_str(), 0);
}

int cBD::execCounted(pg_result* r, pg_result** slot) {
  if (statusOk(r)) {
    int count = PQntuples(r);
    if (slot != nullptr) {
      *slot = r;
    } else {
      PQclear(r);
    }
    return count;
  }
  PQclear(r);
  if (slot != nullptr) *slot = nullptr;
  return -1;
}

int cBD::exec2(const char* text, pg_result** slot) {
  std::string statement = text != nullptr ? text : "";
  for (auto& q : queued_) {
    statement += '\n';
    statement += q;
  }
  queued_.clear();
  return execCounted(exec(statement.c_str(), 0), slot);
}

int cBD::exec3(const char* text, pg_result** slot, int tries) {
  // The queued statements belong to every try, not only the first: a failed
  // try rolls them back together with the statement.
  std::string statement = text != nullptr ? text : "";
  for (auto& q : queued_) {
    statement += '\n';
    statement += q;
  }
  queued_.clear();
  if (tries < 1) tries = 1;
  int ret = -1;
  for (int i = 0; i < tries; ++i) {
    ret = exec2(statement.c_str(), slot);
    if (ret >= 0) break;
    if (i + 1 < tries) HAL_TaskDelayMs(kExec3PauseMs);
  }
  return ret;
}

int cBD::exec4(const char* text, pg_result** slot) {
  return execCounted(exec(text, 1), slot);
}

void cBD::resClear(pg_result** result) {
  if (result == nullptr) return;
  if (*result != nullptr) PQclear(*result);
  *result = nullptr;
}

int cBD::execPrepared(const char* name, const char* text, const std::vector<std::string>& values,
                      pg_result** slot) {
  CBD_TRACE(name);
  sqlState_.clear();
  if (slot != nullptr) *slot = nullptr;
  pg_conn* c = Connect(0, 2);
  if (c == nullptr) return -1;
  std::vector<std::string> texts = values;
  std::vector<const char*> params;
  for (std::string& v : texts) {
    replaceReplacementCharacter(v);
    params.push_back(v.c_str());
  }
  cBD* owner = preparedOwner(c);
  const auto failed = [&](pg_result* r) {
    setErrorFrom(c);
    const char* state = r != nullptr ? PQresultErrorField(r, PG_DIAG_SQLSTATE) : nullptr;
    sqlState_ = state != nullptr ? state : "";
    PQclear(r);
    return -1;
  };
  const auto prepare = [&]() {
    if (owner->prepared_.count(name) != 0) return true;
    if (trace_ != 0) DEBUG_Printf("\n%s %s\n%s\n", "prepare", name, text);
    pg_result* r = PQprepare(c, name, text, static_cast<int>(params.size()), nullptr);
    if (!statusOk(r)) {
      failed(r);
      return false;
    }
    PQclear(r);
    owner->prepared_.insert(name);
    return true;
  };
  const auto run = [&]() {
    return PQexecPrepared(c, name, static_cast<int>(params.size()), params.data(), nullptr,
                          nullptr, 0);
  };
  if (!prepare()) return -1;
  pg_result* r = run();
  const char* state = r != nullptr ? PQresultErrorField(r, PG_DIAG_SQLSTATE) : nullptr;
  if (!statusOk(r) && state != nullptr && std::strcmp(state, kUnknownStatement) == 0) {
    // The session does not know it (it was reset, or this is another
    // connection at the address of the one it was prepared on): prepared
    // once more.
    PQclear(r);
    owner->prepared_.erase(name);
    if (!prepare()) return -1;
    r = run();
  }
  if (!statusOk(r)) return failed(r);
  return execCounted(r, slot);
}

cBD* cBD::preparedOwner(pg_conn* c) {
  cBD* owner = this;
  while (owner->lender_ != nullptr) owner = owner->lender_;
  if (owner->preparedOn_ != c) {
    owner->prepared_.clear();
    owner->writeNames_.clear();
    owner->preparedOn_ = c;
  }
  return owner;
}

std::string cBD::writeNameOf(const std::string& text) {
  if (auto known = writeNames_.find(text); known != writeNames_.end()) return known->second;
  if (writeNames_.size() >= kMaxWriteStatements) return "";
  std::string name = "vantor_write_" + std::to_string(writeNames_.size() + 1);
  writeNames_.emplace(text, name);
  return name;
}

cBD::PipelineCall cBD::WriteCall(std::string_view sql) {
  PipelineCall call;
  vantor::db::ParameterisedStatement statement;
  if (vantor::db::ParameteriseStatement(sql, statement)) {
    call.text = std::move(statement.text);
    call.values = std::move(statement.values);
    call.namedByText = true;
  } else {
    call.text = std::string(sql);
  }
  return call;
}

int cBD::execPipeline(const std::vector<PipelineCall>& calls,
                      std::vector<vantor::db::PgResult>* results) {
  CBD_TRACE("pipeline");
  sqlState_.clear();
  if (results != nullptr) results->clear();
  if (calls.empty()) return -1;
  pg_conn* c = Connect(0, 2);
  if (c == nullptr) return 0;
  cBD* owner = preparedOwner(c);
  std::vector<pg_result*> out;
  int failed = runPipeline(c, *owner, calls, out);
  if (failed >= 0 && sqlState_ == kUnknownStatement) {
    // The session lost its prepared statements (it was reset): nothing of
    // the pipeline ran, so it is sent once more, preparing them again.
    owner->prepared_.clear();
    failed = runPipeline(c, *owner, calls, out);
  }
  handResults(out, results);
  return failed;
}

int cBD::sendPipeline(std::vector<PipelineCall> calls, SentPipeline* out) {
  CBD_TRACE("pipeline sent");
  *out = SentPipeline{};
  sqlState_.clear();
  pg_conn* c = Connect(0, 2);
  if (c == nullptr) {
    out->failed = 0;
    out->error = error_;
    return 0;
  }
  out->owner = preparedOwner(c);
  out->calls = std::move(calls);
  if (PQenterPipelineMode(c) != 1) {
    setErrorFrom(c);
    out->failed = 0;
    out->error = error_;
    return 0;
  }
  if (sendCalls(c, *out->owner, out->calls, *out)) {
    out->conn = c;
    return -1;
  }
  std::vector<pg_result*> results;
  recordOutcome(*out, leavePipeline(c, readCalls(c, *out, results), results));
  for (pg_result* r : results) PQclear(r);
  return out->failed;
}

int cBD::execPipeline(const std::vector<PipelineCall>& calls,
                      std::vector<vantor::db::PgResult>* results, SentPipeline* before) {
  if (before == nullptr || !before->pending()) return execPipeline(calls, results);
  CBD_TRACE("pipeline behind");
  sqlState_.clear();
  if (results != nullptr) results->clear();
  pg_conn* c = before->conn;
  cBD& owner = *before->owner;
  SentPipeline mine;
  const bool queued = sendCalls(c, owner, calls, mine);
  std::vector<pg_result*> earlier;
  recordOutcome(*before, readCalls(c, *before, earlier));
  for (pg_result* r : earlier) PQclear(r);
  std::vector<pg_result*> out;
  error_.clear();
  sqlState_.clear();
  int failed = readCalls(c, mine, out);
  if (!queued && failed < 0) failed = 0;
  failed = leavePipeline(c, failed, out);
  if (resendUnprepared(*before)) {
    // The earlier calls did not run the first time: these run again after
    // them, so that they see what those wrote.
    for (pg_result* r : out) PQclear(r);
    return execPipeline(calls, results);
  }
  if (failed >= 0 && sqlState_ == kUnknownStatement) {
    owner.prepared_.clear();
    return execPipeline(calls, results);
  }
  handResults(out, results);
  return failed;
}

int cBD::finishPipeline(SentPipeline* sent) {
  if (!sent->pending()) return sent->failed;
  pg_conn* c = sent->conn;
  std::vector<pg_result*> results;
  sqlState_.clear();
  recordOutcome(*sent, leavePipeline(c, readCalls(c, *sent, results), results));
  for (pg_result* r : results) PQclear(r);
  resendUnprepared(*sent);
  return sent->failed;
}

void cBD::recordOutcome(SentPipeline& sent, int failed) {
  sent.failed = failed;
  sent.error = error_;
  sent.sqlState = sqlState_;
  sent.conn = nullptr;
}

bool cBD::resendUnprepared(SentPipeline& sent) {
  if (sent.failed < 0 || sent.sqlState != kUnknownStatement) return false;
  // The session lost its prepared statements: nothing of them ran, so they
  // are sent once more, preparing them again.
  sent.owner->prepared_.clear();
  const std::vector<PipelineCall> again = std::move(sent.calls);
  recordOutcome(sent, execPipeline(again, nullptr));
  return true;
}

void cBD::handResults(std::vector<pg_result*>& out, std::vector<vantor::db::PgResult>* results) {
  if (results != nullptr) {
    for (pg_result* r : out) results->emplace_back(r);
  } else {
    for (pg_result* r : out) PQclear(r);
  }
  out.clear();
}

int cBD::runPipeline(pg_conn* c, cBD& owner, const std::vector<PipelineCall>& calls,
                     std::vector<pg_result*>& results) {
  sqlState_.clear();
  results.clear();
  if (PQenterPipelineMode(c) != 1) {
    setErrorFrom(c);
    return 0;
  }
  SentPipeline sent;
  const bool queued = sendCalls(c, owner, calls, sent);
  int failed = readCalls(c, sent, results);
  if (!queued && failed < 0) failed = 0;
  return leavePipeline(c, failed, results);
}

bool cBD::sendCalls(pg_conn* c, cBD& owner, const std::vector<PipelineCall>& calls,
                    SentPipeline& sent) {
  // What is sent, in order: each call, behind its preparation when the
  // connection does not have it yet.
  sent.owner = &owner;
  sent.sent.clear();
  std::set<std::string> preparing;
  bool queued = true;
  for (size_t i = 0; i < calls.size() && queued; ++i) {
    const PipelineCall& call = calls[i];
    if (trace_ != 0)
      DEBUG_Printf("\n%s %s\n%s\n", "pipeline", call.name.c_str(), call.text.c_str());
    const std::string name = call.namedByText ? owner.writeNameOf(call.text) : call.name;
    std::vector<std::string> texts = call.values;
    std::vector<const char*> params;
    for (std::string& v : texts) {
      replaceReplacementCharacter(v);
      params.push_back(v.c_str());
    }
    const int count = static_cast<int>(params.size());
    if (!name.empty() && owner.prepared_.count(name) == 0 && preparing.count(name) == 0) {
      queued = PQsendPrepare(c, name.c_str(), call.text.c_str(), count, nullptr) == 1;
      sent.sent.push_back({i, name});
      preparing.insert(name);
    }
    if (!queued) break;
    queued = name.empty() ? PQsendQueryParams(c, call.text.c_str(), count, nullptr, params.data(),
                                              nullptr, nullptr, 0) == 1
                          : PQsendQueryPrepared(c, name.c_str(), count, params.data(), nullptr,
                                                nullptr, 0) == 1;
    sent.sent.push_back({i, ""});
  }
  if (!queued) setErrorFrom(c);
  sent.queued = queued;
  sent.synced = PQpipelineSync(c) == 1;
  return queued && sent.synced;
}

int cBD::readCalls(pg_conn* c, SentPipeline& sent, std::vector<pg_result*>& results) {
  size_t calls = 0;
  for (const SentPipeline::Sent& s : sent.sent) calls = std::max(calls, s.call + 1);
  results.assign(calls, nullptr);
  int failed = sent.queued ? -1 : 0;
  cBD& owner = *sent.owner;
  for (const SentPipeline::Sent& s : sent.sent) {
    pg_result* r = PQgetResult(c);
    if (r == nullptr) {
      // The connection broke: what was not answered did not run.
      if (failed < 0) {
        failed = static_cast<int>(s.call);
        setErrorFrom(c);
      }
      break;
    }
    const ExecStatusType status = PQresultStatus(r);
    if (status == PGRES_PIPELINE_ABORTED) {
      PQclear(r);
    } else if (!statusOk(r)) {
      if (failed < 0) {
        failed = static_cast<int>(s.call);
        error_ = AsUtf8(PQresultErrorMessage(r));
        const char* state = PQresultErrorField(r, PG_DIAG_SQLSTATE);
        sqlState_ = state != nullptr ? state : "";
      }
      PQclear(r);
    } else if (!s.prepares.empty()) {
      owner.prepared_.insert(s.prepares);
      PQclear(r);
    } else {
      results[s.call] = r;
    }
    // Each request's results end with an empty one.
    while ((r = PQgetResult(c)) != nullptr) PQclear(r);
  }
  if (sent.synced) {
    // The synchronisation point ends the pipeline's transaction.
    for (pg_result* r = PQgetResult(c); r != nullptr; r = PQgetResult(c)) {
      const bool end = PQresultStatus(r) == PGRES_PIPELINE_SYNC;
      PQclear(r);
      if (end) break;
    }
  }
  if (failed >= 0) {
    for (pg_result*& r : results) {
      PQclear(r);
      r = nullptr;
    }
    results.clear();
  }
  return failed;
}

int cBD::leavePipeline(pg_conn* c, int failed, std::vector<pg_result*>& results) {
  if (PQexitPipelineMode(c) != 1 && failed < 0) {
    failed = 0;
    setErrorFrom(c);
    for (pg_result* r : results) PQclear(r);
    results.clear();
  }
  return failed;
}

void cBD::QueueStatement(std::string statement) { queued_.push_back(std::move(statement)); }

void cBD::ClearQueuedStatements() { queued_.clear(); }

const char* cBD::GetRetDescription(int status) {
  switch (status) {
    case 0: return "PGRES_EMPTY_QUERY: empty query string was executed";
    case 1:
      return "PGRES_COMMAND_OK: a query command that doesn't return anything was executed "
             "properly by the backend";
    case 2:
      return "PGRES_TUPLES_OK: a query command that returns tuples was  executed properly by the "
             "backend, PGresult contains the result tuples";
    case 3: return "PGRES_COPY_OUT: Copy Out data transfer in progress";
    case 4: return "PGRES_COPY_IN: Copy In data transfer in progress";
    case 5: return "PGRES_BAD_RESPONSE: an unexpected response was recv'd from the backend";
    case 6: return "PGRES_NONFATAL_ERROR: notice or warning message";
    case 7: return "PGRES_FATAL_ERROR: query failed";
    case 8: return "PGRES_COPY_BOTH: Copy In/Out data transfer in progress";
    case 9: return "PGRES_SINGLE_TUPLE: single tuple from larger resultset";
    default: return "RESULTADO DESCONHECIDO";
  }
}

// One-statement queries --------------------------------------------------------

int cBD::BD_ExecCountQuery(const char* query) {
  if (query == nullptr || Connect(0, 2) == nullptr) return -1;
  pg_result* r = exec(query, 0);
  int value = -1;
  if (statusOk(r) && PQntuples(r) > 0) {
    value = 0;
    GetValue(r, 0, 0, &value);
  }
  resClear(&r);
  return value;
}

unsigned int cBD::BD_NextSequency(const char* sequence) {
  if (sequence == nullptr) return 0;
  pg_conn* c = Connect(1, 2);
  if (c == nullptr) return 0;
  unsigned int value = 0;
  std::string name;
  if (SqlLiteral(sequence, name) == kOk) {
    std::string sql = "SELECT nextval(" + name + ")";
    pg_result* r = exec(sql.c_str(), 1);
    if (statusOk(r) && PQntuples(r) > 0) GetValue(r, 0, 0, &value);
    resClear(&r);
  }
  DBClose(conn_);
  return value;
}

int cBD::Now(RTCTime* time) {
  if (Connect(0, 2) == nullptr) return kNoConnection;
  pg_result* r = exec("select now()", 0);
  int ret;
  if (!statusOk(r)) {
    ret = kBadDate;
  } else if (PQntuples(r) < 1) {
    ret = kNotFound;
  } else {
    GetValue(r, 0, 0, time);
    ret = kOk;
  }
  resClear(&r);
  return ret;
}

int cBD::VersionNumber() {
  if (Connect(0, 2) == nullptr) return -1;
  pg_result* r = exec("SHOW server_version_num;", 0);
  int value = -1;
  if (statusOk(r) && PQntuples(r) > 0) GetValue(r, 0, 0, &value);
  resClear(&r);
  return value;
}

int cBD::TriggerExists(const char* name) {
  std::string lit;
  if (SqlLiteral(name != nullptr ? name : "", lit) != kOk) return -1;
  std::string sql = "SELECT tgname FROM pg_trigger WHERE tgname=" + lit;
  return exec2(sql.c_str(), nullptr);
}
