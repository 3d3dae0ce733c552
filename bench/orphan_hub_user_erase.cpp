// The time the orphan check (cVantorServer::checkOrphanMedia) takes to
// erase the hub user records of 2000 deleted persons whose cards have all
// left the hub, and then their 4000 card rows, over a database of SMALL
// cards and over one of LARGE cards (two per person), against the hub
// simulator on loopback: each record is one hub command, and each card row
// one statement. Beside it, the hub alone: the same 2000 deletes sent
// through a hub handle with nothing else. Each run copies a database filled
// once per size (with every index of the index set on the cards and the
// user rows), puts the records on the hub, and runs the check on a lent
// connection, as the task worker runs it, until the hub holds none of them
// and no card row without its user is left; the three in turn, run after
// run. The minimum, median and maximum of each, and the ratio of the large
// database's median to the small one's: the hub's answers should set the
// pace, whatever the number of cards.
//
//   VANTOR_BENCH_PG='host=... port=... user=... sslmode=... sslrootcert=...'
//   bench_orphan_hub_user_erase [RUNS [SMALL LARGE]]
//       RUNS runs of each (default 5, at most 50); SMALL and LARGE cards
//       (default 10000 and 200000, each from 8000 to 240000)
//
// VANTOR_BENCH_PG reaches a PostgreSQL server (the test cluster:
// scripts/pg-test-cluster start DIR SCHEMA_INIT, then the values of
// DIR/cluster.env). The databases are dropped at the end.
#include <libpq-fe.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench_pg.h"
#include "hub-sdk/kordex_sdk.h"
#include "hub_access_commands.h"
#include "hub_simulator.h"
#include "utils/cBD.h"
#include "vantor-server/server/vantor_server.h"
#include "zavt/settings.h"
#include "zavt/timer_service.h"

