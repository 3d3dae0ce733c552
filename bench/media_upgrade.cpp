// Rows per second of the media-table upgrade (cVantorServer::tblMidiasUpgrade)
// over a database of N legacy media rows, beside the floor its batch pauses
// set: 30 ms after each batch of up to 100 person groups, 50 ms after each
// batch of up to 50 vehicles to name, 30 ms after each batch of up to 50
// rows to consolidate. Real time (scale 1), connections of the upgrade's
// own, as the start-up sequence and the schema check run it.
//
//   VANTOR_BENCH_PG='host=... port=... user=... sslmode=... sslrootcert=...'
//   bench_media_upgrade [N] [R]   N legacy rows (default 10000, at most 100000),
//                                 R runs (default 3, at most 10), each on a
//                                 fresh copy of the same legacy database
//
// VANTOR_BENCH_PG reaches a PostgreSQL server (the test cluster:
// scripts/pg-test-cluster start DIR SCHEMA_INIT, then the values of
// DIR/cluster.env). The legacy rows: four media per unit, two names per
// unit in several spellings, one medium in eight with a plate, one in twenty
// linked to a vehicle before the upgrade, groups, notes and documents spread
// over each person's media; with the indexes of tblmidias an installation's
// index check makes. The databases are dropped at the end.
#include <libpq-fe.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "bench_pg.h"
#include "vantor-server/server/cadences.h"
#include "vantor-server/server/vantor_server.h"
#include "zavt/time_seam.h"

namespace {

using Clock = std::chrono::steady_clock;
using vantor::bench::exec;
using vantor::bench::firstCell;

constexpr int kDefaultRows = 10000;
constexpr int kMaxRows = 100000;
constexpr int kDefaultRuns = 3;
constexpr int kMaxRuns = 10;

// The most vehicles one batch of the names step takes.
constexpr int kNamesBatch = 50;
// The record lines of one batch of the persons step and of the
// consolidation: the batches are counted by their records.
constexpr int kPersonsBatchLine = 3149;
constexpr int kConsolidationBatchLine = 3429;

// The indexes of tblmidias the upgrade's statements use, as the index check
// leaves an installation (the test template has not run it): their
// statements from the index set, built in the set-up's own transaction.
constexpr const char* kInstallationIndexes[] = {"tblmidias_idx_user_id", "tblmidias_idx_nome",
                                                "tblmidias_idx_veic_placa", "tblmidias_idx_mpid",
                                                "tblmidias_idx_mveicid"};

std::string legacyRows(int rows) {
  const std::string n = std::to_string(rows);
  const std::string units = std::to_string((rows + 3) / 4);
  // Unit u holds media 4u-3 to 4u: "Ana  Lima u" and " ana lima u" (one
  // person), "Bia u", and one without a name (the unit's own person).
  return "INSERT INTO tblusuarios (id, tipo, nome, sobrenome, sinc) SELECT u, 1, 'Nome' || u, "
         "'Sobrenome', '1' FROM generate_series(1, " +
         units + ") u;" +
         "INSERT INTO tblmidias (id, user_id, tipo, sinc, nome, veic_placa, veic_marca, mveicid, "
         "veicplatefmtok, grupos, obs, doc, descricao, tipocadastro) "
         "SELECT g, 1 + (g - 1) / 4, 1, '1', "
         "CASE g % 4 WHEN 0 THEN 'Ana  Lima ' || ((g - 1) / 4) "
         "WHEN 1 THEN ' ana lima ' || ((g - 1) / 4) "
         "WHEN 2 THEN 'Bia ' || ((g - 1) / 4) ELSE NULL END, "
         "CASE WHEN g % 20 = 7 THEN 'PRE' || g "
         "WHEN g % 8 = 3 THEN 'abc-' || lpad(((g - 1) / 4)::text, 5, '0') ELSE '' END, "
         "'fiat', CASE WHEN g % 20 = 7 THEN g ELSE 0 END, 0, "
         "(g % 7) || ';' || (g % 11), 'nota ' || (g % 3), 'rg ' || (g % 2), 'CARTAO', 1 "
         "FROM generate_series(1, " +
         n + ") g;" + vantor::bench::IndexSetStatements(kInstallationIndexes) + "ANALYZE;";
}

struct Run {
  double seconds = -1;
  int personBatches = 0;
  int consolidationBatches = 0;
};

Run runUpgrade(const std::string& conninfo) {
  vantor::Settings::instance().set("db_conninfo", conninfo);
  cVantorServer server(29);
  Run run;
  std::mutex lock;
  server.SetStatusObserver([&](const std::string& channel, const StatusChannel::Map& content) {
    auto line = content.find("line");
    if (channel != "task" || line == content.end()) return;
    std::lock_guard hold(lock);
    if (line->second == kPersonsBatchLine) ++run.personBatches;
    if (line->second == kConsolidationBatchLine) ++run.consolidationBatches;
  });
  const auto start = Clock::now();
  const int result = server.tblMidiasUpgrade();
  run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  server.SetStatusObserver({});
  if (result != 0) {
    std::fprintf(stderr, "the upgrade failed: %s\n", server.task.ToJson().dump().c_str());
    run.seconds = -1;
  }
  return run;
}

}  // namespace

