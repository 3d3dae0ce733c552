// The minimum client versions in the configuration table: waiting for a
// database that is down, replacing earlier rows, a store that fails.
#include <gtest/gtest.h>

#include <atomic>

#include "support/pg_test.h"
#include "support/test_support.h"
#include "support/test_thread.h"
#include "utils/cBD.h"
#include "vantor-server/server/vantor_server.h"
#include "vantor-server/support/server_test_support.h"

namespace {

using vantor::test::LogCapture;
using vantor::test::runSql;
using vantor::test::sqlValue;
using vantor::test::StatusJournal;

// "key=value" of the section, one per row, in key order.
std::string versionRows(const std::string& conn) {
  // Keys and values are trimmed because stored text may carry padding, as the 'MODELO ' row below
  // does. The fixed key order lets a test compare the whole section as one string.
  auto rows = runSql(conn,
                     "SELECT trim(key) || '=' || trim(value) FROM tblconfig "
                     "WHERE trim(section)='sistema' ORDER BY trim(key)");
  std::string out;
  for (size_t i = 0; i < rows.rows.size(); ++i) out += rows.at(i, 0) + ";";
  return out;
}

// Has to be called from inside a running test: current_test_info() is null elsewhere, and its name
// is what the settings are reset under.
void settings(const std::string& conn) {
  vantor::test::resetServerSettings(
      ::testing::UnitTest::GetInstance()->current_test_info()->name(), conn);
}

bool makeConfigTable(const std::string& conn) {
  cBD db(conn.c_str(), "test");
  return db.CheckTableConfig() == 0;
}

TEST(MinimumVersions, WaitsForTheDatabaseThenStoresEachKeyOnce) {
  // The test halts and resumes the database server, so it works on a cluster of its own.
  vantor::test::PrivateCluster pg(vantor::test::freshDir("minimum-versions-pg"));
  ASSERT_TRUE(pg.started());
  vantor::test::PgDatabase db("versoes", pg.stateDir());
  ASSERT_TRUE(db.ok());
  ASSERT_TRUE(makeConfigTable(db.conn()));
  // Rows of an earlier build are replaced, not added to.
  ASSERT_TRUE(runSql(db.conn(), "INSERT INTO tblconfig (key, section, value) VALUES "
                                "('versao_min', 'sistema', '5'), ('MODELO ', 'Sistema', '9')")
                  .ok);
  settings(db.conn());
  cVantorServer server(3);
  StatusJournal journal(server);
  // The halt comes before the thread starts, so the first attempt already finds no server.
  ASSERT_TRUE(pg.halt());

  // -1 means that the call has not returned yet. The value is atomic because the worker thread
  // writes it while the test polls it.
  std::atomic<int> result{-1};
  // Ended early, the test resumes the database: the next attempt ends the step.
  vantor::test::TestThread run([&] { result = server.SetarVersaoMinima(); },
                               [&] { pg.resume(); });
  // Counts the records with code 40 in the task channel. Waiting for three of them shows that the
  // step keeps trying after a failed connection.
  auto failures = [&] {
    size_t n = 0;
    for (const auto& w : journal.writes())
      if (w.channel == "task" && w.ret() == 40) ++n;
    return n;
  };
  EXPECT_TRUE(vantor::test::waitFor([&] { return failures() >= 3; }));
  // Three failures were recorded and the call is still running: a lost connection does not make it
  // return.
  EXPECT_EQ(result.load(), -1);
  const auto task = server.task.Copy();
  EXPECT_EQ(task.at("func"), "SetarVersaoMinima");
  const std::string desc = task.at("desc");
  // rfind from position 0 matches a prefix alone, since the rest of the message depends on the
  // connection.
  EXPECT_EQ(desc.rfind("Não foi possível conectar ao banco de dados: connection to server at", 0),
            0u)
      << desc;

  ASSERT_TRUE(pg.resume());
  EXPECT_TRUE(vantor::test::waitFor([&] { return result.load() != -1; }, std::chrono::seconds(180)));
  // The thread is joined before the rows are read, so the worker has finished by then.
  run.join();
  EXPECT_EQ(result.load(), 0);
  EXPECT_EQ(versionRows(db.conn()), "modelo=0;recurso_min=0;revisao_min=0;versao_min=6;");
}

TEST(MinimumVersions, AFailedStoreKeepsTheEarlierKeysAndStops) {
  vantor::test::PgDatabase db("versoes_falha");
  ASSERT_TRUE(db.ok());
  ASSERT_TRUE(makeConfigTable(db.conn()));
  // The trigger refuses one key, recurso_min, and lets the others in. The expected rows then show
  // the storing order: versao_min and revisao_min come before the refused key, and modelo, which
  // is absent, would come after it.
  ASSERT_TRUE(runSql(db.conn(),
                     "CREATE FUNCTION recusa() RETURNS trigger AS $$ BEGIN "
                     "RAISE EXCEPTION 'recurso recusado'; END $$ LANGUAGE plpgsql;"
                     "CREATE TRIGGER recusa BEFORE INSERT ON tblconfig FOR EACH ROW "
                     "WHEN (trim(NEW.key) = 'recurso_min') EXECUTE FUNCTION recusa();")
                  .ok);
  settings(db.conn());
  cVantorServer server(3);
  LogCapture log;

  // Unlike a lost connection, a refused insert is not retried: the call returns 1 with the trigger
  // still in place.
  EXPECT_EQ(server.SetarVersaoMinima(), 1);

  EXPECT_EQ(versionRows(db.conn()), "revisao_min=0;versao_min=6;");
  const auto task = server.task.Copy();
  EXPECT_EQ(task.at("ret"), 40);
  EXPECT_EQ(task.at("func"), "SetarVersaoMinima");
  EXPECT_NE(task.at("desc").get<std::string>().find("recurso recusado"), std::string::npos);
  EXPECT_TRUE(log.contains("ERRO: ", spdlog::level::err));
}

// The first start over a new database: the configuration table is made.
TEST(MinimumVersions, ANewDatabaseGetsItsConfigurationTable) {
  vantor::test::PgDatabase db("versoes_nova");
  ASSERT_TRUE(db.ok());
  // to_regclass gives NULL for a name that does not exist instead of raising an error, so the
  // missing table reads as "t".
  ASSERT_EQ(sqlValue(db.conn(), "SELECT to_regclass('tblconfig') IS NULL"), "t");
  settings(db.conn());
  cVantorServer server(3);

  EXPECT_EQ(server.SetarVersaoMinima(), 0);
  EXPECT_EQ(versionRows(db.conn()), "modelo=0;recurso_min=0;revisao_min=0;versao_min=6;");
}

}  // namespace