namespace {

using Clock = std::chrono::steady_clock;
using vantor::bench::exec;
using vantor::bench::Median;
using vantor::bench::firstCell;

constexpr int kClientId = 7;
constexpr int kGone = 2000;
constexpr int kMinCards = 4 * kGone;
constexpr int kMaxCards = 240000;
constexpr int kDefaultRuns = 5;
constexpr int kMaxRuns = 50;
// More runs of the check than the work needs are a fault.
constexpr int kMaxChecks = 5;
constexpr unsigned kReplySeconds = 30;

// Persons 1 to cards/2, two cards each (2p-1 and 2p). The first kGone
// multiples of `step` are deleted: no user row, their cards off the hub
// (removal answered, no hub id) but still filed under their hub id, which
// the hub still holds. Every other person holds hub id p, and its cards
// their own number, on the hub.
std::string fill(int cards, int step) {
  const std::string s = std::to_string(step);
  const std::string p = "((g+1)/2)";
  const std::string gone = "(" + p + "%" + s + "=0 AND " + p + "/" + s + "<=" +
                           std::to_string(kGone) + ")";
  return "INSERT INTO tblusuarios (id, tipo, nome, sinc, id_controladora) SELECT g, 1, "
         "'Pessoa '||g, '1', g FROM generate_series(1," + std::to_string(cards / 2) +
         ") g WHERE NOT (g%" + s + "=0 AND g/" + s + "<=" + std::to_string(kGone) + ");"
         "INSERT INTO tblmidias (id, user_id, tipo, sinc, ns32_0, ns32_1, id_controladora, "
         "user_id_ct, grupos) SELECT g, " + p + ", 1, CASE WHEN " + gone + " THEN 'D' ELSE '1' "
         "END, 100000+g, 0, CASE WHEN " + gone + " THEN 0 ELSE g END, " + p + ", '0;1' FROM "
         "generate_series(1," + std::to_string(cards) + ") g;";
}

// A database of `cards` cards filled as above, copied for every run.
struct Filled {
  int cards = 0;
  int step = 0;
  std::unique_ptr<vantor::bench::TemplateDatabase> db;
  std::vector<double> ms;
};

bool makeFilled(Filled& f) {
  f.step = f.cards / 2 / kGone;
  const std::string prefix = "vantor_bench_orphan_erase_" + std::to_string(f.cards) + "_";
  f.db = std::make_unique<vantor::bench::TemplateDatabase>(prefix.c_str());
  if (!f.db->ok()) return false;
  PGconn* conn = PQconnectdb(f.db->conninfo().c_str());
  exec(conn, "SET client_min_messages=warning");
  const bool ok = exec(conn, fill(f.cards, f.step)) &&
                  exec(conn, vantor::bench::IndexSetStatementsOf("tblmidias")) &&
                  exec(conn, vantor::bench::IndexSetStatementsOf("tblusuarios")) &&
                  exec(conn, "VACUUM ANALYZE");
  PQfinish(conn);
  return ok;
}

// The hub holds the deleted persons' records (again).
void putGoneRecords(hubsim::HubSimulator& hub, int step) {
  for (int i = 1; i <= kGone; ++i) {
    hubsim::HubUser u;
    u.id = static_cast<uint32_t>(i * step);
    u.text = "Pessoa " + std::to_string(u.id);
    hub.records().putUser(u);
  }
}

constexpr const char* kOrphans =
    "SELECT count(*) FROM tblmidias m WHERE NOT EXISTS (SELECT 1 FROM tblusuarios u WHERE "
    "u.id=m.user_id)";

// One run over a copy of `f`: the time of the check's runs until the hub
// holds none of the records and no orphaned card row is left; a negative
// value when that did not come.
double runCheck(const Filled& f, hubsim::HubSimulator& hub, const std::string& dir) {
  vantor::bench::TemplateDatabase copy("vantor_bench_orphan_erase_run_", f.db->name());
  if (!copy.ok()) return -1;
  putGoneRecords(hub, f.step);
  vantor::bench::UseServerSettings(dir, copy.conninfo());
  auto& s = vantor::Settings::instance();
  s.set("hub_address", hub.hubAddress());
  s.set("hub_ca_file", hub.caFile());
  cVantorServer server(kClientId);
  KORDEX_SDK_SetTimeOutSec(server.config->HubHandle(), kReplySeconds);
  cBD lender(copy.conninfo().c_str(), "bench_orphan_hub_user_erase");
  PGconn* conn = PQconnectdb(copy.conninfo().c_str());
  double ms = 0;
  int checks = 0;
  bool done = false;
  while (!done && checks < kMaxChecks) {
    const auto start = Clock::now();
    server.checkOrphanMedia(&lender);
    ms += std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    ++checks;
    done = hub.records().users().empty() && firstCell(conn, kOrphans) == "0";
  }
  if (!done)
    std::fprintf(stderr, "%d cards: after %d runs of the check the hub holds %zu records, %s "
                 "orphaned cards left\n",
                 f.cards, checks, hub.records().users().size(), firstCell(conn, kOrphans).c_str());
  else if (checks > 1)
    std::printf("%d cards: %d runs of the check\n", f.cards, checks);
  PQfinish(conn);
  return done ? ms : -1;
}

// The hub alone: the same deletes through a handle of its own.
double runHubAlone(hubsim::HubSimulator& hub, int step) {
  putGoneRecords(hub, step);
  cKORDEX_CMD handle(kClientId, hub.hubAddress().c_str());
  KORDEX_SDK_SetTimeOutSec(&handle, kReplySeconds);
  char errorText[KORDEX_SDK_ERROR_TEXT_SIZE] = "";
  const auto start = Clock::now();
  for (int i = 1; i <= kGone; ++i)
    if (KORDEX_SDK_UserDelete(&handle, static_cast<uint32_t>(i * step), errorText) != 0)
      return -1;
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  return hub.records().users().empty() ? ms : -1;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::atoi(argv[1]) : kDefaultRuns;
  const int small = argc > 3 ? std::atoi(argv[2]) : 10000;
  const int large = argc > 3 ? std::atoi(argv[3]) : 200000;
  if (runs < 1 || runs > kMaxRuns || small < kMinCards || small > kMaxCards ||
      large < kMinCards || large > kMaxCards || argc == 3) {
    std::fprintf(stderr, "RUNS between 1 and %d; SMALL and LARGE, both or none, between %d and "
                 "%d\n",
                 kMaxRuns, kMinCards, kMaxCards);
    return 2;
  }
  HAL_Timer_StartTick();
  std::vector<Filled> sizes(2);
  sizes[0].cards = small;
  sizes[1].cards = large;
  for (Filled& f : sizes)
    if (!makeFilled(f)) return 1;

  hubsim::SimulatorOptions options;
  const std::string dir = "/tmp/bench-orphan-erase-" + std::to_string(getpid());
  options.dir = dir + "/hub";
  std::filesystem::create_directories(options.dir);
  hubsim::HubSimulator hub(options);
  std::string error;
  if (!hub.start(&error)) {
    std::fprintf(stderr, "hub simulator: %s\n", error.c_str());
    return 1;
  }
  hubsim::InstallAccessCommands(hub);
  vantor::Settings::instance().set("hub_ca_file", hub.caFile());

  std::vector<double> hubAlone;
  bool ok = true;
  for (int run = 0; ok && run < runs; ++run) {
    const double alone = runHubAlone(hub, sizes[0].step);
    ok = alone >= 0;
    if (ok) hubAlone.push_back(alone);
    for (Filled& f : sizes) {
      if (!ok) break;
      const double ms = runCheck(f, hub, dir);
      ok = ms >= 0;
      if (ok) f.ms.push_back(ms);
    }
  }
  hub.stop();
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
  if (!ok) {
    std::fprintf(stderr, "a run failed\n");
    return 1;
  }
  std::printf("%d hub user records of deleted persons, their %d cards off the hub; %d runs\n",
              kGone, 2 * kGone, runs);
  vantor::bench::PrintSpread("the hub alone (the deletes, nothing else)", hubAlone, " ms");
  for (const Filled& f : sizes) {
    const std::string name = "the check, " + std::to_string(f.cards) + " cards";
    vantor::bench::PrintSpread(name.c_str(), f.ms, " ms");
  }
  // The two sizes of a run are next to each other in time: the median of
  // their ratios is the steadier figure on a machine whose speed drifts.
  std::vector<double> ratios;
  for (size_t i = 0; i < sizes[0].ms.size(); ++i) ratios.push_back(sizes[1].ms[i] / sizes[0].ms[i]);
  std::printf("%d cards / %d cards: %.2f (medians), %.2f (median of the runs' ratios); the "
              "check / the hub alone: %.2f and %.2f (medians)\n",
              large, small, Median(sizes[1].ms) / Median(sizes[0].ms), Median(ratios),
              Median(sizes[0].ms) / Median(hubAlone), Median(sizes[1].ms) / Median(hubAlone));
  return 0;
}
