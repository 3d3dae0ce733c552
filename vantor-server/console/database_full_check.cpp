// The full database check "-check-database-full": the suite's programs
// ended, the data folder archived (stopped cluster only), the system check
// when the database has no users, then table repairs, reindexing, vacuuming
// and a backup, each a run of this program of its own, until a backup
// succeeds or seven attempts are spent.
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <map>
#include <string>
#include <system_error>
#include <vector>

#include "platform/os_delay.h"
#include "utils/cBD.h"
#include "utils/pg_result.h"
#include "vantor-server/console/command_wait.h"
#include "vantor-server/console/console_jobs.h"
#include "vantor-server/console/db_cluster.h"
#include "vantor-server/console/job_frame.h"
#include "vantor-server/console/pg_tools.h"
#include "vantor-server/console/system_recovery.h"
#include "vantor-server/server/cadences.h"
#include "zavt/console_args.h"
#include "zavt/log.h"
#include "zavt/tcp_print.h"

extern char** environ;

namespace {

constexpr const char* kFullCheckJob = "VANTOR_CheckDBFull";
constexpr const char* kFullCheckInstance = "ZAVT-Vantor-CHECK-SYSTEM-DBFULL";
constexpr const char* kFullCheckCannotGoOn =
    "\r\nNAO E POSSIVEL CONTINUAR. CONTATE O SUPORTE TECNICO";

// The table each attempt repairs first ("-all" with full mode last).
const std::vector<std::vector<std::string>> kFullCheckAttemptTables = {
    {"tblusuarios"}, {"tblmidias"}, {"tblfotos"},  {"tblvisitas"},
    {"tblvisitas"},  {"tblcampos"}, {"-all", "-full-mode"},
};

// This program again with `args`, in this process's own environment (its
// settings among them), output where this process writes.
int runSelf(const std::vector<std::string>& args) {
  char self[PATH_MAX];
  const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (length <= 0) return 127;
  self[length] = '\0';
  vantor::platform::Command command;
  command.program = self;
  command.argv = {self};
  command.argv.insert(command.argv.end(), args.begin(), args.end());
  command.env.clear();
  for (char** variable = environ; *variable != nullptr; ++variable)
    command.env.push_back(*variable);
  command.out = vantor::platform::Stream::inherit;
  command.err = vantor::platform::Stream::inherit;
  return ExecCmdWait(command);
}

// The backups of the backups' folder (".ZAVz", the form the backup job
// writes when asked for none other) and when each was last written.
std::map<std::string, std::filesystem::file_time_type> backupFiles() {
  std::map<std::string, std::filesystem::file_time_type> files;
  std::error_code error;
  for (std::filesystem::directory_iterator it(BKP_Folder(), error), end; !error && it != end;
       it.increment(error)) {
    std::error_code entry;
    if (it->path().extension() != ".ZAVz" || !it->is_regular_file(entry) ||
        it->file_size(entry) == 0)
      continue;
    files[it->path().string()] = it->last_write_time(entry);
  }
  return files;
}

// A run of the backup job that ended well and left a backup that was not
// there before (or was written again): only that lets the check end well.
// A run that ended well without one is said on the console and counts as
// failed.
bool backupMade() {
  const auto before = backupFiles();
  if (runSelf({"-backup"}) != 0) return false;
  for (const auto& [file, written] : backupFiles()) {
    const auto earlier = before.find(file);
    if (earlier == before.end() || earlier->second != written) return true;
  }
  LOGE("%s: ERRO: o backup terminou bem, mas não há backup novo em %s", kFullCheckJob,
       BKP_Folder().c_str());
  u_tcp_fprintf(kConsoleChannel, "\r\nERRO: NENHUM BACKUP NOVO EM %s", BKP_Folder().c_str());
  return false;
}

// The data folder packed into "<backups>/bkp-db-data-YYYYMMDD_HH.7z", at
// most one an hour, only while the cluster is stopped. False with the
// reason on the console when it cannot be made.
bool archiveDataFolder(const std::tm& start) {
  JOB_DEBUG(kFullCheckJob,
            "COMPACTANDO PASTA DATA ATUAL. ESTA OPERACAO PODE LEVAR VÁRIOS MINUTOS");
  std::string why;
  if (!DB_ClusterStopped(&why)) {
    u_tcp_fprintf(kConsoleChannel,
                  "\r\nA PASTA DE DADOS NAO FOI ARQUIVADA: %s\r\n\tPARE O BANCO DE DADOS OU USE "
                  "-ignore-backup",
                  why.c_str());
    LOGE("%s: ERRO: a pasta de dados não foi arquivada: %s", kFullCheckJob, why.c_str());
    return false;
  }
  char name[64];
  std::snprintf(name, sizeof name, "/bkp-db-data-%04d%02d%02d_%02d.7z", start.tm_year + 1900,
                start.tm_mon + 1, start.tm_mday, start.tm_hour);
  const std::string archive = BKP_Folder() + name;
  std::error_code error;
  std::filesystem::create_directories(BKP_Folder(), error);
  if (std::filesystem::exists(archive, error)) return true;
  // The cluster's whole data: the archive is this user's alone.
  const JOB_OwnerOnlyFiles ownerOnly;
  vantor::platform::Command pack;
  pack.argv = {BKP_Archiver(), "a", "-t7z", "-m0=lzma2", "-mx9", "-m0d=16m", archive,
               DB_ClusterDataFolder()};
  pack.out = vantor::platform::Stream::inherit;
  pack.err = vantor::platform::Stream::inherit;
  const int status = ExecCmdWait(pack);
  if (status != 0) {
    LOGE("%s: ERRO: o arquivador terminou com %d: a pasta de dados não foi arquivada",
         kFullCheckJob, status);
    std::remove(archive.c_str());
    return false;
  }
  LOGI("%s: pasta de dados arquivada em %s", kFullCheckJob, archive.c_str());
  return true;
}

}  // namespace

