// The close of idle connections, in a cluster of the test's own: the
// statement only looks at databases named "vantor" (or "kordex"), and other
// tests make a database of that name in the shared cluster. The idle time
// runs on the time seam's scale: the database measures it in real time.
#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <chrono>
#include <string>

#include "support/pg_test.h"
#include "support/test_support.h"
#include "utils/cBD.h"
#include "vantor-server/server/cadences.h"
#include "vantor-server/server/vantor_server.h"
#include "vantor-server/support/server_test_support.h"
#include "zavt/time_seam.h"

namespace {

using vantor::test::PgCluster;

// The connect time-out only ends a test whose cluster never answers: on two
// loaded cores a new backend can wait far longer than ten seconds for the
// processor, and the monitor opens one per look.
std::string connTo(const PgCluster& c, const std::string& dbname, const std::string& extra = "") {
  return "host=" + c.host + " port=" + c.port + " user=" + c.user + " dbname=" + dbname +
         " connect_timeout=180 sslmode=verify-full sslrootcert=" + c.caFile + " " + extra;
}

// A client connection of another program, idle after one statement.
PGconn* idleClient(const std::string& conninfo) {
  PGconn* c = PQconnectdb(conninfo.c_str());
  PQclear(PQexec(c, "SELECT 1"));
  return c;
}

bool alive(const std::string& monitor, int pid) {
  return vantor::test::sqlValue(monitor, "SELECT count(*) FROM pg_stat_activity WHERE pid=" +
                                             std::to_string(pid)) == "1";
}

// Two idle connections of another client from one address: the later one
// is ended. A console, a connection to another database and the server's
// own kept connection, idle as long, are not.
TEST(IdleConnections, TheLaterOfTwoIdleClientsIsEndedAndTheServersOwnAreKept) {
  vantor::test::PrivateCluster pg(vantor::test::freshDir("idle-connections-pg"));
  ASSERT_TRUE(pg.started());
  auto cluster = vantor::test::readClusterEnv(pg.stateDir());
  ASSERT_TRUE(cluster);
  // The monitor asks from another database, as a console.
  const std::string monitor = connTo(*cluster, "postgres", "application_name=psql");
  ASSERT_TRUE(vantor::test::runSql(monitor, "CREATE DATABASE vantor").ok);
  const std::string vantor = connTo(*cluster, "vantor");

  PGconn* first = idleClient(vantor);
  PGconn* second = idleClient(vantor);
  PGconn* console = idleClient(connTo(*cluster, "vantor", "application_name=psql"));
  PGconn* elsewhere = idleClient(connTo(*cluster, "postgres"));
  for (PGconn* c : {first, second, console, elsewhere}) ASSERT_EQ(PQstatus(c), CONNECTION_OK);
  vantor::test::resetServerSettings("idle_connections", vantor);
  cVantorServer server(61);
  cBD& kept = server.KeptConnection(server.syncPass.syncConnection, "IdleConnections", false);
  ASSERT_EQ(kept.exec2("SELECT 1"), 1) << kept.GetError();
  const int pids[] = {PQbackendPID(first), PQbackendPID(second), PQbackendPID(console),
                      PQbackendPID(elsewhere), PQbackendPID(kept.Connect(0, 2))};

  // Until every one of them has been idle for longer than the threshold, as
  // the database measures it.
  const int64_t idleMs = vantor::timeseam::realMs(vantor::cadence::kIdleConnectionMs) + 500;
  std::string list;
  for (int pid : pids) list += (list.empty() ? "" : ",") + std::to_string(pid);
  ASSERT_TRUE(vantor::test::waitFor(
      [&] {
        return vantor::test::sqlValue(
                   monitor, "SELECT count(*) FROM pg_stat_activity WHERE pid IN (" + list +
                                ") AND state='idle' AND now() - state_change > interval '" +
                                std::to_string(idleMs) + " milliseconds'") == "5";
      },
      std::chrono::minutes(1)));

  server.Database_CloseIdleConnections();

  EXPECT_TRUE(vantor::test::waitFor([&] { return !alive(monitor, pids[1]); }))
      << "the later idle client";
  EXPECT_TRUE(alive(monitor, pids[0])) << "the oldest idle client of its address";
  EXPECT_TRUE(alive(monitor, pids[2])) << "the console";
  EXPECT_TRUE(alive(monitor, pids[3])) << "another database";
  EXPECT_TRUE(alive(monitor, pids[4])) << "the server's kept connection";
  EXPECT_EQ(kept.exec2("SELECT 1"), 1) << kept.GetError();
  for (PGconn* c : {first, second, console, elsewhere}) PQfinish(c);
  server.syncPass.syncConnection.reset();
}

}  // namespace
