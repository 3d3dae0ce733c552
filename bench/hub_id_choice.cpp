// The time of one batch reservation of users' hub ids (SincReserveHubIds,
// fifty newcomers, rolled back after each run) over a database of N cards,
// two per person, every 200th person removed while the hub still holds their
// cards (their rows 'D' without a hub id, their cards '2' with theirs), every
// 1000th card with a write in flight that names the next person, with
// the indexes an installation's index check makes. Beside it, the same
// reservation as two earlier builds read the held ids: the ids user rows
// hold, and those plus the ids every card of a gone person remembers. Run
// in turn, one of each at a time; the minimum, median and maximum of each,
// and the ids each gave the first time. Then all of it again once the
// removed persons' cards have left the hub.
//
//   VANTOR_BENCH_PG='host=... port=... user=... sslmode=... sslrootcert=...'
//   bench_hub_id_choice [N [RUNS]]   N cards (default 10000, at most 240000),
//                                    RUNS runs of each (default 30, at most 500)
//
// VANTOR_BENCH_PG reaches a PostgreSQL server (the test cluster:
// scripts/pg-test-cluster start DIR SCHEMA_INIT, then the values of
// DIR/cluster.env). The database is dropped at the end.
#include <libpq-fe.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "bench_pg.h"
#include "utils/cBD.h"
#include "vantor-server/sync/sinc_hub_ids.h"

