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
//   bench_sync_pass --given-cards [N [RUNS]]
//                                cards given to other persons: the N users
//                                and their cards are written first, by a
//                                pass that is not timed; then every card is
//                                given to the next person (user k's to user
//                                k+1, the last one's to the first; N at
//                                least 2), to be sent again with a later
//                                edit time, and the pass that rewrites the
//                                2N cards is timed: each write first holds
//                                the new owner's hub id, is sent in place,
//                                and is settled by its mark. The set-up ends
//                                with VACUUM ANALYZE, so the pass starts on a
//                                database at rest. The time to the first
//                                card on the hub under its new owner stands
//                                for the first credential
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
#include <cstdint>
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

// The pass repeated until it finds nothing to do, at most kMaxPasses times:
// the number of passes that worked.
int passUntilIdle(cVantorServer& server) {
  int passes = 0;
  for (; passes < kMaxPasses; ++passes) {
    server.SincData();
    if (server.syncPass.syncTotal == 0) break;
  }
  return passes;
}

// A card's hub id and the hub user id it should be filed under on the hub.
struct HubCard {
  uint32_t hubId = 0;
  uint32_t ownerHubId = 0;
};

// The cards of the database as the hub should hold them.
std::vector<HubCard> cardsOf(PGconn* conn) {
  std::vector<HubCard> cards;
  PGresult* r = PQexec(conn,
                       "SELECT m.id_controladora, u.id_controladora FROM tblmidias m JOIN "
                       "tblusuarios u ON u.id=m.user_id ORDER BY m.data_edicao, m.id");
  if (PQresultStatus(r) == PGRES_TUPLES_OK) {
    for (int row = 0; row < PQntuples(r); ++row)
      cards.push_back({static_cast<uint32_t>(std::strtoul(PQgetvalue(r, row, 0), nullptr, 10)),
                       static_cast<uint32_t>(std::strtoul(PQgetvalue(r, row, 1), nullptr, 10))});
  }
  PQclear(r);
  return cards;
}

// Whether the hub holds `card` under its owner.
bool onTheHub(hubsim::HubSimulator& hub, const HubCard& card) {
  const auto media = hub.records().media(card.hubId);
  return media && media->ownerId == card.ownerHubId;
}

// The set-up of --given-cards: a pass writes the users and their cards (not
// timed), then every card goes to the next person and waits to be sent
// again, edited after that pass, in the order of the rows. The card the
// timed pass writes first, as the hub should hold it then; a hub id 0 when
// the set-up failed (the reason printed).
HubCard giveCards(PGconn* conn, cVantorServer& server, hubsim::HubSimulator& hub, int users) {
  const auto start = Clock::now();
  const int passes = passUntilIdle(server);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  const std::string n = std::to_string(users);
  const std::string onHub =
      firstCell(conn, "SELECT count(*) FROM tblmidias WHERE sinc='1' AND id_controladora>0");
  if (onHub != std::to_string(users * 2) ||
      hub.records().allMedia().size() != static_cast<size_t>(users) * 2) {
    std::fprintf(stderr, "set-up: %s of %d cards on the hub after %d passes\n", onHub.c_str(),
                 users * 2, passes + 1);
    return {};
  }
  std::printf("set-up: %d users and %d cards on the hub after %d passes (%.2f s)\n", users,
              users * 2, passes + 1, seconds);
  if (!exec(conn, "UPDATE tblmidias SET user_id=user_id%" + n + "+1, sinc='0', "
                  "data_edicao=now()+id*interval '1 microsecond'") ||
      !exec(conn, "VACUUM ANALYZE"))
    return {};
  const std::vector<HubCard> cards = cardsOf(conn);
  return cards.empty() ? HubCard{} : cards.front();
}

