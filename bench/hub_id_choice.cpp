// The time of one batch reservation of users' hub ids (SincReserveHubIds,
// fifty newcomers, rolled back after each run) over a database of N cards,
// two per person, every 200th person removed while the hub still holds their
// cards (their rows 'D' without a hub id, their cards '2' with theirs), every
// 1000th card with a write in flight that names the next person (a row of
// the in-flight table), with the indexes an installation's index check
// makes. Beside it, the same reservation as two earlier builds read the held
// ids: the ids user rows hold, and those plus the ids every card of a gone
// person remembers. Run in turn, one of each at a time; the minimum, median
// and maximum of each, and the ids each gave the first time. Then all of it
// again once the removed persons' cards have left the hub.
//
// Then the churn of writes in flight: two copies of the cards, made before
// any write was in flight, the removed persons' cards still on the hub. In
// one of them up to 2000 cards' writes are held at once, each naming
// another person's hub id (SincHoldHubUserOfAWrite), then settled one by one
// as an answered write marks its card (SincSettledMarkSql around
// SincWriteSettledSql); then both copies are vacuumed. Twice: the second
// round names the owners again, which leaves the rows as they were. This
// build's reservation is timed on both copies in turn, before the churn and
// after each round: the churned copy should keep within 1.2 times the other
// (the in-flight table is empty again, whatever it held meanwhile).
//
//   VANTOR_BENCH_PG='host=... port=... user=... sslmode=... sslrootcert=...'
//   bench_hub_id_choice [N [RUNS]]   N cards (default 10000, at most 240000),
//                                    RUNS runs of each (default 30, at most 500)
//
// VANTOR_BENCH_PG reaches a PostgreSQL server (the test cluster:
// scripts/pg-test-cluster start DIR SCHEMA_INIT, then the values of
// DIR/cluster.env). The databases are dropped at the end.
#include <libpq-fe.h>

#include <algorithm>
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
using vantor::bench::Median;

constexpr int kDefaultCards = 10000;
constexpr int kMaxCards = 240000;
constexpr int kDefaultRuns = 30;
constexpr int kMaxRuns = 500;
constexpr int kNewcomers = 50;
constexpr const char* kMaxHubId = "250000";
// The cards whose writes one round of the churn holds at once, and the
// rounds.
constexpr size_t kChurnCards = 2000;
constexpr int kChurnRounds = 2;

// The indexes of the statements, as the index check leaves an installation
// (the test template has not run it).
constexpr const char* kInstallationIndexes[] = {
    "tblusuarios_idx_id_controladora", "tblmidias_idx_user_id", "tblmidias_idx_id_controladora",
    "tblmidias_idx_user_id_ct_on_hub"};

// The persons, their cards and the newcomers; no write in flight yet.
std::string fill(int cards) {
  const std::string n = std::to_string(cards);
  const std::string persons = std::to_string(cards / 2);
  return "INSERT INTO tblusuarios (id, tipo, nome, sinc, id_controladora) SELECT g, 1, "
         "'Pessoa '||g, CASE WHEN g%200=0 THEN 'D' ELSE '1' END, "
         "CASE WHEN g%200=0 THEN 0 ELSE g END FROM generate_series(1," + persons + ") g;"
         "INSERT INTO tblmidias (user_id, tipo, sinc, ns32_0, ns32_1, id_controladora, "
         "user_id_ct, grupos) SELECT (g+1)/2, 1, CASE WHEN ((g+1)/2)%200=0 THEN '2' ELSE '1' END, "
         "100000+g, 0, g, (g+1)/2, '0;1' FROM generate_series(1," + n + ") g;"
         "INSERT INTO tblusuarios (id, tipo, nome, sinc, id_controladora, data_edicao) SELECT g, 1, "
         "'Novo '||g, '0', 0, NULL FROM generate_series(" + persons + "+1," + persons + "+" +
         std::to_string(kNewcomers) + ") g;";
}

// Every 1000th card has a write in flight that names the next person.
const std::string kWritesInFlight = std::string("INSERT INTO ") + kSincHubUsersInFlightTable +
                                    " (midia_id, user_id_ct) SELECT id, user_id+1 FROM tblmidias "
                                    "WHERE id_controladora%1000=0;ANALYZE " +
                                    kSincHubUsersInFlightTable;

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
  std::string conninfo = {};  // its own database; empty: the one measure() is given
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

// One reservation of `v` on `db`, rolled back: its time, and its ids in
// `ids`; false when it failed.
bool reserveOnce(cBD& db, const Variant& v, std::map<uint32_t, uint32_t>* ids, double* ms) {
  if (db.exec2("BEGIN") < 0) return false;
  const auto start = Clock::now();
  const bool ok = v.reserve(db, ids);
  *ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  if (!ok || db.exec2("ROLLBACK") < 0) {
    std::fprintf(stderr, "%s: %s\n", v.name, db.GetError());
    return false;
  }
  return true;
}