namespace {

using Clock = std::chrono::steady_clock;
using vantor::bench::exec;

constexpr int kDefaultCards = 10000;
constexpr int kMaxCards = 240000;
constexpr int kDefaultRuns = 30;
constexpr int kMaxRuns = 500;
constexpr int kNewcomers = 50;
constexpr const char* kMaxHubId = "250000";

// The indexes of the statements, as the index check leaves an installation
// (the test template has not run it).
constexpr const char* kInstallationIndexes[] = {
    "tblusuarios_idx_id_controladora", "tblmidias_idx_user_id", "tblmidias_idx_id_controladora",
    "tblmidias_idx_user_id_ct_on_hub", "tblmidias_idx_user_ids_ct_in_flight"};

std::string fill(int cards) {
  const std::string n = std::to_string(cards);
  const std::string persons = std::to_string(cards / 2);
  return "INSERT INTO tblusuarios (id, tipo, nome, sinc, id_controladora) SELECT g, 1, "
         "'Pessoa '||g, CASE WHEN g%200=0 THEN 'D' ELSE '1' END, "
         "CASE WHEN g%200=0 THEN 0 ELSE g END FROM generate_series(1," + persons + ") g;"
         "INSERT INTO tblmidias (user_id, tipo, sinc, ns32_0, ns32_1, id_controladora, "
         "user_id_ct, user_ids_ct_in_flight, grupos) SELECT (g+1)/2, 1, CASE WHEN ((g+1)/2)%200=0 "
         "THEN '2' ELSE '1' END, 100000+g, 0, g, (g+1)/2, CASE WHEN g%1000=0 THEN "
         "((g+1)/2+1)::text END, '0;1' FROM generate_series(1," + n + ") g;"
         "INSERT INTO tblusuarios (id, tipo, nome, sinc, id_controladora, data_edicao) SELECT g, 1, "
         "'Novo '||g, '0', 0, NULL FROM generate_series(" + persons + "+1," + persons + "+" +
         std::to_string(kNewcomers) + ") g;";
}

// The batch reservation as the earlier builds wrote it, with `held` the
// statement of the held ids (column h).
std::string earlierReservation(const std::string& held, int firstNewcomer) {
  const std::string n = std::to_string(kNewcomers);
  std::string values;
  for (int i = 0; i < kNewcomers; ++i)
    values += (i == 0 ? "(" : ",(") + std::to_string(firstNewcomer + i) + ",'0'::text,NULL::text," +
              std::to_string(i) + ")";
  const std::string guard =
      " tblusuarios.id_controladora=0 AND tblusuarios.sinc::text IS NOT DISTINCT FROM req.s AND "
      "tblusuarios.data_edicao::text IS NOT DISTINCT FROM req.e";
  return "WITH req(id,s,e,n) AS (VALUES " + values + "), "
         "claim AS (SELECT tblusuarios.id, row_number() OVER (ORDER BY req.n) AS k FROM "
         "tblusuarios JOIN req ON tblusuarios.id=req.id WHERE" + guard + "), "
         "held AS (" + held + "), "
         "gaps AS (SELECT lo, hi FROM (SELECT h+1 AS lo, COALESCE(lead(h) OVER (ORDER BY h), " +
         kMaxHubId + "+1)-1 AS hi FROM (SELECT 0 AS h UNION ALL SELECT h FROM held) bounds) b "
         "WHERE lo<=hi ORDER BY lo LIMIT " + n + "), "
         "free AS (SELECT g AS h, row_number() OVER (ORDER BY g) AS k FROM gaps, "
         "generate_series(lo, LEAST(hi, lo+" + n + "-1)) g ORDER BY g LIMIT " + n + ") "
         "UPDATE tblusuarios SET id_controladora=free.h FROM claim JOIN free USING (k) JOIN req "
         "ON req.id=claim.id WHERE tblusuarios.id=claim.id AND" + guard +
         " RETURNING tblusuarios.id, tblusuarios.id_controladora";
}

const std::string kUserRows = std::string("SELECT id_controladora AS h FROM tblusuarios WHERE "
                                          "id_controladora BETWEEN 1 AND ") + kMaxHubId;

// One way of reserving: the ids it gave, by row; false when it failed.
using Reserve = std::function<bool(cBD&, std::map<uint32_t, uint32_t>*)>;

struct Variant {
  const char* name;
  Reserve reserve;
  std::vector<double> ms;
  std::map<uint32_t, uint32_t> first;
};

Reserve earlier(const std::string& held, int firstNewcomer) {
  const std::string sql = earlierReservation(held, firstNewcomer);
  return [sql](cBD& db, std::map<uint32_t, uint32_t>* ids) {
    pg_result* r = nullptr;
    const int rows = db.exec2(sql.c_str(), &r);
    for (int i = 0; i < rows; ++i) {
      uint32_t id = 0;
      uint32_t hubId = 0;
      db.GetValue(r, i, 0, &id);
      db.GetValue(r, i, 1, &hubId);
      (*ids)[id] = hubId;
    }
    cBD::resClear(&r);
    return rows >= 0;
  };
}

Reserve thisBuild(int firstNewcomer) {
  std::vector<SincHubIdRequest> requests;
  for (int i = 0; i < kNewcomers; ++i)
    requests.emplace_back(static_cast<uint32_t>(firstNewcomer + i), "'0'", "NULL",
                          kSincUserRowsHaveNoOwner);
  return [requests](cBD& db, std::map<uint32_t, uint32_t>* ids) {
    return SincReserveHubIds(&db, "tblusuarios", requests, ids);
  };
}

// The ids a reservation gave: how many, the lowest and the highest, and
// how many a removed person's cards on the hub still remember.
void printIds(const Variant& v, PGconn* conn) {
  uint32_t low = 0;
  uint32_t high = 0;
  std::string list;
  for (const auto& [row, hubId] : v.first) {
    if (low == 0 || hubId < low) low = hubId;
    if (hubId > high) high = hubId;
    list += (list.empty() ? "" : ",") + std::to_string(hubId);
  }
  const std::string remembered =
      v.first.empty() ? "0"
                      : vantor::bench::firstCell(
                            conn, ("SELECT count(DISTINCT user_id_ct) FROM tblmidias WHERE "
                                   "id_controladora>0 AND sinc='2' AND user_id_ct IN (" +
                                   list + ")")
                                      .c_str());
  std::printf("%s: %zu ids, %u to %u, %s of them under a removed person's card on the hub\n",
              v.name, v.first.size(), low, high, remembered.c_str());
}

// Each variant `runs` times, in turn, each run rolled back; the times and
// the ids of the first run replace those of an earlier measure.
bool measure(cBD& db, int runs, std::vector<Variant>& variants) {
  for (Variant& v : variants) v.ms.clear();
  for (int run = 0; run < runs; ++run) {
    for (Variant& v : variants) {
      std::map<uint32_t, uint32_t> ids;
      if (db.exec2("BEGIN") < 0) return false;
      const auto start = Clock::now();
      const bool ok = v.reserve(db, &ids);
      v.ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
      if (!ok || db.exec2("ROLLBACK") < 0) {
        std::fprintf(stderr, "%s: %s\n", v.name, db.GetError());
        return false;
      }
      if (run == 0) v.first = ids;
    }
  }
  return true;
}

void report(const std::vector<Variant>& variants, PGconn* conn) {
  for (const Variant& v : variants) {
    printIds(v, conn);
    vantor::bench::PrintSpread(v.name, v.ms, " ms");
  }
}

// The hub answered the card removals: the cards are off it.
constexpr const char* kRemovalsAnswered =
    "UPDATE tblmidias SET sinc='D', id_controladora=0, user_id_ct=0 WHERE sinc='2'";

}  // namespace

