#include "vantor-server/console/job_frame.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/debug_printer.h"
#include "utils/cBD.h"
#include "utils/pg_result.h"
#include "utils/sql_state.h"
#include "vantor-server/server/vantor_server_multi.h"
#include "zavt/console_args.h"
#include "zavt/log.h"
#include "zavt/system.h"
#include "zavt/tcp_print.h"

std::unique_ptr<ZAVT::zavt_vantor> JOB_Config() {
  return std::make_unique<ZAVT::zavt_vantor>(cVantorServerMulti::defaultClientId(), true);
}

bool JOB_IsPublicTable(cBD& db, const char* name) {
  std::string literal;
  if (name == nullptr || db.SqlLiteral(name, literal) != cBD::kOk) return false;
  const std::string sql =
      "SELECT 1 FROM information_schema.tables WHERE table_schema='public' AND "
      "table_type='BASE TABLE' AND table_name=" + literal;
  vantor::db::PgResult found;
  return db.exec2(sql.c_str(), found.slot()) > 0;
}

bool JOB_QuotedTable(cBD& db, const char* name, std::string& out) {
  std::string identifier;
  if (name == nullptr || db.SqlIdentifier(name, identifier) != cBD::kOk) return false;
  out = "public." + identifier;
  return true;
}

void JOB_TablesNotListed(cBD& db, const char* job, int channel, int exitCode) {
  // The number tells the operator's report of this line apart from other
  // failures of the same job.
  constexpr int kTableListMarker = 1;
  LOGE("%s: ERRO: as tabelas não puderam ser listadas: %s", job, db.GetError());
  u_tcp_fprintf(channel, "\r\n\r\nERRO AO IDENTIFICAR TABELAS [%s %d]", job, kTableListMarker);
  JOB_Exit(exitCode, job, __LINE__);
}

namespace {

// Whether the database says that `table` names no relation, resolved as a
// statement resolves it (search path, quoting). False when the question
// fails too: nothing then says the table is missing.
bool tableMissing(cBD& db, const char* table) {
  std::string literal;
  if (db.SqlLiteral(table, literal) != cBD::kOk) return false;
  vantor::db::PgResult answer;
  const std::string sql = "SELECT to_regclass(" + literal + ") IS NULL";
  if (db.exec2(sql.c_str(), answer.slot()) != 1) return false;
  std::string missing;
  return db.GetValue(answer.get(), 0, 0, &missing) == cBD::kOk && missing == "t";
}

}  // namespace

bool JOB_Deleted(cBD& db, const char* job, const char* table, const char* statement) {
  if (db.exec2(statement) >= 0) return true;
  // Taken before the question below replaces the connection's error.
  const std::string reason = vantor::log::Excerpt(db.GetError());
  // A relation that is not there may be another than the job's own: a
  // trigger's, a rule's. The rows are then still all there.
  if (vantor::db::IsUndefinedTable(db.LastSqlState()) && tableMissing(db, table)) return true;
  std::string what = statement;
  while (!what.empty() && (what.back() == '\n' || what.back() == '\r')) what.pop_back();
  LOGE("clienteid: %d %s: ERRO: \"%s\" falhou: %s", cVantorServerMulti::defaultClientId(), job,
       what.c_str(), reason.c_str());
  u_tcp_fprintf(kConsoleChannel, "\r\nERRO AO APAGAR (%s): %s", what.c_str(), reason.c_str());
  return false;
}

void JOB_Exit(int code, const char* job, int line) {
  DEBUG_Printf(DEBUG_HEADER_FMT, DEBUG_PrintAppExecFileName(), job, line);
  DEBUG_Printf("EXIT(%d)", code);
  ZAVT::sSystem::Exit(code, job, false);
}

bool JOB_SingleInstance(const std::string& folder, const char* name, std::string* error) {
  const std::string path = folder + "/" + name + ".lock";
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    if (error != nullptr) *error = path + ": " + std::strerror(errno);
    return false;
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (error != nullptr) error->clear();
    ::close(fd);
    return false;
  }
  // Kept open, and so locked, until the process ends.
  return true;
}

const char* JOB_OptionValue(int argc, char** argv, const char* option, const char* job) {
  const int at = u_CMD_Arg_Check(argc, argv, option);
  if (at <= 0) return nullptr;
  if (at + 1 < argc && argv[at + 1] != nullptr) return argv[at + 1];
  LOGE("%s: ERRO: falta o valor de %s", job, option);
  u_tcp_fprintf(kConsoleChannel, "\r\nERRO: FALTA O VALOR DE %s", option);
  JOB_Exit(1, job, __LINE__);
}