int main(int argc, char** argv) {
  const int rows = argc > 1 ? std::atoi(argv[1]) : kDefaultRows;
  const int runs = argc > 2 ? std::atoi(argv[2]) : kDefaultRuns;
  if (rows < 1 || rows > kMaxRows || runs < 1 || runs > kMaxRuns) {
    std::fprintf(stderr, "N between 1 and %d, R between 1 and %d\n", kMaxRows, kMaxRuns);
    return 2;
  }
  // The legacy database, made once from the test template; each run gets a
  // copy of it.
  vantor::bench::TemplateDatabase legacy("vantor_bench_media_");
  if (!legacy.ok()) return 1;
  PGconn* conn = PQconnectdb(legacy.conninfo().c_str());
  bool ok = PQstatus(conn) == CONNECTION_OK && exec(conn, legacyRows(rows));
  const int vehiclesToName =
      ok ? std::atoi(firstCell(conn, "SELECT COUNT(*) FROM tblmidias WHERE mveicid>0").c_str()) : 0;
  const std::string legacyName = ok ? firstCell(conn, "SELECT current_database()") : "";
  PQfinish(conn);
  if (!ok) return 1;

  const std::string dir = "/tmp/bench-media-upgrade-" + std::to_string(getpid());
  std::filesystem::create_directories(dir);
  vantor::bench::UseServerSettings(dir, legacy.conninfo());
  vantor::timeseam::setScale(1.0);

  const std::string base = std::getenv("VANTOR_BENCH_PG");
  PGconn* admin = PQconnectdb((base + " dbname=postgres").c_str());
  std::vector<double> rates;
  Run last;
  for (int i = 0; i < runs && PQstatus(admin) == CONNECTION_OK; ++i) {
    const std::string copy = legacyName + "_r" + std::to_string(i);
    if (!exec(admin, "CREATE DATABASE " + copy + " TEMPLATE " + legacyName)) break;
    last = runUpgrade(base + " dbname=" + copy);
    exec(admin, "DROP DATABASE IF EXISTS " + copy + " WITH (FORCE)");
    if (last.seconds < 0) break;
    rates.push_back(rows / last.seconds);
    std::printf("run %d: %.2f s, %.0f rows/s\n", i + 1, last.seconds, rows / last.seconds);
  }
  PQfinish(admin);
  std::filesystem::remove_all(dir);
  if (static_cast<int>(rates.size()) != runs) return 1;

  std::sort(rates.begin(), rates.end());
  const int nameBatches = (vehiclesToName + kNamesBatch - 1) / kNamesBatch;
  namespace cadence = vantor::cadence;
  const double floorSeconds = (last.personBatches * cadence::kPersonGroupsBatchPauseMs +
                               nameBatches * cadence::kVehicleNamesBatchPauseMs +
                               last.consolidationBatches * cadence::kConsolidationBatchPauseMs) /
                              1000.0;
  std::printf("rows: %d; batches: %d of person groups, %d of vehicle names, %d of consolidation\n",
              rows, last.personBatches, nameBatches, last.consolidationBatches);
  std::printf("upgrade: %.0f rows/s (median of %d runs; slowest %.0f, fastest %.0f)\n",
              rates[rates.size() / 2], runs, rates.front(), rates.back());
  std::printf("floor of the batch pauses: %.2f s, at most %.0f rows/s\n", floorSeconds,
              floorSeconds > 0 ? rows / floorSeconds : 0.0);
  return 0;
}