int main(int argc, char** argv) {
  const int cards = argc > 1 ? std::atoi(argv[1]) : kDefaultCards;
  const int runs = argc > 2 ? std::atoi(argv[2]) : kDefaultRuns;
  if (cards < 2 * 200 || cards > kMaxCards || runs < 1 || runs > kMaxRuns) {
    std::fprintf(stderr, "N between 400 and %d, RUNS between 1 and %d\n", kMaxCards, kMaxRuns);
    return 2;
  }
  vantor::bench::TemplateDatabase database("vantor_bench_hub_ids_");
  if (!database.ok()) return 1;
  PGconn* conn = PQconnectdb(database.conninfo().c_str());
  const bool ready =
      exec(conn, fill(cards) + vantor::bench::IndexSetStatements(kInstallationIndexes)) &&
      exec(conn, "VACUUM ANALYZE tblusuarios") && exec(conn, "VACUUM ANALYZE tblmidias");
  if (!ready) {
    PQfinish(conn);
    return 1;
  }
  const int firstNewcomer = cards / 2 + 1;
  std::vector<Variant> variants = {
      {"user rows only (before the cards' memory)", earlier(kUserRows, firstNewcomer), {}, {}},
      {"and the cards of gone persons (b4d1e43)",
       earlier(kUserRows + " UNION SELECT gone.user_id_ct FROM tblmidias gone WHERE "
                           "gone.user_id_ct BETWEEN 1 AND " + kMaxHubId + " AND " +
                   SincOwnerGoneSql("gone"),
               firstNewcomer),
       {},
       {}},
      {"and every card on the hub (this build)", thisBuild(firstNewcomer), {}, {}},
  };
  cBD db(database.conninfo().c_str(), "bench_hub_id_choice");
  const bool pending = measure(db, runs, variants);
  std::printf("%d cards, %d persons (%d removed, their cards still on the hub), %d newcomers, "
              "%d runs\n",
              cards, cards / 2, cards / 2 / 200, kNewcomers, runs);
  if (pending) report(variants, conn);
  // The same once the removals are answered: the removed persons' cards
  // have left the hub, as they have between bursts of removals.
  const bool answered = pending && exec(conn, kRemovalsAnswered) &&
                        exec(conn, "VACUUM ANALYZE tblmidias") && measure(db, runs, variants);
  if (answered) {
    std::printf("the same, their cards' removals answered (no card of a removed person on the "
                "hub)\n");
    report(variants, conn);
  }
  PQfinish(conn);
  return answered ? 0 : 1;
}