// One run: a new database and a new simulator, the pass repeated until idle
// (after the set-up pass of --given-cards).
bool runOnce(bool givenCards, int users, RunFigures* figures) {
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

      // What the hub holds once the timed pass has written its first row.
      const HubCard first = givenCards ? giveCards(conn, server, hub, users) : HubCard{};
      const auto firstWritten = [&] {
        return givenCards ? onTheHub(hub, first) : !hub.records().allMedia().empty();
      };
      if (!givenCards || first.hubId != 0) {
        std::atomic<bool> done{false};
        std::atomic<int64_t> firstUs{-1};
        const auto start = Clock::now();
        std::thread watch([&] {
          while (!done && firstUs < 0) {
            if (firstWritten())
              firstUs = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start)
                            .count();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
          }
        });
        const int passes = passUntilIdle(server);
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        done = true;
        watch.join();

        const int rows = givenCards ? users * 2 : users * 3;
        figures->ratio = rows / seconds / kPacedRowsPerSecond;
        figures->firstMs = firstUs.load() / 1000.0;
        if (givenCards) {
          int underNewOwner = 0;
          for (const HubCard& card : cardsOf(conn)) underNewOwner += onTheHub(hub, card) ? 1 : 0;
          std::printf(
              "users %d, cards given %d, passes %d (the last idle); hub holds %zu users and %zu "
              "media, %d under their new owner; cards in '1': %s, filed under their owner: %s\n",
              users, users * 2, passes + 1, hub.records().users().size(),
              hub.records().allMedia().size(), underNewOwner,
              firstCell(conn, "SELECT count(*) FROM tblmidias WHERE sinc='1'").c_str(),
              firstCell(conn, "SELECT count(*) FROM tblmidias m JOIN tblusuarios u ON "
                              "u.id=m.user_id WHERE m.user_id_ct=u.id_controladora")
                  .c_str());
        } else {
          std::printf("users %d, media %d, passes %d (the last idle); hub holds %zu users and %zu "
                      "media; rows in '1': %s users, %s media\n",
                      users, users * 2, passes + 1, hub.records().users().size(),
                      hub.records().allMedia().size(),
                      firstCell(conn, "SELECT count(*) FROM tblusuarios WHERE sinc='1'").c_str(),
                      firstCell(conn, "SELECT count(*) FROM tblmidias WHERE sinc='1'").c_str());
        }
        std::printf("time %.2f s, %.1f rows/s, %.2f of %.0f rows/s; first %s after %.1f ms\n",
                    seconds, rows / seconds, figures->ratio, kPacedRowsPerSecond,
                    givenCards ? "rewrite" : "credential", figures->firstMs);
        std::fflush(stdout);
        ok = true;
      }
      KORDEX_SDK_MEDIA_DataFree(&server.syncPass.sdkMedia);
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
  const std::string mode = argc > 1 ? argv[1] : "";
  const bool pacingOnly = mode == "--pacing-only";
  const bool givenCards = mode == "--given-cards";
  if (pacingOnly || givenCards) {
    --argc;
    ++argv;
  }
  const int users = argc > 1 ? std::atoi(argv[1]) : kDefaultUsers;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 1;
  const int fewestUsers = givenCards ? 2 : 1;
  if (users < fewestUsers || users > kMaxUsers || runs < 1 || runs > kMaxRuns) {
    std::fprintf(stderr, "N between %d and %d, RUNS between 1 and %d\n", fewestUsers, kMaxUsers,
                 kMaxRuns);
    return 2;
  }
  HAL_Timer_StartTick();
  std::vector<double> ratios;
  std::vector<double> firsts;
  for (int run = 0; run < runs; ++run) {
    RunFigures figures;
    if (pacingOnly)
      runPacingOnly(users, &figures);
    else if (!runOnce(givenCards, users, &figures))
      return 1;
    ratios.push_back(figures.ratio);
    firsts.push_back(figures.firstMs);
  }
  std::printf("%d users, %d runs\n", users, runs);
  vantor::bench::PrintSpread("rows/s / 200", ratios, "");
  if (!pacingOnly)
    vantor::bench::PrintSpread(givenCards ? "first rewrite" : "first credential", firsts, " ms");
  return 0;
}
