// Memory of the restore of a plain SQL file that a damaged or hostile
// backup may hold, each of `mb` megabytes (300 by default):
//   string    an unterminated string over lines of 100 bytes (a statement
//             that never ends);
//   line      one line without a line break;
//   zeros     NUL bytes only (a copy cut by a power loss);
//   copy      one COPY row of that size, which the restore sends in pieces
//             (COPY data has no statement bound) and the database keeps.
// The first three are refused at the statement bound (setting
// restore_statement_max_bytes, its default); the last restores. For each,
// one restore in this process: the resident memory before, its peak during
// the restore (VmHWM, reset before each) and after. A Release build is
// what the figures are for.
//
//   VANTOR_BENCH_PG='host=... port=... user=... sslmode=... sslrootcert=...'
//   bench_restore_memory [string] [line] [zeros] [copy] [mb=N] [bound=MiB]
//       the files to restore (all four by default); bound: the peak the
//       process may reach (default 160 MiB): the exit status is 1 when a
//       peak passes it or a file was not refused (restored, for copy).
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_pg.h"
#include "bench_socket.h"
#include "vantor-server/console/plain_dump_restore.h"
#include "zavt/settings.h"

namespace {

constexpr long kDefaultMegabytes = 300;
constexpr long kDefaultBoundMiB = 160;
constexpr size_t kStringLineBytes = 100;

using vantor::bench::resetPeak;
using vantor::bench::statusKiB;

// The file of `kind`, written line by line before the measure starts.
bool writeFile(const std::string& kind, const std::string& path, size_t bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  std::string line;
  if (kind == "string") {
    out << "SELECT '";
    line = std::string(kStringLineBytes - 1, 'x') + "\n";
  } else if (kind == "line") {
    out << "SELECT '";
    line = std::string(64 * 1024, 'x');
  } else if (kind == "zeros") {
    line = std::string(64 * 1024, '\0');
  } else {
    out << "CREATE TABLE bench_restore_rows (a text);\nCOPY bench_restore_rows (a) FROM stdin;\n";
    line = std::string(64 * 1024, 'y');
  }
  for (size_t written = 0; written < bytes; written += line.size()) out << line;
  if (kind == "copy") out << "\n\\.\n";
  return static_cast<bool>(out.flush());
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> kinds;
  long megabytes = kDefaultMegabytes;
  long boundMiB = kDefaultBoundMiB;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "string" || a == "line" || a == "zeros" || a == "copy") {
      kinds.push_back(a);
    } else if (a.rfind("mb=", 0) == 0) {
      megabytes = std::atol(a.c_str() + 3);
    } else if (a.rfind("bound=", 0) == 0) {
      boundMiB = std::atol(a.c_str() + 6);
    } else {
      std::fprintf(stderr, "unknown argument %s\n", a.c_str());
      return 2;
    }
  }
  if (kinds.empty()) kinds = {"string", "line", "zeros", "copy"};

  vantor::bench::TemplateDatabase made("vantor_bench_restore_");
  if (!made.ok()) return 2;
  const std::string dir = "/tmp/bench-restore-memory-" + std::to_string(getpid());
  std::filesystem::create_directories(dir);
  const size_t statementBound = vantor::defaults::kRestoreStatementMaxBytes;

  int status = 0;
  for (const std::string& kind : kinds) {
    const std::string path = dir + "/" + kind + ".sql";
    if (!writeFile(kind, path, static_cast<size_t>(megabytes) * 1000 * 1000)) {
      std::fprintf(stderr, "cannot write %s\n", path.c_str());
      return 1;
    }
    std::error_code ec;
    const auto bytes = std::filesystem::file_size(path, ec);
    const long before = statusKiB("VmRSS");
    resetPeak();
    const PlainRestoreOutcome outcome = BKP_RestorePlainDump(made.conninfo(), path, statementBound);
    const long peak = statusKiB("VmHWM");
    const long after = statusKiB("VmRSS");
    const bool expected = kind == "copy" ? outcome.ok : !outcome.ok;
    std::printf("%-6s file %6.1f MB: resident %5ld MiB before, peak %5ld MiB, %5ld MiB after: %s\n",
                kind.c_str(), static_cast<double>(bytes) / 1e6, before / 1024, peak / 1024,
                after / 1024, outcome.ok ? "restored" : outcome.reason.substr(0, 100).c_str());
    std::fflush(stdout);
    if (!expected || peak > boundMiB * 1024) status = 1;
    std::filesystem::remove(path, ec);
  }
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
  return status;
}
