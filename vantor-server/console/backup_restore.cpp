// The restore job ("-restaurar-backup" and its three other names) and
// VANTOR_BackupRestaurar: a backup of this system back into the
// installation's database.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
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
#include "vantor-server/console/plain_dump_restore.h"
#include "vantor-server/server/vantor_server.h"
#include "zavt/console_args.h"
#include "zavt/log.h"
#include "zavt/settings.h"
#include "zavt/tcp_print.h"
#include "zavt/zlib_file.h"

namespace {

constexpr const char* kRestore = "VANTOR_BackupRestaurar";
constexpr const char* kRestoreJob = "VANTOR_CMD_RestaurarBackup";
// pg_restore's listing of a dump's table of contents: a line per object.
constexpr size_t kDumpListingMaxBytes = 64 * 1024 * 1024;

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

// The largest a gzip file given to the restore may grow to when unpacked
// (setting restore_inflate_max_bytes): a file that would grow further is
// refused rather than left to fill the disk.
uint64_t inflateLimit() {
  const auto configured = vantor::Settings::instance().getInt("restore_inflate_max_bytes", 0);
  const long long limit =
      configured && *configured > 0 ? *configured : vantor::defaults::kRestoreInflateMaxBytes;
  return static_cast<uint64_t>(limit);
}

// The roles that own something in the custom dump `dump` (the last field of
// each entry of its table of contents), from pg_restore's listing. False
// when the listing cannot be made.
bool dumpOwners(const std::string& dump, std::set<std::string>* owners) {
  // Only the file is read: no connection.
  vantor::platform::Command list;
  list.argv = {PG_ToolPath("pg_restore"), "--list", dump};
  list.out = vantor::platform::Stream::capture;
  list.outputLimit = kDumpListingMaxBytes;
  const vantor::platform::CommandResult listed = vantor::platform::runCommand(list);
  if (listed.status() != 0) return false;
  std::istringstream lines(listed.output);
  for (std::string line; std::getline(lines, line);) {
    if (line.empty() || line[0] == ';') continue;
    const size_t blank = line.rfind(' ');
    if (blank != std::string::npos && blank + 1 < line.size())
      owners->insert(line.substr(blank + 1));
  }
  return true;
}

// The roles of this cluster; false when they cannot be read.
bool clusterRoles(const std::string& connText, std::set<std::string>* roles) {
  cBD db(connText.c_str(), kRestore);
  vantor::db::PgResult found;
  const int rows = db.exec2("SELECT rolname FROM pg_roles", found.slot());
  for (int row = 0; row < rows; ++row) {
    std::string name;
    db.GetValue(found.get(), row, 0, &name);
    roles->insert(name);
  }
  return rows >= 0;
}

// The objects of the dump go back to the owners it names, as the plain
// dump's own "OWNER TO" statements do. When a role it names is not in this
// cluster, every object stays with the restoring role (named in `missing`).
bool restoreOwners(const std::string& connText, const std::string& dump,
                   std::set<std::string>* missing) {
  std::set<std::string> owners, roles;
  if (!dumpOwners(dump, &owners) || !clusterRoles(connText, &roles)) return false;
  for (const std::string& owner : owners)
    if (roles.count(owner) == 0) missing->insert(owner);
  return missing->empty();
}

void reportMissingOwners(const std::set<std::string>& missing) {
  if (missing.empty()) return;
  std::string names;
  for (const std::string& name : missing) names += (names.empty() ? "" : ", ") + name;
  LOGW("%s: roles of the backup missing here (%s): their objects belong to the restoring role",
       kRestore, names.c_str());
  u_tcp_fprintf(kConsoleChannel,
                "\r\nAVISO: OS DONOS %s NAO EXISTEM NESTE BANCO: SEUS OBJETOS FICAM COM O "
                "USUARIO DA RESTAURACAO",
                names.c_str());
}

// The restore's failure: logged and said on the console in one line.
int refused(const char* file, const std::string& reason) {
  LOGE("%s: %s not restored, the database was not changed: %s", kRestore, file,
       vantor::log::Excerpt(reason).c_str());
  u_tcp_fprintf(kConsoleChannel, "\r\nERRO: %s", reason.c_str());
  return 1;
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
    const uint64_t limit = inflateLimit();
    const int result = ZLIB_DeCompress(dump.c_str(), out.c_str(), limit);
    if (result == ZLIB_ERR_TOO_BIG)
      return refused(file, "o arquivo descompactado passaria de " + std::to_string(limit) +
                               " bytes (restore_inflate_max_bytes): recusado");
    if (result != ZLIB_OK)
      return refused(file, "o arquivo nao pode ser descompactado (resultado " +
                               std::to_string(result) + ")");
    dump = out;
    kind = kindOf(dump);
  } else if (kind == FileKind::sevenZip) {
    vantor::platform::Command unpack;
    unpack.argv = {BKP_Archiver(), "e", "-y", "-o" + work.path(), dump};
    unpack.out = vantor::platform::Stream::inherit;
    unpack.err = vantor::platform::Stream::inherit;
    const int status = ExecCmdWait(unpack);
    dump = unpackedFile(work.path());
    if (status != 0 || dump.empty())
      return refused(file, "o arquivo nao pode ser descompactado pelo 7-Zip (status " +
                               std::to_string(status) + ")");
    kind = kindOf(dump);
  }

  const std::string connText = server->config->ConnInfo().c_str();
  if (kind == FileKind::customDump) {
    // The backup's objects replace those of the same names, in one
    // transaction: a restore that fails changes nothing.
    std::set<std::string> missing;
    const bool owners = restoreOwners(connText, dump, &missing);
    reportMissingOwners(missing);
    std::vector<std::string> args = {"--clean", "--if-exists", "--single-transaction"};
    if (!owners) args.push_back("--no-owner");
    args.insert(args.end(), {"--dbname", target.database, dump});
    const int status = ExecCmdWait(PG_ToolCommand("pg_restore", target, args));
    if (status != 0)
      return refused(file, "pg_restore terminou com " + std::to_string(status) +
                               " (a causa esta nas linhas acima)");
  } else {
    // A plain dump creates its objects: it goes only into an empty
    // database, in one transaction that stops at the first error, and it
    // runs as SQL only (plain_dump_restore.h).
    const PlainRestoreOutcome restored = BKP_RestorePlainDump(connText, dump);
    reportMissingOwners(restored.missingOwners);
    if (!restored.ok) return refused(file, restored.reason);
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
