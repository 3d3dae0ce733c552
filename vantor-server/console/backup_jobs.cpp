// The backup job "-backup" and VANTOR_BackupCriar: a dump of the
// installation's database by pg_dump, packed into one gzip file or into
// 7-Zip volumes.
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "platform/fs_files.h"
#include "utils/cBD.h"
#include "utils/pg_result.h"
#include "vantor-server/console/backup.h"
#include "vantor-server/console/command_wait.h"
#include "vantor-server/console/console_jobs.h"
#include "vantor-server/console/job_frame.h"
#include "vantor-server/console/pg_tools.h"
#include "vantor-server/server/vantor_server.h"
#include "vantor-server/server/vantor_server_multi.h"
#include "zavt/console_args.h"
#include "zavt/critical_error.h"
#include "zavt/log.h"
#include "zavt/options.h"
#include "zavt/tcp_print.h"

namespace {

constexpr const char* kBackup = "VANTOR_BackupCriar";
constexpr const char* kBackupJob = "VANTOR_CMD_CriarBackup";
constexpr const char* kBackupInstance = "ZAVT-Vantor-Server-BackupCriar";
// 7-Zip numbers its volumes from 001; a backup has at most this many.
constexpr int kBackupLastVolume = 998;
// The table left out of every backup: the copy of recent events the
// clients rebuild.
constexpr const char* kRecentEventsCopy = "tblvantors60dias";

// The tables left out by their names (the underscore taken literally, case
// ignored): the cloud's own tables and "view" tables always, the repairs'
// and incremental backups' leftovers unless one table is dumped.
constexpr const char* kExcludedAlways =
    "SELECT table_name FROM information_schema.tables WHERE table_schema='public' AND "
    "table_type='BASE TABLE' AND (lower(table_name) LIKE 'cloud\\_%' OR lower(table_name) LIKE "
    "'view%')";
constexpr const char* kExcludedLeftovers =
    " OR (table_schema='public' AND table_type='BASE TABLE' AND (lower(table_name) LIKE "
    "'%\\_tmp' OR lower(table_name) LIKE '%\\_bkpinc'))";

// A table of schema public as a pg_dump pattern that matches that name
// alone: in double quotes (doubled inside), where no character of the name
// is a wildcard and letter case counts.
std::string tablePattern(const std::string& table) {
  std::string pattern = "public.\"";
  for (const char c : table) {
    if (c == '"') pattern += '"';
    pattern += c;
  }
  return pattern + "\"";
}

void excludeTable(std::vector<std::string>& args, const std::string& table) {
  args.push_back("-T");
  args.push_back(tablePattern(table));
}

// The argument after the option at `position`; null when the option is last.
const char* valueAfter(int argc, char** argv, int position) {
  return position > 0 && position + 1 < argc ? argv[position + 1] : nullptr;
}

std::string lastComponent(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool ensureBackupFolder(const std::string& folder) {
  if (FS_DirectoryExists(folder.c_str()) == FS_DIR_EXISTS) return true;
  return FS_CreateDir(folder.c_str()) == 0;
}

bool backupFileExists(const std::string& path) {
  std::error_code error;
  return std::filesystem::exists(path, error);
}

std::string backupVolumeName(const std::string& prefix, int number) {
  char suffix[16];
  std::snprintf(suffix, sizeof suffix, ".%03d", number);
  return prefix + suffix;
}

void removeBackupVolumes(const std::string& prefix) {
  for (int n = 1; n <= kBackupLastVolume && backupFileExists(backupVolumeName(prefix, n)); ++n)
    std::remove(backupVolumeName(prefix, n).c_str());
}

// Format 2: the dump packed into 2 GiB 7-Zip volumes in the work folder,
// then moved to `target`. False (no volume left anywhere) when the archiver
// fails or a volume cannot be moved.
bool packVolumes(const std::string& work, const std::string& base, const std::string& dump,
                 const std::string& target) {
  JOB_DEBUG(kBackup, "COMPRIMINDO FORMATO 2");
  const std::string prefix = work + "/" + base + ".ZAVz2";
  removeBackupVolumes(prefix);
  vantor::platform::Command pack;
  pack.argv = {BKP_Archiver(), "a", "-t7z", "-m0=lzma2", "-mx9", "-m0d=16m", "-v2g", "-mmt",
               prefix, dump};
  pack.out = vantor::platform::Stream::inherit;
  pack.err = vantor::platform::Stream::inherit;
  const int status = ExecCmdWait(pack);
  if (status != 0) {
    LOGE("%s: ERRO: o arquivador %s terminou com %d: nenhum volume de backup", kBackup,
         pack.argv[0].c_str(), status);
    removeBackupVolumes(prefix);
    return false;
  }
  std::vector<std::string> moved;
  for (int n = 1; n <= kBackupLastVolume && backupFileExists(backupVolumeName(prefix, n)); ++n) {
    const std::string to = backupVolumeName(target + "/" + base + ".ZAVz2", n);
    std::remove(to.c_str());
    FS_MoveFile(backupVolumeName(prefix, n).c_str(), to.c_str());
    if (!backupFileExists(to)) {
      LOGE("%s: ERRO: o volume %d do backup não pôde ser movido para %s", kBackup, n,
           target.c_str());
      removeBackupVolumes(prefix);
      for (const auto& done : moved) std::remove(done.c_str());
      return false;
    }
    moved.push_back(to);
  }
  if (moved.empty()) {
    LOGE("%s: ERRO: o arquivador não gravou nenhum volume", kBackup);
    return false;
  }
  u_tcp_fprintf(kConsoleChannel, "\r\nBACKUP: %s (%d volume(s))", moved.front().c_str(),
                static_cast<int>(moved.size()));
  return true;
}

// Format 1: the custom-format dump compressed into "<path>.ZAVz".
bool compressDump(const std::string& dump, const std::string& path, ZAVT::zavt_vantor* config) {
  JOB_DEBUG(kBackup, "COMPRIMINDO FORMATO 1");
  cBD db(config->ConnInfo().c_str(), kBackup);
  const std::string file = path + ".ZAVz";
  const int result = db.Compress(dump.c_str(), file.c_str());
  if (result != 0) {
    LOGE("%s: ERRO: o dump não pôde ser comprimido em %s (resultado %d)", kBackup, file.c_str(),
         result);
    return false;
  }
  u_tcp_fprintf(kConsoleChannel, "\r\nBACKUP: %s", file.c_str());
  return true;
}

// One backup, step by step. Each step that can end the backup says why
// (log and console) and answers false; nothing of the backup is left then.
class Backup {
 public:
  Backup(ZAVT::zavt_vantor& config, int argc, char** argv, u_string& name)
      : config_(config),
        argc_(argc),
        argv_(argv),
        name_(name),
        common_(BKP_Folder()),
        cloud_(common_ + "/cloud"),
        upload_(common_ + "/upload"),
        work_(common_ + "/tmp"),
        cloudOption_(u_CMD_Arg_Check(argc, argv, "-cloud")),
        essentialOption_(u_CMD_Arg_Check(argc, argv, "-only-essential")),
        oneTableOption_(u_CMD_Arg_Check(argc, argv, "-one-table")),
        plainFormat_(u_CMD_Arg_Check(argc, argv, "-formato2") > 0 || cloudOption_ > 0) {}

  int run() {
    if (!makeFolders()) return 1;
    name_ = config_.VANTOR_BackupGerarNome(cloudOption_ > 0 ? cloud_ : common_);
    path_ = name_.c_str();
    if (!takeLock() || !readTarget()) return 1;
    startArguments();
    leaveOutTables();
    if (!chooseContent()) return 1;
    nameDump();
    if (!chooseOneTable()) return 1;
    args_.insert(args_.end(), {"-w", target_.database});
    if (!dump() || !pack()) return 1;
    LOGI("%s: backup do banco de dados gravado (%s)", kBackup, path_.c_str());
    return 0;
  }

 private:
  bool makeFolders() const {
    for (const std::string& folder : {common_, cloud_, upload_, work_}) {
      if (!ensureBackupFolder(folder)) {
        LOGE("%s: ERRO: a pasta %s não pôde ser criada", kBackup, folder.c_str());
        return false;
      }
    }
    // The dump holds the whole database: only this user may enter its
    // folder.
    ::chmod(work_.c_str(), 0700);
    return true;
  }

  // One backup at a time.
  bool takeLock() const {
    std::string lockError;
    if (JOB_SingleInstance(work_, kBackupInstance, &lockError)) return true;
    if (!lockError.empty()) {
      LOGE("%s: ERRO: a trava do backup não pôde ser obtida: %s", kBackup, lockError.c_str());
      return false;
    }
    // No backup is made: whoever asked for one (an operator, the full
    // database check) must not take this for one.
    LOGW("%s: outro backup está sendo feito; este não foi feito", kBackup);
    u_tcp_fprintf(kConsoleChannel, "\r\nERRO: OUTRO BACKUP ESTA SENDO FEITO, ESTE NAO FOI FEITO");
    return false;
  }

  bool readTarget() {
    if (PG_ToolTarget(config_, &target_)) return true;
    LOGE("%s: ERRO: o texto de conexão do banco (db_conninfo) não pôde ser lido", kBackup);
    return false;
  }

  void startArguments() {
    args_ = {"--encoding", "UTF8"};
    if (options.debug.load() != 0) args_.push_back("--verbose");
    args_.push_back("--format");
    args_.push_back(plainFormat_ ? "plain" : "custom");
  }

  // The tables no backup holds. A list that cannot be read ends the
  // process.
  void leaveOutTables() {
    cBD list(config_.ConnInfo().c_str(), kBackup);
    const std::string query = std::string(kExcludedAlways) +
                              (oneTableOption_ > 0 ? "" : kExcludedLeftovers) +
                              " ORDER BY table_name";
    vantor::db::PgResult tables;
    const int rows = list.exec2(query.c_str(), tables.slot());
    if (rows < 0) {
      u_tcp_fprintf(kConsoleChannel, "\r\n\r\nERRO AO IDENTIFICAR TABELAS");
      VANTOR_ErroCritico_LogarSair(
          "vantor-server-bd", kBackup, __LINE__,
          (std::string("as tabelas não puderam ser listadas: ") + list.GetError()).c_str());
      JOB_Exit(1, kBackup, __LINE__);
    }
    for (int row = 0; row < rows; ++row) {
      std::string table;
      list.GetValue(tables.get(), row, 0, &table);
      excludeTable(args_, table);
    }
    excludeTable(args_, kRecentEventsCopy);
  }

  // What the backup holds: a cloud copy of the essential data or of one
  // table's data, else the database without the tables the "-remove-"
  // options leave out.
  bool chooseContent() {
    if (cloudOption_ > 0 && essentialOption_ > 0) return essentialCopy();
    if (cloudOption_ > 0 && oneTableOption_ > 0) return oneTableCopy();
    leaveOutRemovedTables();
    return true;
  }

  bool essentialCopy() {
    const char* file = valueAfter(argc_, argv_, essentialOption_);
    if (file == nullptr) {
      u_tcp_fprintf(kConsoleChannel, "\r\nERRO: -only-essential sem o nome do arquivo");
      return false;
    }
    path_ = cloud_ + "/" + file;
    for (const char* table : {"zavt_logs", "zavt_logs_tipos", "tblfotos", "tblvisitas",
                              "tblvis_empresas", "tblvantors", "tblvantors_users"})
      excludeTable(args_, table);
    return true;
  }

  bool oneTableCopy() {
    const char* file = valueAfter(argc_, argv_, oneTableOption_);
    const char* table = valueAfter(argc_, argv_, oneTableOption_ + 1);
    if (file == nullptr || table == nullptr) {
      u_tcp_fprintf(kConsoleChannel, "\r\nERRO: -one-table sem o arquivo e a tabela");
      return false;
    }
    path_ = cloud_ + "/" + file;
    oneTable_ = table;
    args_.push_back("--data-only");
    return true;
  }

  void leaveOutRemovedTables() {
    struct Removal {
      const char* option;
      std::vector<const char*> tables;
      const char* suffix;
    };
    const Removal removals[] = {
        {"-remove-tbllogs", {"zavt_logs", "zavt_logs_tipos"}, "-sem_logs"},
        {"-remove-tblfotos", {"tblfotos"}, "-sem_fotos"},
        {"-remove-tblvisitas", {"tblvisitas", "tblvis_empresas"}, "-sem_visitas"},
        {"-remove-tblvantors", {"tblvantors", "tblvantors_users"}, "-sem_vantors"},
    };
    // The name handed back says what the backup lacks; its files keep the
    // generated path, the names the volumes are picked up by.
    for (const Removal& removal : removals) {
      if (u_CMD_Arg_Check(argc_, argv_, removal.option) <= 0) continue;
      for (const char* table : removal.tables) excludeTable(args_, table);
      name_ += removal.suffix;
    }
  }

  // The dump is made in the work folder, under the backup's last name.
  void nameDump() {
    base_ = lastComponent(path_);
    dump_ = work_ + "/" + base_;
    args_.push_back("--file");
    args_.push_back(dump_);
  }

  // "-one-table" without "-cloud": that table alone, under the generated
  // name.
  bool chooseOneTable() {
    if (oneTableOption_ <= 0) return true;
    if (oneTable_.empty()) {
      const char* table = valueAfter(argc_, argv_, oneTableOption_);
      if (table == nullptr) {
        u_tcp_fprintf(kConsoleChannel, "\r\nERRO: -one-table sem o nome da tabela");
        return false;
      }
      oneTable_ = table;
    }
    args_.push_back("--table");
    args_.push_back(tablePattern(oneTable_));
    return true;
  }

  bool dump() {
    std::remove(dump_.c_str());
    const int dumped = ExecCmdWait(PG_ToolCommand("pg_dump", target_, args_));
    if (dumped == 0) return true;
    JOB_DEBUG(kBackup, "ERRO AO FAZER O BACKUP");
    LOGE("%s: ERRO: o pg_dump terminou com %d: nenhum backup foi feito", kBackup, dumped);
    u_tcp_fprintf(kConsoleChannel, "\r\nERRO AO FAZER O BACKUP");
    std::remove(dump_.c_str());
    return false;
  }

  // The dump packed into its backup files; the dump itself is removed
  // (kept for "-debug" when the packing went well).
  bool pack() {
    const bool packed = plainFormat_
                            ? packVolumes(work_, base_, dump_, cloudOption_ > 0 ? upload_ : common_)
                            : compressDump(dump_, path_, &config_);
    if (options.debug.load() == 0 || !packed) {
      JOB_DEBUG(kBackup, "APAGANDO ARQUIVO TEMPORÁRIO");
      std::remove(dump_.c_str());
    }
    if (!packed) u_tcp_fprintf(kConsoleChannel, "\r\nERRO AO FAZER O BACKUP");
    return packed;
  }

  ZAVT::zavt_vantor& config_;
  const int argc_;
  char** const argv_;
  u_string& name_;  // handed back: the generated path and the "-remove-" suffixes
  const std::string common_, cloud_, upload_, work_;
  const int cloudOption_, essentialOption_, oneTableOption_;
  const bool plainFormat_;
  std::string path_;  // the backup's files, without extension
  PgToolTarget target_;
  std::vector<std::string> args_;  // pg_dump's
  std::string oneTable_;
  std::string base_, dump_;  // the backup's last name; the dump's path
};

}  // namespace

int VANTOR_BackupCriar(ZAVT::zavt_vantor* config, int argc, char** argv, u_string& name) {
  // A backup holds every name, document, card number and password digest:
  // the folders it makes, the dump, the gzip file and the volumes (written
  // by this process, pg_dump and the archiver alike) are this user's alone.
  const JOB_OwnerOnlyFiles ownerOnly;
  return Backup(*config, argc, argv, name).run();
}

int VANTOR_CMD_CriarBackup(int argc, char** argv) {
  if (u_CMD_Arg_Check(argc, argv, "-backup") <= 0) return 0;
  JOB_DEBUG(kBackupJob, "\fZAVT-VANTOR\r\n\tBackup do banco de dados\r\n");
  cVantorServer server(cVantorServerMulti::defaultClientId());
  server.VANTOR_DeleteTempTables();
  u_string name;
  const int result = VANTOR_BackupCriar(server.config, argc, argv, name);
  JOB_Exit(result == 0 ? 0 : 1, kBackupJob, __LINE__);
}
