// The "-export" job: the users (with a line per credential) or the visitors
// as semicolon-separated text, in PostgreSQL's COPY text format without a
// header line. The database sends the lines (COPY TO STDOUT) and the job
// writes them into the export folder, so the file lands where the operator
// asked, whatever machine the database runs on and without the right to
// write the database server's files.
#include <libpq-fe.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/debug_printer.h"
#include "platform/fs_files.h"
#include "utils/cBD.h"
#include "utils/owner_types.h"
#include "utils/pg_result.h"
#include "vantor-server/console/console_jobs.h"
#include "vantor-server/console/export_options.h"
#include "vantor-server/console/job_frame.h"
#include "vantor-server/console/pg_tools.h"
#include "zavt/console_args.h"
#include "zavt/log.h"
#include "zavt/tcp_print.h"

namespace {

using vantor::db::PgResult;

constexpr const char* kExportCsv = "ExportCsv";

// Names of units and visitors, each part trimmed, joined by one blank; a
// missing part counts as empty rather than emptying the whole name.
#define EXPORT_FULL_NAME(alias) \
  "TRIM(COALESCE(" alias ".nome,''))||' '||TRIM(COALESCE(" alias ".sobrenome,''))"

struct CsvExport {
  const char* start;
  const char* query;
  const char* file;
};

const CsvExport kUsersExport = {
    "\r\nEXPORTANTO USUARIOS, AGUARDE...",
    "SELECT u.data_criacao AS dtcriacao, TRIM(u.criado_em) AS criado_em,"
    " " EXPORT_FULL_NAME("u") " AS nome, u.doc, u.telefone, u.divisao AS rua, u.depto AS lote,"
    " u.localidade AS numero, u.cargo AS quadra, m.nome AS midia_nome, m.veic_marca,"
    " m.veic_modelo, m.veic_placa, m.veic_cor, t.mdtp_descricao AS tipo_midia,"
    " c.mdtpc_descricao AS tipo_cadastro"
    " FROM tblmidias m JOIN tblusuarios u ON u.id=m.user_id"
    " LEFT JOIN tblac_midia_tipo t ON m.tipo=t.mdtp_id"
    " LEFT JOIN tblac_midia_tipo_cadastro c ON m.tipocadastro=c.mdtpc_id"
    " WHERE u.tipo=" OWNER_SQL(OWNER_PERSON) " ORDER BY m.data_criacao ASC, m.id ASC",
    "ZAVT_VANTOR_EXPORT_USERS.CSV"};

const CsvExport kVisitorsExport = {
    "\r\nEXPORTANTO VISITANTES, AGUARDE...",
    "SELECT v.data_criacao AS dtcriacao, TRIM(v.criado_em) AS criado_em,"
    " " EXPORT_FULL_NAME("v") " AS nome, v.doc, v.telefone, v.divisao AS empresa,"
    " v.veic_marca, v.veic_modelo, v.veic_placa, v.veic_cor"
    " FROM tblusuarios v WHERE v.tipo=" OWNER_SQL(OWNER_VISITOR)
    " ORDER BY v.data_criacao ASC, v.id ASC",
    "ZAVT_VANTOR_EXPORT_VISITORS.CSV"};

bool writeAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// The lines of `query` into the file `path`, through a temporary file beside
// it: a failed export leaves no half file, and a file of that name is
// replaced only by a whole one. False with the reason in `error`.
bool copyToFile(cBD& db, const char* query, const std::string& path, std::string& error) {
  pg_conn* conn = db.Connect(0, 2);
  if (conn == nullptr) {
    error = db.GetError();
    return false;
  }
  std::string temporary = path + ".XXXXXX";
  const int fd = mkstemp(temporary.data());
  if (fd < 0) {
    error = "nao foi possivel criar o arquivo: " + std::string(std::strerror(errno));
    return false;
  }
  const std::string copy = "COPY (" + std::string(query) + ") TO STDOUT WITH (DELIMITER ';')";
  bool ok = false;
  PgResult start(PQexec(conn, copy.c_str()));
  if (PQresultStatus(start.get()) == PGRES_COPY_OUT) {
    bool written = true;
    char* line = nullptr;
    int size = 0;
    // Every line is read even after a failed write, so the connection ends
    // the COPY and stays usable.
    while ((size = PQgetCopyData(conn, &line, 0)) > 0) {
      if (written && !writeAll(fd, line, static_cast<size_t>(size))) {
        written = false;
        error = "falha ao gravar o arquivo: " + std::string(std::strerror(errno));
      }
      PQfreemem(line);
    }
    PgResult end(PQgetResult(conn));
    ok = written && PQresultStatus(end.get()) == PGRES_COMMAND_OK;
    if (written && !ok) error = PQerrorMessage(conn);
    while (pg_result* rest = PQgetResult(conn)) PQclear(rest);
  } else {
    error = PQerrorMessage(conn);
  }
  if (::close(fd) != 0 && ok) {
    ok = false;
    error = "falha ao gravar o arquivo: " + std::string(std::strerror(errno));
  }
  if (ok && std::rename(temporary.c_str(), path.c_str()) != 0) {
    ok = false;
    error = "falha ao gravar o arquivo: " + std::string(std::strerror(errno));
  }
  if (!ok) std::remove(temporary.c_str());
  return ok;
}

}  // namespace

int ExportCsv(int argc, char** argv) {
  const CsvExport* what = nullptr;
  if (u_CMD_Arg_Check(argc, argv, "-users") > 0)
    what = &kUsersExport;
  else if (u_CMD_Arg_Check(argc, argv, "-visitors") > 0)
    what = &kVisitorsExport;
  if (what == nullptr) return 0;
  // The installation's backup folder unless "-export-path" names another.
  const ExportTarget target = EXPORT_Target(argc, argv, BKP_Folder().c_str(), false, kExportCsv);

  u_tcp_fprintf(kConsoleChannel, "%s", what->start);
  const std::string path = target.folder + "/" + what->file;
  std::string error;
  bool ok = false;
  if (FS_mkdir(target.folder.c_str()) != 0) {
    error = "a pasta nao pode ser criada: " + target.folder;
  } else {
    const auto config = JOB_Config();
    cBD db(config->ConnInfo().c_str(), kExportCsv);
    ok = copyToFile(db, what->query, path, error);
  }
  if (!ok) {
    const std::string reason = vantor::log::Excerpt(error);
    DEBUG_Printf(DEBUG_HEADER_FMT, DEBUG_PrintAppExecFileName(), kExportCsv, __LINE__);
    DEBUG_Printf("ERRO: %s", reason.c_str());
    LOGE("%s: ERRO: %s não exportado: %s", kExportCsv, what->file, reason.c_str());
    // The reason on the console too: the operator who ran the job reads it
    // there.
    u_tcp_fprintf(kConsoleChannel, "\r\nERRO: %s", reason.c_str());
    u_tcp_fprintf(kConsoleChannel, "\r\nERRO AO EXPORTAR, CONTATE O SUPORTE TÉCNICO");
    JOB_Exit(1, kExportCsv, __LINE__);
  }
  u_tcp_fprintf(kConsoleChannel, "\r\nDADOS EXPORTADOS COM SUCESSO, EM: %s", path.c_str());
  JOB_Exit(0, kExportCsv, __LINE__);
}
