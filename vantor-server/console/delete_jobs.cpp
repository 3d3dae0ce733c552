// The deletion jobs of the console: the repairs' leftovers, the incremental
// backup tables, the user-action log, the access-event tables and, as a last
// resort, all data of the installation. None checks its option again. A
// table of the job's own that this installation does not have is nothing to
// delete; any other failed DELETE, or DROP of a leftover, is said
// (JOB_Deleted), the next one still runs, and the job ends with exit code 1.
#include <filesystem>
#include <initializer_list>
#include <string>
#include <system_error>

#include "utils/cBD.h"
#include "utils/pg_result.h"
#include "vantor-server/console/console_jobs.h"
#include "vantor-server/console/job_frame.h"
#include "vantor-server/server/vantor_server.h"
#include "zavt/settings.h"
#include "zavt/tcp_print.h"

namespace {

// The photo folder of the suite's web application, emptied with the data.
constexpr const char* kDefaultWebappPhotoDir = "/zavt/app/webapp/zav/vantorfotos";

void printJobLine(const char* text) { u_tcp_fprintf(kConsoleChannel, "%s", text); }

// Every regular file directly in `folder`; no shell, links not followed.
void deleteFilesIn(const std::string& folder) {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    std::error_code kind;
    if (entry.is_regular_file(kind) || entry.is_symlink(kind))
      std::filesystem::remove(entry.path(), kind);
  }
}

// Every row of `table` deleted (JOB_Deleted).
bool emptied(cBD& db, const char* job, const char* table) {
  return JOB_Deleted(db, job, table, ("delete from " + std::string(table) + ";").c_str());
}

// The shape of the simple deletions: a heading, the tables emptied in order,
// a closing line and exit code 0; exit code 1, without the closing line,
// when one failed.
[[noreturn]] void emptyTables(const char* job, const char* heading,
                              std::initializer_list<const char*> tables, const char* closing) {
  const auto config = JOB_Config();
  cBD db(config->ConnInfo().c_str(), job);
  printJobLine(heading);
  bool all = true;
  for (const char* table : tables) all = emptied(db, job, table) && all;
  if (!all) JOB_Exit(1, job, __LINE__);
  printJobLine(closing);
  JOB_Exit(0, job, __LINE__);
}

}  // namespace

int DeleteTempTables(int, char**) {
  cVantorServer server(0);
  printJobLine("\r\nDELETING TEMP TABLES...");
  if (server.VANTOR_DeleteTempTables() != 0) JOB_Exit(1, "DeleteTempTables", __LINE__);
  printJobLine("\r\nTEMP TABLES DELETED");
  JOB_Exit(0, "DeleteTempTables", __LINE__);
}

int VANTOR_Delete_Tables_BKP_Incremental(int, char**) {
  constexpr const char* kJob = "VANTOR_Delete_Tables_BKP_Incremental";
  const auto config = JOB_Config();
  cBD list(config->ConnInfo().c_str(), kJob);
  cBD drop(config->ConnInfo().c_str(), kJob);
  printJobLine("\r\nApagando tabelas temporarias");
  vantor::db::PgResult tables;
  const int rows = list.exec2(
      "SELECT table_name FROM information_schema.tables WHERE table_schema='public' AND "
      "table_type='BASE TABLE' AND table_name LIKE '%\\_bkpinc' ORDER BY table_name",
      tables.slot());
  // Nothing was dropped, and nothing is left half done: still a success.
  if (rows < 0) JOB_TablesNotListed(list, kJob, kConsoleChannel, 0);
  bool allDropped = true;
  for (int row = 0; row < rows; ++row) {
    std::string name, table;
    list.GetValue(tables.get(), row, 0, &name);
    u_tcp_fprintf(kConsoleChannel, "\r\nApagando: %s", name.c_str());
    // A table not dropped is said, and listed again by the next run of the
    // job; the others still go.
    allDropped = JOB_QuotedTable(drop, name.c_str(), table) &&
                 JOB_Deleted(drop, kJob, table.c_str(),
                             ("DROP TABLE IF EXISTS " + table + ";").c_str()) &&
                 allDropped;
  }
  JOB_Exit(allDropped ? 0 : 1, kJob, __LINE__);
}

int VANTOR_Delete_SystemLogs(int, char**) {
  emptyTables("VANTOR_Delete_SystemLogs", "\r\nDELETANDO LOGS DO SISTEMA", {"zavt_logs"},
              "\r\nLOGS DELETADOS");
}

int DeleteVantorsTables(int, char**) {
  emptyTables("DeleteVantorsTables", "\r\nDELETING VANTORS TABLES...",
              {"tblvantors", "tblvantors60dias", "tblvantors_nomecontrolador"},
              "\r\nTEMP TABLES DELETED");
}

int DeleteAllData(int, char**) {
  constexpr const char* kJob = "DeleteAllData";
  struct Step {
    const char* message;  // null: the table follows the previous message
    const char* table;
  };
  static constexpr Step kSteps[] = {
      {"\r\nApagando logins", "zavt_login"},
      {"\r\nApagando usuários", "tblusuarios"},
      {"\r\nApagando vantors", "tblvantors"},
      {"\r\nApagando midias", "tblmidias"},
      {"\r\nApagando fotos", "tblfotos"},
      {"\r\nApagando diversos", "tblcampos"},
      {nullptr, "tblvantors60dias"},
      {nullptr, "zavt_logs"},
      {nullptr, "vantors_users"},
      {nullptr, "tblvisitas"},
      {nullptr, "tblvis_empresas"},
      {nullptr, "cpr_item"},
      {nullptr, "tblcrachas"},
      {nullptr, "cloud_backupind"},
      {nullptr, "cloud_backups"},
      {nullptr, "cloud_log"},
  };
  const auto config = JOB_Config();
  cBD db(config->ConnInfo().c_str(), kJob);
  printJobLine("\r\nAPAGANDO TUDO");
  bool all = true;
  for (const Step& step : kSteps) {
    if (step.message != nullptr) printJobLine(step.message);
    all = emptied(db, kJob, step.table) && all;
  }
  // The photos go only with all the data: the operator mends what failed
  // and runs the job again.
  if (!all) JOB_Exit(1, kJob, __LINE__);
  printJobLine("\r\nPRONTO TUDO APAGADO DO BANCO DE DADOS");
  deleteFilesIn(vantor::Settings::instance().get("webapp_photo_dir", kDefaultWebappPhotoDir));
  JOB_Exit(0, kJob, __LINE__);
}

int VANTOR_check_data(int argc, char**) {
  printJobLine("\r\nCHECK DATA");
  printJobLine("\r\nNORMALIZANDO CAMPOS DA TABELA UNIDADE");
  if (argc > 0) JOB_Exit(0, "VANTOR_check_data", __LINE__);
  return 0;
}