int VANTOR_CheckDBFull(int argc, char** argv) {
  const auto config = JOB_Config();
  const std::string work = BKP_Folder() + "/tmp";
  std::error_code made;
  std::filesystem::create_directories(work, made);
  std::string lockError;
  if (!JOB_SingleInstance(work, kFullCheckInstance, &lockError)) {
    if (!lockError.empty())
      LOGE("%s: ERRO: a trava da verificação não pôde ser obtida: %s", kFullCheckJob,
           lockError.c_str());
    u_tcp_fprintf(kConsoleChannel,
                  "\r\nERRO\r\nEXISTE UM PROGRAMA VERIFICANDO O SISTEMA\r\nNAO E POSSIVEL "
                  "EXECUTAR A TAREFA SOLICITADA\r\n");
    JOB_Exit(1, kFullCheckJob, __LINE__);
  }
  const std::time_t now = std::time(nullptr);
  std::tm start{};
  localtime_r(&now, &start);

  u_tcp_fprintf(kConsoleChannel, "\r\n\r\nZavorum");
  u_tcp_fprintf(kConsoleChannel, "\r\nVERIFICACAO COMPLETA DO BANCO DE DADOS");
  SYS_EndCompanionPrograms();
  HAL_TaskDelayMs(vantor::cadence::kFullCheckStopPauseMs);

  if (u_CMD_Arg_Check(argc, argv, "-ignore-backup") <= 0) {
    if (!archiveDataFolder(start)) {
      JOB_DEBUG(kFullCheckJob, "%s", kFullCheckCannotGoOn);
      JOB_Exit(1, kFullCheckJob, __LINE__);
    }
    JOB_DEBUG(kFullCheckJob, "\r\nINICIANDO BANCO DE DADOS");
    HAL_TaskDelayMs(vantor::cadence::kFullCheckDatabaseStartPauseMs);
  }

  {
    cBD db(config->ConnInfo().c_str(), kFullCheckJob);
    vantor::db::PgResult users;
    std::string count;
    if (db.exec2("select count(*) from tblusuarios;", users.slot()) > 0)
      db.GetValue(users.get(), 0, 0, &count);
    if (count.empty() || count == "0") {
      if (runSelf({"-check-system"}) != 0) {
        JOB_DEBUG(kFullCheckJob, "%s", kFullCheckCannotGoOn);
        u_tcp_fprintf(kConsoleChannel, "%s", kFullCheckCannotGoOn);
        JOB_Exit(1, kFullCheckJob, __LINE__);
      }
    }
  }

  PgToolTarget target;
  const bool tools = PG_ToolTarget(*config, &target);
  bool backup = false;
  for (size_t attempt = 0; attempt < kFullCheckAttemptTables.size() && !backup; ++attempt) {
    JOB_DEBUG(kFullCheckJob, "\r\nTENTATIVA: %d", static_cast<int>(attempt + 1));
    u_tcp_fprintf(kConsoleChannel, "\r\nTENTATIVA: %d", static_cast<int>(attempt + 1));
    std::vector<std::string> repair = {"-check-table-problem"};
    const auto& tables = kFullCheckAttemptTables[attempt];
    repair.insert(repair.end(), tables.begin(), tables.end());
    runSelf(repair);
    runSelf({"-check-table"});
    if (tools) {
      ExecCmdWait(PG_ToolCommand("reindexdb", target, {"-d", target.database}));
      ExecCmdWait(PG_ToolCommand("vacuumdb", target, {"-v", "-f", "-d", target.database}));
    }
    if (attempt == 0) {
      cBD db(config->ConnInfo().c_str(), kFullCheckJob);
      // A clean-up on the way: the backup below tells whether the recovery
      // worked.
      (void)db.exec2("delete from tblvantors where datahora is null;");
    }
    backup = backupMade();
  }
  if (!backup) {
    JOB_DEBUG(kFullCheckJob,
              "\r\nNAO FOI POSSIVEL RECUPERAR OS DADOS DE FORMA AUTOMATICA.\r\n\tCONTATE O SUPORTE "
              "TECNICO");
    u_tcp_fprintf(kConsoleChannel,
                  "\r\nNAO FOI POSSIVEL RECUPERAR OS DADOS DE FORMA AUTOMATICA.\r\n\tCONTATE O "
                  "SUPORTE TECNICO");
    JOB_Exit(1, kFullCheckJob, __LINE__);
  }
  JOB_DEBUG(kFullCheckJob,
            "Efetue os testes, verifique se consegue fazer backup.\r\nCaso encontre problemas, "
            "contate nosso suporte tecnico.");
  u_tcp_fprintf(kConsoleChannel,
                "\r\nEfetue os testes, verifique se consegue fazer backup.\r\nCaso encontre "
                "problemas, contate nosso suporte tecnico.");
  JOB_Exit(0, kFullCheckJob, __LINE__);
}
