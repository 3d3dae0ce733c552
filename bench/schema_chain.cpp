// Wall time of the schema check: a run over a database that holds only the
// base tables (real time: the fixed pauses after some fixes last what they
// say), the time of those pauses shown apart, and runs over the up-to-date
// database that result (one probe per pair, one connection per step, no
// pause).
//
//   VANTOR_BENCH_PG='host=... port=... user=... sslmode=... sslrootcert=...'
//   bench_schema_chain [N]       N runs over the up-to-date database (default 20,
//                                at most 200)
//
// VANTOR_BENCH_PG reaches a PostgreSQL server (the test cluster:
// scripts/pg-test-cluster start DIR SCHEMA_INIT, then the values of
// DIR/cluster.env). The benchmark makes its own databases from template0
// with sql/base-schema.sql and drops them at the end. It takes about 25 s,
// most of it in the pauses.
#include <libpq-fe.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "bench_pg.h"
#include "vantor-server/server/vantor_server.h"
#include "zavt/settings.h"
#include "zavt/time_seam.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kDefaultRuns = 20;
constexpr int kMaxRuns = 200;
// Scale of the run that measures the work without the pauses.
constexpr double kNoPauseScale = 0.0001;

using vantor::bench::exec;

// A new database holding only the base tables; its connection text, or "".
std::string baseOnlyDatabase(PGconn* admin, const std::string& base, const std::string& name) {
  if (!exec(admin, "CREATE DATABASE " + name +
                       " TEMPLATE template0 ENCODING 'LATIN1' LC_COLLATE 'C' LC_CTYPE 'C'"))
    return "";
  std::ifstream in(std::string(VANTOR_SOURCE_DIR) + "/sql/base-schema.sql");
  const std::string schema((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string conninfo = base + " dbname=" + name;
  PGconn* conn = PQconnectdb(conninfo.c_str());
  const bool ok = PQstatus(conn) == CONNECTION_OK && PQsetClientEncoding(conn, "UTF8") == 0 &&
                  !schema.empty() && exec(conn, schema);
  PQfinish(conn);
  return ok ? conninfo : "";
}

// The sessions the server has counted on database `name` (pg_stat_database),
// once the statistics of the sessions that ended have reached it; -1 when
// they cannot be read.
long sessionsOpened(PGconn* admin, const std::string& name) {
  // A session's statistics reach the shared counters at its end, within
  // the server's flush interval of a second.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  exec(admin, "SELECT pg_stat_clear_snapshot()");
  const std::string sql = "SELECT sessions FROM pg_stat_database WHERE datname = '" + name + "'";
  const std::string cell = vantor::bench::firstCell(admin, sql.c_str());
  return cell == "?" ? -1 : std::atol(cell.c_str());
}

// One run of the whole chain on a fresh server object of that database:
// seconds, or a negative value when the chain failed.
double runChain(const std::string& conninfo) {
  vantor::Settings::instance().set("db_conninfo", conninfo);
  cVantorServer server(29);
  server.startupSteps.pendingTableCheck = kPendingSet;
  const auto start = Clock::now();
  const int result = server.CheckTable(1);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (result != 0) {
    std::fprintf(stderr, "the chain failed: %s\n", server.task.ToJson().dump().c_str());
    return -1;
  }
  return seconds;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::atoi(argv[1]) : kDefaultRuns;
  if (runs < 1 || runs > kMaxRuns) {
    std::fprintf(stderr, "N between 1 and %d\n", kMaxRuns);
    return 2;
  }
  const char* base = std::getenv("VANTOR_BENCH_PG");
  if (base == nullptr) {
    std::fprintf(stderr, "VANTOR_BENCH_PG is not set (see the head of bench/schema_chain.cpp)\n");
    return 2;
  }
  PGconn* admin = PQconnectdb((std::string(base) + " dbname=postgres").c_str());
  if (PQstatus(admin) != CONNECTION_OK) {
    std::fprintf(stderr, "%s", PQerrorMessage(admin));
    return 1;
  }
  const std::string dir = "/tmp/bench-schema-chain-" + std::to_string(getpid());
  std::filesystem::create_directories(dir);
  auto& s = vantor::Settings::instance();
  s.set("data_dir", dir + "/data");
  s.set("log_dir", dir + "/log");
  s.set("server_mode", "local");
  s.set("set_clock", "0");
  s.set("hub_address", "");

  const std::string real = "vantor_bench_chain_" + std::to_string(getpid());
  const std::string quick = real + "_q";
  int status = 1;
  const std::string realConn = baseOnlyDatabase(admin, base, real);
  const std::string quickConn = realConn.empty() ? "" : baseOnlyDatabase(admin, base, quick);
  if (!quickConn.empty()) {
    vantor::timeseam::setScale(1.0);
    const double full = runChain(realConn);
    vantor::timeseam::setScale(kNoPauseScale);
    const double work = runChain(quickConn);
    vantor::timeseam::setScale(1.0);
    std::vector<double> upToDate;
    const long sessionsBefore = sessionsOpened(admin, real);
    for (int i = 0; i < runs && full >= 0; ++i) {
      const double t = runChain(realConn);
      if (t < 0) break;
      upToDate.push_back(t * 1000.0);
    }
    const long sessionsAfter = sessionsOpened(admin, real);
    if (full >= 0 && work >= 0 && static_cast<int>(upToDate.size()) == runs) {
      std::sort(upToDate.begin(), upToDate.end());
      const double pauses = (full - work) / (1.0 - kNoPauseScale);
      std::printf("base-only database, real time: %.2f s\n", full);
      std::printf("  of which fixed pauses: %.2f s (the same run with pauses scaled to %g took "
                  "%.3f s)\n",
                  pauses, kNoPauseScale, work);
      std::printf("up-to-date database, %d runs: min %.1f ms, median %.1f ms, max %.1f ms\n", runs,
                  upToDate.front(), upToDate[upToDate.size() / 2], upToDate.back());
      if (sessionsBefore >= 0 && sessionsAfter >= 0)
        std::printf("  sessions opened on the database (pg_stat_database): %ld in %d runs, "
                    "%.1f per run\n",
                    sessionsAfter - sessionsBefore, runs,
                    static_cast<double>(sessionsAfter - sessionsBefore) / runs);
      status = 0;
    }
  }
  exec(admin, "DROP DATABASE IF EXISTS " + real + " WITH (FORCE)");
  exec(admin, "DROP DATABASE IF EXISTS " + quick + " WITH (FORCE)");
  PQfinish(admin);
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
  return status;
}
