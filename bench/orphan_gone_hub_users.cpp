// The time of the orphan check's query of the hub user records it may
// erase (the gone persons' records whose cards have all left the hub, with
// the rows filed under each: kOrphanGoneHubUsersQuery, integrity/)
// over a database of N cards, two per person, G persons deleted, with every
// index of the index set on the cards and the user rows. The deleted
// persons come in four kinds, a quarter each: both cards off the hub; one
// card still on it; both still on it, the first with a write in flight
// naming the next person; both off, the first with such a write. Every
// 1000th card of a live person has a write in flight naming the next person
// too. Beside it, the same query as two earlier builds wrote it: the ids the
// cards are filed under only, and both memories with the ids in flight kept
// in a text column of the card row under a GIN index (both given to the
// database here, the column filled from the in-flight table). Run in turn,
// each on a connection of its own that has planned it once untimed; the
// minimum, median and maximum of each, this build's time over each other's
// (the ratio of the medians, and the median of the runs' ratios), and how
// many records each gives.
//
//   VANTOR_BENCH_PG='host=... port=... user=... sslmode=... sslrootcert=...'
//   bench_orphan_gone_hub_users [N [G [RUNS]]]
//       N cards (default 200000, from 800 to 240000), G persons deleted
//       (default 20000, from 4 to N/4), RUNS runs of each (default 7, at
//       most 100); the column form takes tens of seconds a run at the
//       default size
//   bench_orphan_gone_hub_users --without-column [N [G [RUNS]]]
//       the same without the column form
//
// VANTOR_BENCH_PG reaches a PostgreSQL server (the test cluster:
// scripts/pg-test-cluster start DIR SCHEMA_INIT, then the values of
// DIR/cluster.env). The database is dropped at the end.
#include <libpq-fe.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "bench_pg.h"
#include "platform/media_types.h"
#include "vantor-server/integrity/orphan_media.h"
#include "vantor-server/sync/sinc_hub_ids.h"

