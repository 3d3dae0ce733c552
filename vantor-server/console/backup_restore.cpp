// The restore job ("-restaurar-backup" and its three other names) and
// VANTOR_BackupRestaurar: a backup of this system back into the
// installation's database.
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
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
// 7-Zip's listing of an archive: a few lines per file, and a backup holds
// one; a listing this long is no backup.
constexpr size_t kArchiveListingMaxBytes = 1024 * 1024;
// The line of 7-Zip's technical listing after which the files follow.
constexpr std::string_view kArchiveListingFiles = "----------";
// A restore's work folder: this prefix and the process id.
constexpr std::string_view kWorkFolderPrefix = "restore-";
// Free space below this after a failed unpack: the disk filled up.
constexpr uintmax_t kDiskFullMargin = 1024 * 1024;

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

// The work folders in `parent` of restores whose process is gone: one
// killed after it unpacked a backup would otherwise leave that copy there
// for good. A folder whose process still runs (or may: one this user cannot
// signal) stays.
void removeEndedRestoreFolders(const std::string& parent) {
  std::vector<std::pair<std::filesystem::path, pid_t>> ended;
  std::error_code error;
  for (std::filesystem::directory_iterator it(parent, error), end; !error && it != end;
       it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (name.rfind(kWorkFolderPrefix, 0) != 0) continue;
    const std::string digits = name.substr(kWorkFolderPrefix.size());
    // A process id: a positive number of at most nine digits.
    if (digits.empty() || digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos)
      continue;
    const pid_t pid = static_cast<pid_t>(std::stol(digits));
    if (pid <= 0 || pid == ::getpid()) continue;
    if (::kill(pid, 0) != 0 && errno == ESRCH) ended.emplace_back(it->path(), pid);
  }
  for (const auto& [folder, pid] : ended) {
    std::error_code removeError;
    std::filesystem::remove_all(folder, removeError);
    if (removeError)
      LOGW(
          "%s: a pasta de trabalho %s de uma restauração encerrada (processo %d) não pôde ser "
          "removida: %s",
          kRestore, folder.c_str(), static_cast<int>(pid), removeError.message().c_str());
    else
      LOGI("%s: a pasta de trabalho %s de uma restauração encerrada (processo %d) foi removida",
           kRestore, folder.c_str(), static_cast<int>(pid));
  }
}

// A folder of this restore's own in the backups' work folder, removed
// with what it holds when the restore ends.
class WorkFolder {
 public:
  WorkFolder() {
    const std::string parent = BKP_Folder() + "/tmp";
    FS_CreateDir(parent.c_str());
    removeEndedRestoreFolders(parent);
    path_ = parent + "/" + std::string(kWorkFolderPrefix) + std::to_string(::getpid());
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

// The largest a gzip or 7-Zip file given to the restore may grow to when
// unpacked (setting restore_inflate_max_bytes): a file that would grow
// further is refused rather than left to fill the disk.
uint64_t inflateLimit() {
  const auto configured = vantor::Settings::instance().getInt("restore_inflate_max_bytes", 0);
  const long long limit =
      configured && *configured > 0 ? *configured : vantor::defaults::kRestoreInflateMaxBytes;
  return static_cast<uint64_t>(limit);
}

// The largest statement a plain file may hold (setting
// restore_statement_max_bytes).
size_t statementLimit() {
  const auto configured = vantor::Settings::instance().getInt("restore_statement_max_bytes", 0);
  const long long limit =
      configured && *configured > 0 ? *configured : vantor::defaults::kRestoreStatementMaxBytes;
  return static_cast<size_t>(limit);
}

// What a 7-Zip archive holds, from its technical listing ("Path = ",
// "Size = ", ... per file), before anything of it is unpacked: the files
// (folders not counted) and their unpacked size together. 7-Zip writes
// each file to the size its archive gives, so the sum bounds what an unpack
// writes. False when the archive cannot be listed.
struct ArchiveContents {
  int files = 0;
  uint64_t bytes = 0;
};
bool archiveContents(const std::string& archive, ArchiveContents* contents) {
  vantor::platform::Command list;
  list.argv = {BKP_Archiver(), "l", "-slt", archive};
  list.out = vantor::platform::Stream::capture;
  list.outputLimit = kArchiveListingMaxBytes;
  const vantor::platform::CommandResult listed = vantor::platform::runCommand(list);
  if (listed.status() != 0 || listed.output.size() >= kArchiveListingMaxBytes) return false;
  std::istringstream lines(listed.output);
  bool inFiles = false, entry = false, folder = false;
  uint64_t size = 0;
  const auto close = [&] {
    if (entry && !folder) {
      ++contents->files;
      // Saturating: a sum past the bound is all that matters.
      contents->bytes = size > UINT64_MAX - contents->bytes ? UINT64_MAX : contents->bytes + size;
    }
    entry = folder = false;
    size = 0;
  };
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!inFiles) {
      inFiles = line == kArchiveListingFiles;
      continue;
    }
    if (line.rfind("Path = ", 0) == 0) {
      close();
      entry = true;
    } else if (line.rfind("Size = ", 0) == 0) {
      size = std::strtoull(line.c_str() + 7, nullptr, 10);
    } else if (line == "Folder = +" || line.rfind("Attributes = D", 0) == 0) {
      folder = true;
    }
  }
  close();
  return inFiles;
}