// Each variant `runs` times, in turn, each run rolled back; the times and
// the ids of the first run replace those of an earlier measure. Each run
// has a connection of its own, warmed up by one reservation that is not
// timed: on this machine a server process may run at half speed for
// seconds on end, and a connection kept for every run would carry one
// such spell into all of them. The user rows are vacuumed first: each
// reservation rolled back leaves dead versions of fifty rows, in the
// range of hub ids every reservation reads, and those of the earlier runs
// would slow the later ones.
bool measure(const std::string& conninfo, int runs, std::vector<Variant>& variants) {
  for (Variant& v : variants) v.ms.clear();
  for (int run = 0; run < runs; ++run) {
    for (Variant& v : variants) {
      cBD db((v.conninfo.empty() ? conninfo : v.conninfo).c_str(), "bench_hub_id_choice");
      std::map<uint32_t, uint32_t> ids;
      double ms = 0;
      if (db.exec2("VACUUM tblusuarios") < 0 || !reserveOnce(db, v, &ids, &ms)) return false;
      ids.clear();
      if (!reserveOnce(db, v, &ids, &ms)) return false;
      v.ms.push_back(ms);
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

// A card of the churn: its row, its owner's hub id and the next person's.
struct ChurnCard {
  uint32_t row;
  uint32_t owner;
  uint32_t next;
};

// Up to kChurnCards cards on the hub whose owner and the next person both
// hold a hub id, spread over the whole table.
std::vector<ChurnCard> churnCards(PGconn* conn) {
  PGresult* r = PQexec(conn,
                       "SELECT m.id, o.id_controladora, n.id_controladora FROM tblmidias m JOIN "
                       "tblusuarios o ON o.id=m.user_id JOIN tblusuarios n ON n.id=m.user_id+1 "
                       "WHERE m.id_controladora>0 AND m.sinc='1' AND o.id_controladora>0 AND "
                       "n.id_controladora>0 ORDER BY m.id");
  std::vector<ChurnCard> cards;
  const int rows = PQresultStatus(r) == PGRES_TUPLES_OK ? PQntuples(r) : 0;
  const int step = std::max(1, rows / static_cast<int>(kChurnCards));
  for (int i = 0; i < rows && cards.size() < kChurnCards; i += step)
    cards.push_back({static_cast<uint32_t>(std::atol(PQgetvalue(r, i, 0))),
                     static_cast<uint32_t>(std::atol(PQgetvalue(r, i, 1))),
                     static_cast<uint32_t>(std::atol(PQgetvalue(r, i, 2)))});
  PQclear(r);
  return cards;
}

// One round of the churn on `db`: a write of every card, naming the next
// person's hub id (or the owner's again), held before any is settled, as
// a pass holds its writes before the hub answers; then each settled as its
// answer marks it, one statement per card. The rows held at the top, or -1
// when a statement failed.
int churnRound(cBD& db, const std::vector<ChurnCard>& cards, bool toNext) {
  const std::string unchanged = " AND sinc='1'";
  std::vector<uint32_t> heldUnder;
  for (const ChurnCard& c : cards) {
    const uint32_t user = toNext ? c.next : c.owner;
    const SincWriteHold hold = SincHoldHubUserOfAWrite(&db, c.row, user, unchanged);
    if (hold != SincWriteHold::held && hold != SincWriteHold::filed) return -1;
    heldUnder.push_back(hold == SincWriteHold::held ? user : 0);
  }
  const int held = db.BD_ExecCountQuery(
      (std::string("SELECT count(*) FROM ") + kSincHubUsersInFlightTable).c_str());
  for (size_t i = 0; i < cards.size(); ++i) {
    const ChurnCard& c = cards[i];
    const std::string mark = "UPDATE tblmidias SET sinc='1'" +
                             SincWriteSettledSql(toNext ? c.next : c.owner) +
                             " WHERE id=" + std::to_string(c.row);
    if (db.exec2(SincSettledMarkSql(mark, heldUnder[i]).c_str()) != 1) return -1;
  }
  return held;
}

// The two copies measured in turn: the spread of each, the ratio of their
// medians, the median of the ratios run by run (the two runs of a pair are
// next to each other in time, so a slower spell of the machine weighs on
// both) and whether they gave the same ids.
bool measureChurn(const std::string& quiet, const std::string& churned, int runs,
                  int firstNewcomer, const char* when) {
  std::vector<Variant> pair = {
      {"nothing ever in flight", thisBuild(firstNewcomer), {}, {}, quiet},
      {"churned", thisBuild(firstNewcomer), {}, {}, churned},
  };
  if (!measure(quiet, runs, pair)) return false;
  std::printf("%s\n", when);
  for (const Variant& v : pair) vantor::bench::PrintSpread(v.name, v.ms, " ms");
  std::vector<double> ratios;
  for (size_t i = 0; i < pair[0].ms.size(); ++i) ratios.push_back(pair[1].ms[i] / pair[0].ms[i]);
  std::printf("churned / nothing ever in flight: %.2f (medians), %.2f (median of the runs' "
              "ratios); the same ids: %s\n",
              Median(pair[1].ms) / Median(pair[0].ms), Median(ratios),
              pair[0].first == pair[1].first ? "yes" : "NO");
  return true;
}

// The churn on two copies of the filled database, the removed persons'
// cards still on the hub and nothing in flight, both vacuumed and analysed
// alike: measured before and after each round. False when anything failed.
bool churn(const vantor::bench::TemplateDatabase& quietCopy,
           const vantor::bench::TemplateDatabase& churnedCopy, int runs, int firstNewcomer) {
  if (!quietCopy.ok() || !churnedCopy.ok()) return false;
  PGconn* conn = PQconnectdb(churnedCopy.conninfo().c_str());
  PGconn* quietConn = PQconnectdb(quietCopy.conninfo().c_str());
  bool ok = exec(conn, "VACUUM ANALYZE") && exec(quietConn, "VACUUM ANALYZE");
  const std::vector<ChurnCard> cards = churnCards(conn);
  const std::string& quiet = quietCopy.conninfo();
  cBD churned(churnedCopy.conninfo().c_str(), "bench_hub_id_choice");
  std::printf("the churn: %zu cards' writes held at once, then settled, then VACUUM; %d rounds\n",
              cards.size(), kChurnRounds);
  ok = ok && !cards.empty() &&
       measureChurn(quiet, churnedCopy.conninfo(), runs, firstNewcomer,
                    "before the churn (both copies alike)");
  for (int round = 1; ok && round <= kChurnRounds; ++round) {
    const auto start = Clock::now();
    const int held = churnRound(churned, cards, round % 2 == 1);
    if (held < 0) {
      std::fprintf(stderr, "churn: %s\n", churned.GetError());
      ok = false;
      break;
    }
    // Vacuumed as autovacuum would in time; the other copy too, so that
    // only the churn tells them apart (this benchmark's own reservations,
    // rolled back, leave dead rows in both).
    const int afterChurnMs = static_cast<int>(
        std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    if (!exec(conn, "VACUUM") || !exec(quietConn, "VACUUM")) {
      ok = false;
      break;
    }
    const std::string in = std::string(" FROM ") + kSincHubUsersInFlightTable;
    const std::string when =
        "after round " + std::to_string(round) + " (" + std::to_string(held) +
        " rows in flight at once, " +
        vantor::bench::firstCell(conn, ("SELECT count(*)" + in).c_str()) + " left; table " +
        vantor::bench::firstCell(
            conn, (std::string("SELECT pg_size_pretty(pg_total_relation_size('") +
                   kSincHubUsersInFlightTable + "'))")
                      .c_str()) +
        " with its indexes; the holds and settles took " + std::to_string(afterChurnMs) +
        " ms)";
    ok = measureChurn(quiet, churnedCopy.conninfo(), runs, firstNewcomer, when.c_str());
  }
  PQfinish(quietConn);
  PQfinish(conn);
  return ok;
}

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
  // Filled and closed first: the churn copies it before any write is in
  // flight, and a database is copied only while nothing is connected to it.
  PGconn* conn = PQconnectdb(database.conninfo().c_str());
  const bool filled =
      exec(conn, fill(cards) + vantor::bench::IndexSetStatements(kInstallationIndexes)) &&
      exec(conn, "VACUUM ANALYZE tblusuarios") && exec(conn, "VACUUM ANALYZE tblmidias");
  PQfinish(conn);
  if (!filled) return 1;
  const vantor::bench::TemplateDatabase quietCopy("vantor_bench_hub_ids_quiet_", database.name());
  const vantor::bench::TemplateDatabase churnedCopy("vantor_bench_hub_ids_churned_",
                                                    database.name());
  conn = PQconnectdb(database.conninfo().c_str());
  if (!exec(conn, kWritesInFlight)) {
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
  const bool pending = measure(database.conninfo(), runs, variants);
  std::printf("%d cards, %d persons (%d removed, their cards still on the hub), %d newcomers, "
              "%d runs\n",
              cards, cards / 2, cards / 2 / 200, kNewcomers, runs);
  if (pending) report(variants, conn);
  // The same once the removals are answered: the removed persons' cards
  // have left the hub, as they have between bursts of removals.
  const bool answered = pending && exec(conn, kRemovalsAnswered) &&
                        exec(conn, "VACUUM ANALYZE tblmidias") &&
                        measure(database.conninfo(), runs, variants);
  if (answered) {
    std::printf("the same, their cards' removals answered (no card of a removed person on the "
                "hub)\n");
    report(variants, conn);
  }
  PQfinish(conn);
  return answered && churn(quietCopy, churnedCopy, runs, firstNewcomer) ? 0 : 1;
}
