// Throughput of the synchronisation pass: N users with two cards each, all
// new, written by one pass to the hub simulator on loopback from a database
// of the test cluster. Prints, for each run, the rows per second against the
// 200 rows/s that the 5 ms spacing of rows allows, and the time from the
// start of the pass until the first credential is on the hub; then the
// minimum, median and maximum of both over the runs.
//
//   VANTOR_BENCH_PG='host=... port=... user=... sslmode=... sslrootcert=...'
//   bench_sync_pass [N [RUNS]]   N users (default 200, at most 20000),
//                                RUNS runs (default 1, at most 20)
//   bench_sync_pass --pacing-only [N [RUNS]]
//                                the pacing alone: as many pauses as the pass
//                                of N users has rows, without any work, as
//                                the baseline to interleave a pass with
//
// Each run makes its own database (bench/bench_pg.h) and drops it at the
// end. The set-up indexes tblmidias.user_id, as an upgraded installation's
// database is.
#include <libpq-fe.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench_pg.h"
#include "hub-sdk/kordex_sdk.h"
#include "hub_access_commands.h"
#include "hub_simulator.h"
#include "vantor-server/server/vantor_server.h"
#include "vantor-server/sync/sinc_pace.h"
#include "zavt/settings.h"
#include "zavt/timer_service.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kDefaultUsers = 200;
constexpr int kMaxUsers = 20000;
constexpr int kMaxRuns = 20;
constexpr int kMaxPasses = 5;
constexpr double kPacedRowsPerSecond = 200.0;

using vantor::bench::exec;
using vantor::bench::firstCell;

struct RunFigures {
  double ratio = 0;    // rows per second over kPacedRowsPerSecond
  double firstMs = 0;  // start of the pass to the first credential on the hub
};

// One run: a new database and a new simulator, the pass repeated until idle.
bool runOnce(int users, RunFigures* figures) {
  vantor::bench::TemplateDatabase database("vantor_bench_sync_");
  if (!database.ok()) return false;
  const std::string& conninfo = database.conninfo();
  bool ok = false;
  PGconn* conn = PQconnectdb(conninfo.c_str());
  const std::string n = std::to_string(users);
  if (exec(conn, "CREATE INDEX IF NOT EXISTS tblmidias_idx_user_id ON tblmidias (user_id)") &&
      exec(conn, "INSERT INTO tblusuarios (id, tipo, nome, sinc) SELECT g, 1, 'Pessoa '||g, '0' "
                 "FROM generate_series(1," + n + ") g") &&
      exec(conn, "INSERT INTO tblmidias (user_id, tipo, sinc, ns32_0, ns32_1, grupos) SELECT "
                 "(g+1)/2, 1, '0', 100000+g, 0, '0;1' FROM generate_series(1," + n + "*2) g") &&
      exec(conn, "ANALYZE")) {
    hubsim::SimulatorOptions options;
    options.dir = "/tmp/bench-sync-pass-" + std::to_string(getpid());
    std::filesystem::create_directories(options.dir);
    hubsim::HubSimulator hub(options);
    std::string error;
    if (!hub.start(&error)) {
      std::fprintf(stderr, "hub simulator: %s\n", error.c_str());
    } else {
      hubsim::InstallAccessCommands(hub);
      auto& s = vantor::Settings::instance();
      s.set("data_dir", options.dir + "/data");
      s.set("log_dir", options.dir + "/log");
      s.set("db_conninfo", conninfo);
      s.set("server_mode", "local");
      s.set("set_clock", "0");
      s.set("hub_address", hub.hubAddress());
      s.set("hub_ca_file", hub.caFile());
      cVantorServer server(7);
      KORDEX_SDK_MEDIA_DataAlloc(&server.syncPass.sdkMedia);

      std::atomic<bool> done{false};
      std::atomic<int64_t> firstUs{-1};
      const auto start = Clock::now();
      std::thread watch([&] {
        while (!done && firstUs < 0) {
          if (!hub.records().allMedia().empty())
            firstUs =
                std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count();
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
      });
      int passes = 0;
      for (; passes < kMaxPasses; ++passes) {
        server.SincData();
        if (server.syncPass.syncTotal == 0) break;
      }
      const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
      done = true;
      watch.join();

      const int rows = users * 3;
      figures->ratio = rows / seconds / kPacedRowsPerSecond;
      figures->firstMs = firstUs.load() / 1000.0;
      std::printf("users %d, media %d, passes %d (the last idle); hub holds %zu users and %zu "
                  "media; rows in '1': %s users, %s media\n",
                  users, users * 2, passes + 1, hub.records().users().size(),
                  hub.records().allMedia().size(),
                  firstCell(conn, "SELECT count(*) FROM tblusuarios WHERE sinc='1'").c_str(),
                  firstCell(conn, "SELECT count(*) FROM tblmidias WHERE sinc='1'").c_str());
      std::printf("time %.2f s, %.1f rows/s, %.2f of %.0f rows/s; first credential after %.1f ms\n",
                  seconds, rows / seconds, figures->ratio, kPacedRowsPerSecond, figures->firstMs);
      std::fflush(stdout);
      KORDEX_SDK_MEDIA_DataFree(&server.syncPass.sdkMedia);
      ok = true;
      hub.stop();
      std::error_code ignored;
      std::filesystem::remove_all(options.dir, ignored);
    }
  }
  PQfinish(conn);
  return ok;
}

// The pacing alone: the pauses of a pass of `users` users, nothing else.
void runPacingOnly(int users, RunFigures* figures) {
  const int rows = users * 3;
  const auto start = Clock::now();
  SincPaceRestart();
  for (int row = 0; row < rows; ++row) cVantorServer::Yield(1);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  figures->ratio = rows / seconds / kPacedRowsPerSecond;
  std::printf("pacing alone: %d rows, time %.2f s, %.2f of %.0f rows/s\n", rows, seconds,
              figures->ratio, kPacedRowsPerSecond);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  const bool pacingOnly = argc > 1 && std::string(argv[1]) == "--pacing-only";
  if (pacingOnly) {
    --argc;
    ++argv;
  }
  const int users = argc > 1 ? std::atoi(argv[1]) : kDefaultUsers;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 1;
  if (users < 1 || users > kMaxUsers || runs < 1 || runs > kMaxRuns) {
    std::fprintf(stderr, "N between 1 and %d, RUNS between 1 and %d\n", kMaxUsers, kMaxRuns);
    return 2;
  }
  HAL_Timer_StartTick();
  std::vector<double> ratios;
  std::vector<double> firsts;
  for (int run = 0; run < runs; ++run) {
    RunFigures figures;
    if (pacingOnly)
      runPacingOnly(users, &figures);
    else if (!runOnce(users, &figures))
      return 1;
    ratios.push_back(figures.ratio);
    firsts.push_back(figures.firstMs);
  }
  std::printf("%d users, %d runs\n", users, runs);
  vantor::bench::PrintSpread("rows/s / 200", ratios, "");
  if (!pacingOnly) vantor::bench::PrintSpread("first credential", firsts, " ms");
  return 0;
}
