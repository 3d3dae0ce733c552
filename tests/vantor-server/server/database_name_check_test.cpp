// The database-name check of the server start, against real PostgreSQL
// servers: the shared test cluster for the checks that rename nothing, a
// cluster of the test's own for the rename (the default database has a
// fixed name, "vantor").
#include <gtest/gtest.h>
#include <libpq-fe.h>

#include "support/free_port.h"
#include "support/pg_test.h"
#include "support/test_support.h"
#include "utils/cBD.h"
#include "vantor-server/server/vantor_server.h"
#include "vantor-server/support/server_test_support.h"
#include "zavt/settings.h"

namespace {

using vantor::test::LogCapture;
using vantor::test::PgCluster;

// A connection text naming `dbname` as libpq reads a quoted value.
std::string connTo(const PgCluster& c, const std::string& dbname) {
  std::string quoted = "'";
  for (char ch : dbname) {
    if (ch == '\'' || ch == '\\') quoted += '\\';
    quoted += ch;
  }
  quoted += "'";
  return "host=" + c.host + " port=" + c.port + " user=" + c.user + " dbname=" + quoted +
         " connect_timeout=10 sslmode=verify-full sslrootcert=" + c.caFile;
}

class DatabaseName : public ::testing::Test {
 protected:
  // As on an installation: the default database with one login row, and
  // its role may log in.
  static void installDefaultDatabase(const PgCluster& cluster) {
    const std::string admin = connTo(cluster, "postgres");
    auto made = vantor::test::runSql(admin, "CREATE DATABASE vantor TEMPLATE vantor_template");
    ASSERT_TRUE(made.ok) << made.error;
    ASSERT_TRUE(vantor::test::runSql(admin, "ALTER ROLE zavusr LOGIN").ok);
    auto seeded = vantor::test::runSql(connTo(cluster, "vantor"),
                                       "GRANT SELECT ON zavt_login TO zavusr; "
                                       "INSERT INTO zavt_login (login) VALUES ('marca')");
    ASSERT_TRUE(seeded.ok) << seeded.error;
  }
  void useServer(const PgCluster& cluster, const std::string& conninfo) {
    vantor::test::resetServerSettings(
        ::testing::UnitTest::GetInstance()->current_test_info()->name(), conninfo);
    // The test cluster stands in for the installation's database server.
    vantor::Settings::instance().set("db_admin_port", cluster.port);
  }
};

TEST_F(DatabaseName, AMissingConfiguredDatabaseTakesTheDefaultOne) {
  vantor::test::PrivateCluster pg(vantor::test::freshDir("dbname-rename-pg"));
  ASSERT_TRUE(pg.started());
  auto cluster = vantor::test::readClusterEnv(pg.stateDir());
  ASSERT_TRUE(cluster);
  const std::string admin = connTo(*cluster, "postgres");
  ASSERT_NO_FATAL_FAILURE(installDefaultDatabase(*cluster));
  const std::string vantorConn = connTo(*cluster, "vantor");
  // Another program still works on the default database.
  PGconn* other = PQconnectdb(vantorConn.c_str());
  ASSERT_EQ(PQstatus(other), CONNECTION_OK);

  // A name that only survives as a quoted identifier.
  const std::string configured = "Cliente \"Novo\"; DROP DATABASE postgres; --";
  useServer(*cluster, connTo(*cluster, configured));
  cVantorServer server(4);
  LogCapture log;

  server.CheckDatabaseName();

  const int checking = log.find("Verificando banco de dados");
  const int warning = log.find("ATENCAO RENOMEAR O BANCO");
  const int defaultOk = log.find("Banco de dados com nome padrão OK");
  const int renamed = log.find("Renomeado com sucesso!");
  EXPECT_GE(checking, 0);
  EXPECT_GT(warning, checking);
  EXPECT_GT(defaultOk, warning);
  EXPECT_GT(renamed, defaultOk) << ::testing::PrintToString(log.lines());

  auto names = vantor::test::runSql(
      admin, "SELECT datname FROM pg_database WHERE datname IN ('vantor', 'postgres') OR "
             "datname LIKE 'Cliente%' ORDER BY datname");
  ASSERT_TRUE(names.ok) << names.error;
  ASSERT_EQ(names.rows.size(), 2u);
  EXPECT_EQ(names.at(0, 0), configured);
  EXPECT_EQ(names.at(1, 0), "postgres");
  EXPECT_EQ(vantor::test::sqlValue(connTo(*cluster, configured), "SELECT login FROM zavt_login"),
            "marca");
  // Every session on the default database was ended first.
  PGresult* r = PQexec(other, "SELECT 1");
  EXPECT_NE(PQresultStatus(r), PGRES_TUPLES_OK);
  PQclear(r);
  PQfinish(other);

  // The flag is cleared only by a successful probe: the next start probes
  // again and finds the database.
  EXPECT_EQ(server.startupSteps.pendingDatabaseName.load(), 3);
  server.CheckDatabaseName();
  EXPECT_EQ(server.startupSteps.pendingDatabaseName.load(), 0);
}

// A UTF-8 settings file names the database with an accent, and the LATIN1
// cluster stores names in Latin-1: the renamed default database does not
// open under the configured name, so the rename is taken back and whatever
// uses "vantor" keeps its database.
TEST_F(DatabaseName, ARenameTheConfiguredNameCannotOpenIsTakenBack) {
  vantor::test::PrivateCluster pg(vantor::test::freshDir("dbname-accent-pg"));
  ASSERT_TRUE(pg.started());
  auto cluster = vantor::test::readClusterEnv(pg.stateDir());
  ASSERT_TRUE(cluster);
  ASSERT_NO_FATAL_FAILURE(installDefaultDatabase(*cluster));
  const std::string admin = connTo(*cluster, "postgres");
  const std::string vantorConn = connTo(*cluster, "vantor");
  // Another server works on the default database.
  cBD other(vantorConn.c_str(), "other_server");
  ASSERT_EQ(other.exec2("SELECT login FROM zavt_login"), 1) << other.GetError();

  const std::string configured = "vantor\xC3\xA7\xC3\xA3";  // "vantorçã" in UTF-8
  useServer(*cluster, connTo(*cluster, configured));
  cVantorServer server(9);
  LogCapture log;

  server.CheckDatabaseName();

  EXPECT_LT(log.find("ATENCAO RENOMEAR O BANCO"), log.find("Renomeacao desfeita"));
  EXPECT_EQ(log.count("Renomeacao desfeita"), 1u) << ::testing::PrintToString(log.lines());
  EXPECT_TRUE(log.contains("o banco voltou a se chamar \"vantor\"", spdlog::level::err));
  EXPECT_FALSE(log.contains("Renomeado com sucesso!"));
  // Names show once, as UTF-8: never the bytes of a UTF-8 name read as
  // Latin-1 ("vantorÃ§Ã£").
  EXPECT_TRUE(log.contains("\"" + configured + "\""));
  EXPECT_FALSE(log.contains("vantor\xC3\x83\xC2\xA7"));

  auto names = vantor::test::runSql(
      admin, "SELECT datname FROM pg_database WHERE datname LIKE 'vantor%' AND NOT datistemplate");
  ASSERT_TRUE(names.ok) << names.error;
  ASSERT_EQ(names.rows.size(), 1u);
  EXPECT_EQ(names.at(0, 0), "vantor");
  EXPECT_EQ(vantor::test::sqlValue(vantorConn, "SELECT login FROM zavt_login"), "marca");
  // The other server lost its session to the rename and reconnects.
  EXPECT_TRUE(vantor::test::waitFor([&] { return other.exec2("SELECT login FROM zavt_login") == 1; }))
      << other.GetError();
  EXPECT_EQ(server.startupSteps.pendingDatabaseName.load(), 3) << "the next start checks again";
}

TEST_F(DatabaseName, AnExistingDatabaseIsProbedOnce) {
  vantor::test::PgDatabase db("dbname_ok");
  ASSERT_TRUE(db.ok());
  auto cluster = vantor::test::readClusterEnv();
  ASSERT_TRUE(cluster);
  useServer(*cluster, db.conn());
  cVantorServer server(5);
  LogCapture log;

  server.CheckDatabaseName();
  server.CheckDatabaseName();

  EXPECT_EQ(server.startupSteps.pendingDatabaseName.load(), 0);
  EXPECT_EQ(log.count("Verificando banco de dados"), 1u);
  EXPECT_EQ(log.count("Database name ok"), 1u);
  EXPECT_FALSE(log.contains("ERRO"));
}

// The probe's error names something that "does not exist", but the
// configured database is there: the catalogue says so, and nothing is
// renamed.
TEST_F(DatabaseName, AnExistingDatabaseWithoutTheLoginTableIsLeftAlone) {
  vantor::test::PgDatabase db("dbname_no_login");
  ASSERT_TRUE(db.ok());
  ASSERT_TRUE(vantor::test::runSql(db.conn(), "DROP TABLE zavt_login").ok);
  auto cluster = vantor::test::readClusterEnv();
  ASSERT_TRUE(cluster);
  useServer(*cluster, db.conn());
  cVantorServer server(6);
  LogCapture log;

  server.CheckDatabaseName();

  EXPECT_TRUE(log.contains("does not exist"));
  EXPECT_FALSE(log.contains("ATENCAO RENOMEAR O BANCO"));
  EXPECT_EQ(server.startupSteps.pendingDatabaseName.load(), 3);
}

TEST_F(DatabaseName, WithoutTheAdministratorConnectionNothingIsRenamed) {
  auto cluster = vantor::test::readClusterEnv();
  ASSERT_TRUE(cluster);
  useServer(*cluster, connTo(*cluster, "t_never_created_" + std::to_string(getpid())));
  const std::string port = std::to_string(vantor::test::unusedTcpPort());
  vantor::Settings::instance().set("db_admin_port", port);
  cVantorServer server(7);
  LogCapture log;

  server.CheckDatabaseName();

  // The probe's reason on the start-up's database road (which the start-up
  // sequence tells no more); the administrator connection's failure once,
  // naming the settings that make it.
  EXPECT_EQ(log.count("clienteid: 7 inicialização: banco de dados: ", spdlog::level::err), 1u)
      << log.text();
  EXPECT_EQ(log.count("sem a conexao de administrador (db_admin_port " + port +
                          ", db_admin_role postgres): ",
                      spdlog::level::warn),
            1u)
      << log.text();
  EXPECT_EQ(log.countAtLeast("", spdlog::level::warn), 2u) << log.text();
  EXPECT_FALSE(log.contains("ATENCAO RENOMEAR O BANCO"));
  EXPECT_EQ(server.startupSteps.pendingDatabaseName.load(), 3);
}

TEST_F(DatabaseName, OutsideALocalInstallationThereIsNoProbe) {
  auto cluster = vantor::test::readClusterEnv();
  ASSERT_TRUE(cluster);
  useServer(*cluster, connTo(*cluster, "t_never_created"));
  vantor::Settings::instance().set("server_mode", "nuvem1");
  cVantorServer server(8);
  LogCapture log;
  server.CheckDatabaseName();
  EXPECT_TRUE(log.contains("nao e server local"));
  EXPECT_FALSE(log.contains("Verificando banco de dados"));
  EXPECT_EQ(server.startupSteps.pendingDatabaseName.load(), 3);
}

}  // namespace