namespace {

using Clock = std::chrono::steady_clock;
using vantor::bench::exec;
using vantor::bench::Median;

constexpr int kDefaultCards = 200000;
constexpr int kMaxCards = 240000;
constexpr int kDefaultGone = 20000;
constexpr int kDefaultRuns = 7;
constexpr int kMaxRuns = 100;

const std::string kRegisteredOnly = TIPO_MIDIA_SOMENTE_CADASTRO_SQL;
const std::string kInFlight = kSincHubUsersInFlightTable;

// The build before the writes in flight: the ids the cards are filed under.
const std::string kFiledOnly =
    "SELECT DISTINCT m.user_id_ct FROM tblmidias m WHERE m.user_id_ct>0 AND " +
    SincOwnerGoneSql("m") +
    " AND NOT EXISTS (SELECT 1 FROM tblmidias o WHERE o.user_id_ct=m.user_id_ct AND o.tipo<>" +
    kRegisteredOnly + " AND o.id_controladora>0 AND " + SincOwnerGoneSql("o") + ") ORDER BY 1";

// The build that kept the ids in flight in the card row, as a text of ids
// read as an array, under a partial GIN index of that array.
std::string inFlightColumn(const std::string& media) {
  return "string_to_array(" + media + ".user_ids_ct_in_flight,',')::integer[]";
}
const std::string kInFlightColumnQuery =
    "SELECT DISTINCT r.id FROM tblmidias m CROSS JOIN LATERAL (SELECT m.user_id_ct AS id "
    "UNION ALL SELECT unnest(" + inFlightColumn("m") + ")) r WHERE r.id>0 AND " +
    SincOwnerGoneSql("m") + " AND NOT EXISTS (SELECT 1 FROM tblmidias o WHERE "
    "(COALESCE(o.user_id_ct,0)=r.id OR COALESCE(r.id=ANY(" + inFlightColumn("o") + "),false))"
    " AND o.tipo<>" + kRegisteredOnly + " AND o.id_controladora>0 AND " + SincOwnerGoneSql("o") +
    ") ORDER BY 1";
const std::string kInFlightColumn =
    "ALTER TABLE tblmidias ADD COLUMN user_ids_ct_in_flight text;"
    "UPDATE tblmidias SET user_ids_ct_in_flight=f.ids FROM (SELECT midia_id, "
    "string_agg(user_id_ct::text,',') AS ids FROM " + kInFlight + " GROUP BY midia_id) f "
    "WHERE f.midia_id=tblmidias.id;"
    "CREATE INDEX tblmidias_idx_user_ids_ct_in_flight ON tblmidias USING gin((" +
    inFlightColumn("tblmidias") + ")) WHERE user_ids_ct_in_flight IS NOT NULL;";

// Persons 1 to cards/2, each with hub id and cards 2p-1 and 2p; the cards
// hold their number as hub id while on the hub, and every card remembers its
// owner's hub id. Every step-th person is deleted, of the kind (above) that
// (p/step)%4 says.
std::string fill(int cards, int step) {
  const std::string persons = std::to_string(cards / 2);
  const std::string s = std::to_string(step);
  const std::string gone = "((g+1)/2)%" + s + "=0";
  const std::string kind = "((g+1)/2/" + s + ")%4";
  const std::string onTheHub =
      "(" + kind + "=2 OR (" + kind + "=1 AND g%2=1))";
  return "INSERT INTO tblusuarios (id, tipo, nome, sinc, id_controladora) SELECT g, 1, "
         "'Pessoa '||g, '1', g FROM generate_series(1," + persons + ") g WHERE g%" + s + "<>0;"
         "INSERT INTO tblmidias (id, user_id, tipo, sinc, ns32_0, ns32_1, id_controladora, "
         "user_id_ct, grupos) SELECT g, (g+1)/2, 1, CASE WHEN NOT " + gone + " THEN '1' WHEN " +
         onTheHub + " THEN '2' ELSE 'D' END, 100000+g, 0, CASE WHEN NOT " + gone + " OR " +
         onTheHub + " THEN g ELSE 0 END, (g+1)/2, '0;1' FROM generate_series(1," +
         std::to_string(cards) + ") g;"
         "INSERT INTO " + kInFlight + " (midia_id, user_id_ct) SELECT g, (g+1)/2+1 FROM "
         "generate_series(1," + std::to_string(cards) + ") g WHERE (NOT " + gone +
         " AND g%1000=1) OR (" + gone + " AND g%2=1 AND " + kind + " IN (2,3));";
}

struct Form {
  const char* name;
  std::string sql;
  std::vector<double> ms;
  std::set<std::string> ids;  // the first column of its rows
};

// One run of `sql` on `conn`: its time, and the first column of its rows
// in `ids` when given; false when it failed. Each run has a connection of
// its own, which has planned the query once: on this machine a server
// process may run at half speed for seconds on end, and a connection kept
// for every run would carry one such spell into all of them.
bool runOnce(PGconn* conn, const std::string& sql, double* ms, std::set<std::string>* ids) {
  const auto start = Clock::now();
  PGresult* r = PQexec(conn, sql.c_str());
  *ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  const bool ok = PQresultStatus(r) == PGRES_TUPLES_OK;
  if (!ok) std::fprintf(stderr, "%s\n%s\n", sql.c_str(), PQerrorMessage(conn));
  for (int i = 0; ok && ids != nullptr && i < PQntuples(r); ++i) ids->insert(PQgetvalue(r, i, 0));
  PQclear(r);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  const bool withColumn = !(argc > 1 && std::string(argv[1]) == "--without-column");
  if (!withColumn) {
    --argc;
    ++argv;
  }
  const int cards = argc > 1 ? std::atoi(argv[1]) : kDefaultCards;
  const int gone = argc > 2 ? std::atoi(argv[2]) : kDefaultGone;
  const int runs = argc > 3 ? std::atoi(argv[3]) : kDefaultRuns;
  if (cards < 800 || cards > kMaxCards || gone < 4 || gone > cards / 4 || runs < 1 ||
      runs > kMaxRuns) {
    std::fprintf(stderr, "N between 800 and %d, G between 4 and N/4, RUNS between 1 and %d\n",
                 kMaxCards, kMaxRuns);
    return 2;
  }
  const int step = cards / 2 / gone;
  vantor::bench::TemplateDatabase database("vantor_bench_orphan_gone_");
  if (!database.ok()) return 1;
  PGconn* conn = PQconnectdb(database.conninfo().c_str());
  exec(conn, "SET client_min_messages=warning");
  const bool ready = exec(conn, fill(cards, step)) && exec(conn, kInFlightColumn) &&
                     exec(conn, vantor::bench::IndexSetStatementsOf("tblmidias")) &&
                     exec(conn, vantor::bench::IndexSetStatementsOf("tblusuarios")) &&
                     exec(conn, "VACUUM ANALYZE");
  if (!ready) {
    PQfinish(conn);
    return 1;
  }
  std::printf("%d cards, %d persons, %s deleted (%s of their cards on the hub), %s writes in "
              "flight, %d runs\n",
              cards, cards / 2,
              vantor::bench::firstCell(conn, "SELECT count(DISTINCT user_id) FROM tblmidias m "
                                             "WHERE NOT EXISTS (SELECT 1 FROM tblusuarios u "
                                             "WHERE u.id=m.user_id)")
                  .c_str(),
              vantor::bench::firstCell(conn, "SELECT count(*) FROM tblmidias WHERE sinc='2'")
                  .c_str(),
              vantor::bench::firstCell(conn, ("SELECT count(*) FROM " + kInFlight).c_str())
                  .c_str(),
              runs);
  PQfinish(conn);

  std::vector<Form> forms = {
      {"filed under only (fad98ad)", kFiledOnly, {}, {}},
      {"ids in flight in a column (b315a2f)", kInFlightColumnQuery, {}, {}},
      {"ids in flight in a table (this build)", kOrphanGoneHubUsersQuery, {}, {}},
  };
  if (!withColumn) forms.erase(forms.begin() + 1);
  for (int run = 0; run < runs; ++run) {
    for (Form& f : forms) {
      PGconn* c = PQconnectdb(database.conninfo().c_str());
      double ms = 0;
      const bool ok = exec(c, "EXPLAIN " + f.sql) &&
                      runOnce(c, f.sql, &ms, run == 0 ? &f.ids : nullptr);
      PQfinish(c);
      if (!ok) return 1;
      f.ms.push_back(ms);
    }
  }
  const Form& mine = forms.back();
  for (const Form& f : forms) {
    std::printf("%s: %zu records%s\n", f.name, f.ids.size(),
                &f == &mine              ? ""
                : f.ids == mine.ids      ? ", the same as this build's"
                : std::includes(mine.ids.begin(), mine.ids.end(), f.ids.begin(), f.ids.end())
                    ? ", all of them among this build's"
                    : ", NOT among this build's");
    vantor::bench::PrintSpread(f.name, f.ms, " ms");
  }
  // The forms of a run are next to each other in time: the median of their
  // ratios is the steadier figure on a machine whose speed drifts.
  for (const Form& f : forms) {
    if (&f == &mine) continue;
    std::vector<double> ratios;
    for (size_t i = 0; i < f.ms.size(); ++i) ratios.push_back(mine.ms[i] / f.ms[i]);
    std::printf("this build / %s: %.2f (medians), %.2f (median of the runs' ratios)\n", f.name,
                Median(mine.ms) / Median(f.ms), Median(ratios));
  }
  return 0;
}
