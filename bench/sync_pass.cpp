// Throughput of the synchronisation pass: N users with two cards each, all
// new, written by one pass to the hub simulator on loopback from a database
// of the test cluster. Prints the rows per second, the time until the first
// credential is on the hub, and the floor that the 5 ms pause after each
// user and each medium sets.
//
//   VANTOR_BENCH_PG='host=... port=... user=... sslmode=... sslrootcert=...'
//   bench_sync_pass [N]          N users (default 200, at most 2000)
//
// The benchmark makes its own database (bench/bench_pg.h) and drops it at
// the end.
#include <libpq-fe.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "bench_pg.h"
#include "hub-sdk/kordex_sdk.h"
#include "hub_access_commands.h"
#include "hub_simulator.h"
#include "vantor-server/vantor_server.h"
#include "zavt/settings.h"
#include "zavt/timer_service.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kDefaultUsers = 200;
constexpr int kMaxUsers = 2000;
constexpr int kMaxPasses = 5;

using vantor::bench::exec;
using vantor::bench::firstCell;
}  // namespace

int main(int argc, char** argv) {
  int users = argc > 1 ? std::atoi(argv[1]) : kDefaultUsers;
  if (users < 1 || users > kMaxUsers) {
    std::fprintf(stderr, "N between 1 and %d\n", kMaxUsers);
    return 2;
  }
  vantor::bench::TemplateDatabase database("vantor_bench_sync_");
  if (!database.ok()) return 2;
  const std::string& conninfo = database.conninfo();
  int status = 1;
  {
    PGconn* conn = PQconnectdb(conninfo.c_str());
    const std::string n = std::to_string(users);
    if (exec(conn, "INSERT INTO tblusuarios (id, tipo, nome, sinc) SELECT g, 1, 'Pessoa '||g, '0' "
                   "FROM generate_series(1," + n + ") g") &&
        exec(conn, "INSERT INTO tblmidias (user_id, tipo, sinc, ns32_0, ns32_1, grupos) SELECT "
                   "(g+1)/2, 1, '0', 100000+g, 0, '0;1' FROM generate_series(1," + n + "*2) g")) {
      hubsim::SimulatorOptions options;
      options.dir = "/tmp/bench-sync-pass-" + std::to_string(getpid());
      std::filesystem::create_directories(options.dir);
      hubsim::HubSimulator hub(options);
      std::string error;
      if (!hub.start(&error)) {
        std::fprintf(stderr, "hub simulator: %s\n", error.c_str());
      } else {
        hubsim::InstallAccessCommands(hub);
        HAL_Timer_StartTick();
        auto& s = vantor::Settings::instance();
        s.set("data_dir", options.dir + "/data");
        s.set("log_dir", options.dir + "/log");
        s.set("db_conninfo", conninfo);
        s.set("server_mode", "local");
        s.set("set_clock", "0");
        s.set("hub_address", hub.hubAddress());
        s.set("hub_ca_file", hub.caFile());
        cVantorServer server(7);
        KORDEX_SDK_MEDIA_DataAlloc(&server.sdkMedia);

        std::atomic<bool> done{false};
        std::atomic<int64_t> firstUs{-1};
        const auto start = Clock::now();
        std::thread watch([&] {
          while (!done && firstUs < 0) {
            if (!hub.records().allMedia().empty())
              firstUs = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start)
                            .count();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
          }
        });
        int passes = 0;
        for (; passes < kMaxPasses; ++passes) {
          server.SincData();
          if (server.syncTotal == 0) break;
        }
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        done = true;
        watch.join();

        const int rows = users * 3;
        const double floorSeconds = rows * 0.005;
        std::printf("users %d, media %d, passes %d (the last idle)\n", users, users * 2, passes + 1);
        std::printf("hub holds %zu users and %zu media; rows in '1': %s users, %s media\n",
                    hub.records().users().size(), hub.records().allMedia().size(),
                    firstCell(conn, "SELECT count(*) FROM tblusuarios WHERE sinc='1'").c_str(),
                    firstCell(conn, "SELECT count(*) FROM tblmidias WHERE sinc='1'").c_str());
        std::printf("time %.2f s, %.1f rows/s\n", seconds, rows / seconds);
        std::printf("first credential on the hub after %.1f ms\n", firstUs.load() / 1000.0);
        std::printf("floor of the 5 ms pauses: %.2f s for %d rows (at most %.0f rows/s)\n",
                    floorSeconds, rows, rows / floorSeconds);
        KORDEX_SDK_MEDIA_DataFree(&server.sdkMedia);
        status = 0;
        hub.stop();
        std::error_code ignored;
        std::filesystem::remove_all(options.dir, ignored);
      }
    }
    PQfinish(conn);
  }
  return status;
}
