// The restore job ("-restaurar-backup" and its three other names) and
// VANTOR_BackupRestaurar: a backup of this system back into the
// installation's database.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <system_error>

#include "platform/fs_files.h"
#include "vantor-server/server/vantor_server.h"
#include "vantor-server/tasks/backup.h"
#include "vantor-server/tasks/command_wait.h"
#include "vantor-server/tasks/console_jobs.h"
#include "vantor-server/tasks/job_frame.h"
#include "vantor-server/tasks/pg_tools.h"
#include "zavt/console_args.h"
#include "zavt/log.h"
#include "zavt/tcp_print.h"
#include "zavt/zlib_file.h"

namespace {

constexpr const char* kRestore = "VANTOR_BackupRestaurar";
constexpr const char* kRestoreJob = "VANTOR_CMD_RestaurarBackup";

enum class FileKind { gzip, sevenZip, customDump, plainDump };

// What a file holds, by its first bytes.
FileKind kindOf(const std::string& path) {
  char head[8] = {};
  std::ifstream in(path, std::ios::binary);
  in.read(head, sizeof head);
  if (static_cast<unsigned char>(head[0]) == 0x1f && static_cast<unsigned char>(head[1]) == 0x8b)
    return FileKind::gzip;
  if (std::memcmp(head, "7z\xBC\xAF\x27\x1C", 6) == 0) return FileKind::sevenZip;
  if (std::memcmp(head, "PGDMP", 5) == 0) return FileKind::customDump;
  return FileKind::plainDump;
}

// A folder of this restore's own in the backups' work folder, removed
// with what it holds when the restore ends.
class WorkFolder {
 public:
  WorkFolder() {
    const std::string parent = BKP_Folder() + "/tmp";
    FS_CreateDir(parent.c_str());
    path_ = parent + "/restore-" + std::to_string(::getpid());
    std::error_code error;
    std::filesystem::remove_all(path_, error);
    ok_ = std::filesystem::create_directory(path_, error);
    if (ok_)
      std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::replace, error);
  }
  ~WorkFolder() {
    std::error_code error;
    std::filesystem::remove_all(path_, error);
  }
  WorkFolder(const WorkFolder&) = delete;
  WorkFolder& operator=(const WorkFolder&) = delete;

  bool ok() const { return ok_; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  bool ok_ = false;
};

// The one regular file 7-Zip unpacked into `folder`; "" when there is not
// exactly one.
std::string unpackedFile(const std::string& folder) {
  std::string found;
  int count = 0;
  std::error_code error;
  for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end;
       it.increment(error)) {
    if (it->is_regular_file(error)) {
      found = it->path().string();
      ++count;
    }
  }
  return count == 1 ? found : "";
}

}  // namespace

int VANTOR_BackupRestaurar(cVantorServer* server, const char* file, int) {
  if (server == nullptr || server->config == nullptr || file == nullptr) return 1;
  PgToolTarget target;
  if (!PG_ToolTarget(*server->config, &target)) {
    LOGE("%s: the database connection text (db_conninfo) cannot be read", kRestore);
    return 1;
  }
  WorkFolder work;
  if (!work.ok()) {
    LOGE("%s: no work folder under %s/tmp", kRestore, BKP_Folder().c_str());
    return 1;
  }
  std::string dump = file;
  FileKind kind = kindOf(dump);
  if (kind == FileKind::gzip) {
    const std::string out = work.path() + "/dump";
    // A backup may be larger than any upload: no bound but the disk.
    const int result = ZLIB_DeCompress(dump.c_str(), out.c_str(),
                                       std::numeric_limits<uint64_t>::max());
    if (result != ZLIB_OK) {
      LOGE("%s: %s cannot be unpacked (result %d)", kRestore, file, result);
      return 1;
    }
    dump = out;
    kind = kindOf(dump);
  } else if (kind == FileKind::sevenZip) {
    vantor::platform::Command unpack;
    unpack.argv = {BKP_Archiver(), "e", "-y", "-o" + work.path(), dump};
    unpack.out = vantor::platform::Stream::inherit;
    unpack.err = vantor::platform::Stream::inherit;
    const int status = ExecCmdWait(unpack);
    dump = unpackedFile(work.path());
    if (status != 0 || dump.empty()) {
      LOGE("%s: the archiver could not unpack %s (status %d)", kRestore, file, status);
      return 1;
    }
    kind = kindOf(dump);
  }

  int status = 0;
  if (kind == FileKind::customDump) {
    // The backup's objects replace those of the same names, in one
    // transaction: a restore that fails changes nothing.
    status = ExecCmdWait(PG_ToolCommand(
        "pg_restore", target,
        {"--clean", "--if-exists", "--single-transaction", "--no-owner", "--dbname",
         target.database, dump}));
  } else {
    // A plain dump creates its objects: it goes only into an empty
    // database, in one transaction that stops at the first error.
    status = ExecCmdWait(PG_ToolCommand(
        "psql", target,
        {"-X", "-q", "-v", "ON_ERROR_STOP=1", "--single-transaction", "--dbname",
         target.database, "--file", dump}));
  }
  if (status != 0) {
    LOGE("%s: the restore of %s failed (status %d); the database was not changed", kRestore,
         file, status);
    return 1;
  }
  LOGI("%s: %s restored into the database", kRestore, file);
  return 0;
}

int VANTOR_CMD_RestaurarBackup(int argc, char** argv) {
  cVantorServer server(0);
  int position = 0;
  for (const char* option :
       {"-restaurar-backup", "-recuperar-backup", "-recuperar-copia", "-restaurar-copia"}) {
    position = u_CMD_Arg_Check(argc, argv, option);
    if (position > 0) break;
  }
  if (position <= 0) return 1;
  u_tcp_fprintf(kConsoleChannel, "\fZAVT-VANTOR\r\n\tRecuperando Backup do banco de dados\r\n");
  const char* file = position + 1 < argc ? argv[position + 1] : "";
  u_tcp_fprintf(kConsoleChannel, "\r\nRESTAURAR BACKUP:\r\n\t%s", file);
  std::error_code error;
  if (*file == '\0' || !std::filesystem::is_regular_file(file, error)) {
    u_tcp_fprintf(kConsoleChannel, "\r\nERRO: O arquivo: %s não existe\r\n", file);
    std::fprintf(stderr, "\r\nERRO: O arquivo: %s não existe\r\n", file);
    JOB_Exit(1, kRestoreJob, __LINE__);
  }
  if (VANTOR_BackupRestaurar(&server, file, 0) == 0) {
    u_tcp_fprintf(kConsoleChannel, "\r\nRESTAURAR BACKUP TUDO OK:\r\n\t%s", file);
    JOB_Exit(0, kRestoreJob, __LINE__);
  }
  u_tcp_fprintf(kConsoleChannel, "\r\nRESTAURAR BACKUP ERRO:\r\n\t%s", file);
  JOB_Exit(1, kRestoreJob, __LINE__);
}
