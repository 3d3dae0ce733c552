// What rows any member of zavusr may write into tbltasks cost the task
// runner of one server, none of them a statement the server queues:
//   large     ROWS SQL rows whose command is MiB mebibytes long (default ten
//             of 100 MiB): the first pass refuses them, the second finds
//             nothing; for each pass the resident memory before, its peak
//             during the pass (VmHWM, reset before each) and after;
//   many      COUNT SQL rows of one byte (default 20,000): the passes it
//             takes to refuse them all and the longest pass, against passes
//             over an empty queue, interleaved (one of each per round).
// A Release build is what the figures are for.
//
//   VANTOR_BENCH_PG='host=... port=... user=... sslmode=... sslrootcert=...'
//   bench_task_queue_memory [large] [many] [rows=N] [mib=N] [count=N]
//                           [bound=MiB]
//       the parts to run (both by default); bound: how far the peak of a
//       pass may rise above the resident size before it (default 64 MiB):
//       the exit status is 1 when it rises further or a row is not refused.
#include <fcntl.h>
#include <libpq-fe.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_pg.h"
#include "bench_socket.h"
#include "vantor-server/server/vantor_server.h"
#include "vantor-server/tasks/check_groups.h"
#include "vantor-server/tasks/task_record.h"
#include "zavt/settings.h"

namespace {

using Clock = std::chrono::steady_clock;
using vantor::bench::exec;
using vantor::bench::firstCell;
using vantor::bench::resetPeak;
using vantor::bench::statusKiB;

constexpr int kClientId = 7;
constexpr long kDefaultRows = 10;
constexpr long kDefaultMiB = 100;
constexpr long kDefaultMany = 20000;
constexpr long kDefaultBoundMiB = 64;
constexpr int kEmptyPassRounds = 5;

double msSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

long pending(PGconn* conn) {
  return std::atol(firstCell(conn, "SELECT count(*) FROM tbltasks WHERE statuscode<=0").c_str());
}

// Rows of `type` with `bytes` of command each, due since a minute ago.
bool addRows(PGconn* conn, int type, long rows, long bytes) {
  return exec(conn, "INSERT INTO tbltasks (tipo, descricao, cmd, statuscode, qtdeexecucoes, "
                    "dt_iniciar_em) SELECT " + std::to_string(type) +
                        ", 'de fora', repeat('x', " + std::to_string(bytes) +
                        "), -1, 0, now() - interval '1 minute' FROM generate_series(1, " +
                        std::to_string(rows) + ")");
}

// One pass with its memory: peak above the resident size before it, in KiB.
long measuredPass(cVantorServer& server, const char* name) {
  const long before = statusKiB("VmRSS");
  resetPeak();
  const Clock::time_point start = Clock::now();
  server.DoTasks();
  const double ms = msSince(start);
  const long peak = statusKiB("VmHWM");
  const long after = statusKiB("VmRSS");
  std::printf("%-12s resident %5ld MiB before, peak %5ld MiB, %5ld MiB after, %8.1f ms\n", name,
              before / 1024, peak / 1024, after / 1024, ms);
  std::fflush(stdout);
  return peak - before;
}

bool large(cVantorServer& server, PGconn* conn, long rows, long mib, long boundMiB) {
  std::printf("large: %ld SQL rows of %ld MiB\n", rows, mib);
  if (!addRows(conn, kTaskSql, rows, mib * 1024 * 1024)) return false;
  const long first = measuredPass(server, "first pass");
  const long second = measuredPass(server, "second pass");
  const long left = pending(conn);
  if (left != 0) std::printf("NOT REFUSED: %ld rows\n", left);
  return left == 0 && std::max(first, second) <= boundMiB * 1024;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

bool many(cVantorServer& server, PGconn* conn, long count) {
  std::printf("many: %ld SQL rows of one byte, %d a pass\n", count, kTaskDueRowsPerPass);
  if (!addRows(conn, kTaskSql, count, 1)) return false;
  std::vector<double> full, empty;
  long passes = 0;
  const Clock::time_point all = Clock::now();
  while (pending(conn) > 0 && passes <= count) {
    Clock::time_point start = Clock::now();
    server.DoTasks();
    full.push_back(msSince(start));
    ++passes;
  }
  const double allMs = msSince(all);
  // Passes over the empty queue and over one bound's worth of rows, one of
  // each per round.
  std::vector<double> bounded;
  for (int round = 0; round < kEmptyPassRounds; ++round) {
    Clock::time_point start = Clock::now();
    server.DoTasks();
    empty.push_back(msSince(start));
    if (!addRows(conn, kTaskSql, kTaskDueRowsPerPass, 1)) return false;
    start = Clock::now();
    server.DoTasks();
    bounded.push_back(msSince(start));
  }
  std::printf("%ld passes, %.0f ms in all; a pass: longest %.1f ms, median %.1f ms\n", passes,
              allMs, *std::max_element(full.begin(), full.end()), median(full));
  std::printf("interleaved: empty queue median %.1f ms, %d rows median %.1f ms\n", median(empty),
              kTaskDueRowsPerPass, median(bounded));
  const long left = pending(conn);
  if (left != 0) std::printf("NOT REFUSED: %ld rows\n", left);
  return left == 0;
}

}  // namespace

int main(int argc, char** argv) {
  bool runLarge = false, runMany = false;
  long rows = kDefaultRows, mib = kDefaultMiB, count = kDefaultMany;
  long boundMiB = kDefaultBoundMiB;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "large") {
      runLarge = true;
    } else if (a == "many") {
      runMany = true;
    } else if (a.rfind("rows=", 0) == 0) {
      rows = std::atol(a.c_str() + 5);
    } else if (a.rfind("mib=", 0) == 0) {
      mib = std::atol(a.c_str() + 4);
    } else if (a.rfind("count=", 0) == 0) {
      count = std::atol(a.c_str() + 6);
    } else if (a.rfind("bound=", 0) == 0) {
      boundMiB = std::atol(a.c_str() + 6);
    } else {
      std::fprintf(stderr, "unknown argument %s\n", a.c_str());
      return 2;
    }
  }
  if (!runLarge && !runMany) runLarge = runMany = true;

  vantor::bench::TemplateDatabase made("vantor_bench_tasks_");
  if (!made.ok()) return 2;
  const std::string dir = "/tmp/bench-task-queue-" + std::to_string(getpid());
  vantor::bench::UseServerSettings(dir, made.conninfo());
  PGconn* conn = PQconnectdb(made.conninfo().c_str());
  if (PQstatus(conn) != CONNECTION_OK) {
    std::fprintf(stderr, "%s", PQerrorMessage(conn));
    PQfinish(conn);
    return 2;
  }

  int status = 0;
  {
    cVantorServer server(kClientId);
    // The one-time work is the start-up's; the runner's passes are measured
    // alone (the cadences' groups are not due within the run).
    server.startupSteps.pendingOneTimeTasks = kPendingDone;
    StartCheckGroupWatches(server);
    server.DoTasks();  // the kept connection opened, the queue empty
    if (runLarge && !large(server, conn, rows, mib, boundMiB)) status = 1;
    if (runMany && !many(server, conn, count)) status = 1;
  }
  PQfinish(conn);
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
  return status;
}