// The free space of the folder `path` is on; 0 when it cannot be read.
uintmax_t freeSpace(const std::string& path) {
  std::error_code error;
  const std::filesystem::space_info space = std::filesystem::space(path, error);
  return error ? 0 : space.available;
}

std::string diskFull(const std::string& folder, uint64_t needed) {
  return "o disco esta cheio: o arquivo descompactado precisa de " + std::to_string(needed) +
         " bytes e " + folder + " tem " + std::to_string(freeSpace(folder)) + " livres";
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

// The roles the custom dump `dump` gives objects to that this cluster does
// not have; none when either cannot be listed (pg_restore then meets a
// missing one itself and changes nothing).
std::set<std::string> missingOwners(const std::string& connText, const std::string& dump) {
  std::set<std::string> owners, roles, missing;
  if (!dumpOwners(dump, &owners) || !clusterRoles(connText, &roles)) return missing;
  for (const std::string& owner : owners)
    if (roles.count(owner) == 0) missing.insert(owner);
  return missing;
}

void reportMissingOwners(const std::set<std::string>& missing) {
  if (missing.empty()) return;
  std::string names;
  for (const std::string& name : missing) names += (names.empty() ? "" : ", ") + name;
  LOGW(
      "%s: donos do backup que não existem neste banco (%s): seus objetos ficam com o usuário da "
      "restauração",
      kRestore, names.c_str());
  u_tcp_fprintf(kConsoleChannel,
                "\r\nAVISO: OS DONOS %s NAO EXISTEM NESTE BANCO: SEUS OBJETOS FICAM COM O "
                "USUARIO DA RESTAURACAO",
                names.c_str());
}

// The restore's failure: logged and said on the console in one line, cut
// to a bound in both (a reason may quote the file).
int refused(const char* file, const std::string& reason) {
  const std::string excerpt = vantor::log::Excerpt(reason);
  LOGE("%s: ERRO: %s não restaurado, o banco de dados não foi alterado: %s", kRestore, file,
       excerpt.c_str());
  u_tcp_fprintf(kConsoleChannel, "\r\nERRO: %s", excerpt.c_str());
  return 1;
}

// The steps of a restore each hand back why the restore stops there; ""
// when it goes on.
using StopReason = std::string;

std::string inflateRefusal(uint64_t limit) {
  return "o arquivo descompactado passaria de " + std::to_string(limit) +
         " bytes (restore_inflate_max_bytes): recusado";
}

// The gzip file `packed` unpacked into `folder`, as `dump`.
StopReason gunzip(const std::string& packed, const std::string& folder, std::string& dump) {
  const std::string out = folder + "/dump";
  const uint64_t limit = inflateLimit();
  const int result = ZLIB_DeCompress(packed.c_str(), out.c_str(), limit);
  const int writeError = errno;
  if (result == ZLIB_ERR_TOO_BIG) return inflateRefusal(limit);
  if (result == ZLIB_ERR_OUTPUT)
    return "o arquivo descompactado nao pode ser gravado em " + folder + ": " +
           (writeError == ENOSPC ? std::string("o disco esta cheio")
                                 : std::string(std::strerror(writeError)));
  if (result != ZLIB_OK)
    return "o arquivo nao pode ser descompactado (resultado " + std::to_string(result) + ")";
  dump = out;
  return "";
}

// The one file of the 7-Zip archive `packed` unpacked into `folder`, as
// `dump`: bounded as a gzip file is, before anything is written.
StopReason unpack7Zip(const std::string& packed, const std::string& folder, std::string& dump) {
  ArchiveContents contents;
  if (!archiveContents(packed, &contents)) return "o arquivo nao pode ser lido pelo 7-Zip";
  if (contents.files != 1)
    return "o arquivo 7-Zip tem " + std::to_string(contents.files) +
           " arquivos; um backup tem um so";
  const uint64_t limit = inflateLimit();
  if (contents.bytes > limit) return inflateRefusal(limit);
  if (freeSpace(folder) < contents.bytes) return diskFull(folder, contents.bytes);
  vantor::platform::Command unpack;
  unpack.argv = {BKP_Archiver(), "e", "-y", "-o" + folder, packed};
  unpack.out = vantor::platform::Stream::inherit;
  unpack.err = vantor::platform::Stream::inherit;
  const int status = ExecCmdWait(unpack);
  if (status != 0 && freeSpace(folder) < kDiskFullMargin) return diskFull(folder, contents.bytes);
  dump = unpackedFile(folder);
  if (status != 0 || dump.empty())
    return "o arquivo nao pode ser descompactado pelo 7-Zip (status " + std::to_string(status) +
           ")";
  return "";
}

// The dump `file` holds, as `dump`: the file itself, or what its gzip or
// 7-Zip packing unpacks to in `folder`.
StopReason unpackedDump(const char* file, const std::string& folder, std::string& dump) {
  dump = file;
  switch (kindOf(dump)) {
    case FileKind::gzip:
      return gunzip(file, folder, dump);
    case FileKind::sevenZip:
      return unpack7Zip(file, folder, dump);
    case FileKind::customDump:
    case FileKind::plainDump:
      break;
  }
  return "";
}

StopReason pgRestoreFailed(int status) {
  return "pg_restore terminou com " + std::to_string(status) + " (a causa esta nas linhas acima)";
}

// A plain dump creates its objects: it goes only into an empty database, in
// one transaction that stops at the first error, and it runs as SQL only
// (plain_dump_restore.h).
StopReason restorePlain(const std::string& connText, const std::string& dump) {
  const PlainRestoreOutcome restored = BKP_RestorePlainDump(connText, dump, statementLimit());
  reportMissingOwners(restored.missingOwners);
  return restored.ok ? "" : restored.reason;
}

StopReason restoreCustom(const PgToolTarget& target, const std::string& connText,
                         const std::string& folder, const std::string& dump) {
  const std::set<std::string> missing = missingOwners(connText, dump);
  reportMissingOwners(missing);
  if (missing.empty()) {
    // The backup's objects replace those of the same names, back to their
    // owners, in one transaction: a restore that fails changes nothing.
    const int status = ExecCmdWait(PG_ToolCommand(
        "pg_restore", target,
        {"--clean", "--if-exists", "--single-transaction", "--dbname", target.database, dump}));
    return status == 0 ? "" : pgRestoreFailed(status);
  }
  // pg_restore would stop at the owner it cannot give: it writes the SQL it
  // would send (the same replacement) instead, and that goes as a plain
  // dump does, without the "OWNER TO" of the missing roles only, so every
  // other object keeps its owner.
  const std::string script = folder + "/restore.sql";
  vantor::platform::Command toScript;
  toScript.argv = {PG_ToolPath("pg_restore"), "--clean", "--if-exists", "--file", script, dump};
  toScript.out = vantor::platform::Stream::inherit;
  toScript.err = vantor::platform::Stream::inherit;
  const int status = ExecCmdWait(toScript);
  if (status != 0) return pgRestoreFailed(status);
  const PlainRestoreOutcome restored = BKP_RestorePlainDump(connText, script, statementLimit());
  return restored.ok ? "" : restored.reason;
}

}  // namespace

int VANTOR_BackupRestaurar(cVantorServer* server, const char* file, int) {
  if (server == nullptr || server->config == nullptr || file == nullptr) return 1;
  PgToolTarget target;
  if (!PG_ToolTarget(*server->config, &target)) {
    LOGE("%s: ERRO: o texto de conexão do banco (db_conninfo) não pôde ser lido", kRestore);
    return 1;
  }
  WorkFolder work;
  if (!work.ok()) {
    LOGE("%s: ERRO: nenhuma pasta de trabalho em %s/tmp", kRestore, BKP_Folder().c_str());
    return 1;
  }
  std::string dump;
  StopReason stop = unpackedDump(file, work.path(), dump);
  if (stop.empty()) {
    const std::string connText = server->config->ConnInfo().c_str();
    stop = kindOf(dump) == FileKind::customDump ? restoreCustom(target, connText, work.path(), dump)
                                                : restorePlain(connText, dump);
  }
  if (!stop.empty()) return refused(file, stop);
  LOGI("%s: %s restaurado no banco de dados", kRestore, file);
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
