// cBD against the test cluster: the lazy connection, the executors, the
// result codes and the one-statement queries.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "support/manual_clock.h"
#include "support/pg_test.h"
#include "support/test_support.h"
#include "utils/cBD.h"
#include "utils/pg_result.h"
#include "zavt/time_seam.h"

using vantor::test::PgDatabase;
using vantor::test::runSql;
using vantor::test::sqlValue;

namespace {

class CbdConnection : public ::testing::Test {
 protected:
  PgDatabase db_{"cbd_conn"};

  // Sessions of this database opened with the given application name.
  int sessions(const std::string& app) {
    return std::stoi(sqlValue(db_.conn(),
                              "SELECT count(*) FROM pg_stat_activity WHERE application_name='" +
                                  app + "'"));
  }
};

TEST_F(CbdConnection, OpensLazilyAndKeepsAHealthyConnection) {
  ASSERT_TRUE(db_.ok());
  std::string text = db_.conn() + " application_name=lazy_probe";
  {
    cBD bd(text.c_str(), "OpensLazily");
    EXPECT_EQ(sessions("lazy_probe"), 0) << "constructing must not connect";
    EXPECT_EQ(bd.exec2("SELECT 1"), 1);
    EXPECT_EQ(sessions("lazy_probe"), 1);
    pg_conn* first = bd.Connect(0, 2);
    int pid = PQbackendPID(first);
    EXPECT_EQ(bd.exec2("SELECT 2"), 1);
    EXPECT_EQ(bd.Connect(0, 2), first);
    EXPECT_EQ(PQbackendPID(bd.Connect(0, 2)), pid);
    // A fresh connection replaces the held one.
    pg_conn* fresh = bd.Connect(1, 2);
    ASSERT_NE(fresh, nullptr);
    EXPECT_NE(PQbackendPID(fresh), pid);
  }
  // The destructor closed it.
  EXPECT_TRUE(vantor::test::waitFor([&] { return sessions("lazy_probe") == 0; }));
}

TEST_F(CbdConnection, SessionsNameTheServerUnlessTheTextNamesAnother) {
  ASSERT_TRUE(db_.ok());
  cBD plain(db_.c_str(), "SessionsName");
  EXPECT_EQ(plain.GetString(vantor::db::PgResult(plain.exec("SHOW application_name")).get(), 0, 0),
            cBD::kApplicationName);
  const std::string named = db_.conn() + " application_name=psql";
  cBD other(named.c_str(), "SessionsName");
  EXPECT_EQ(other.GetString(vantor::db::PgResult(other.exec("SHOW application_name")).get(), 0, 0),
            "psql");
}

TEST_F(CbdConnection, EverySessionIsPinnedWhateverTheDatabaseDefaults) {
  ASSERT_TRUE(db_.ok());
  std::string name = sqlValue(db_.conn(), "SELECT current_database()");
  ASSERT_TRUE(runSql(db_.conn(), "ALTER DATABASE \"" + name +
                                     "\" SET standard_conforming_strings = off;"
                                     "ALTER DATABASE \"" + name + "\" SET DateStyle = 'SQL, DMY';"
                                     "ALTER DATABASE \"" + name + "\" SET client_encoding = 'LATIN1'")
                  .ok);
  cBD bd(db_.c_str(), "Pinned");
  pg_result* r = nullptr;
  ASSERT_EQ(bd.exec2("SELECT current_setting('client_encoding'), "
                     "current_setting('standard_conforming_strings'), "
                     "current_setting('DateStyle'), now()::date::text",
                     &r),
            1)
      << bd.GetError();
  EXPECT_EQ(bd.GetString(r, 0, 0), "UTF8");
  EXPECT_EQ(bd.GetString(r, 0, 1), "on");
  EXPECT_EQ(bd.GetString(r, 0, 2).substr(0, 3), "ISO");
  EXPECT_EQ(bd.GetString(r, 0, 3).size(), 10u);  // YYYY-MM-DD
  EXPECT_EQ(bd.GetString(r, 0, 3)[4], '-');
  cBD::resClear(&r);
}

TEST(CbdNoServer, EmptyConnectionTextIsReportedAndNothingIsSent) {
  for (int form = 0; form < 2; ++form) {
    cBD bd_default;
    cBD bd_empty("", "EmptyText");
    cBD& bd = form == 0 ? bd_default : bd_empty;
    EXPECT_EQ(bd.Connect(0, 2), nullptr);
    EXPECT_STREQ(bd.GetError(), "DEFINA A STRING DE CONEXÃO");
    EXPECT_EQ(bd.exec("SELECT 1"), nullptr);
    EXPECT_EQ(bd.exec2("SELECT 1"), -1);
    EXPECT_EQ(bd.exec4("SELECT 1"), -1);
    EXPECT_EQ(bd.BD_ExecCountQuery("SELECT 1"), -1);
    EXPECT_EQ(bd.VersionNumber(), -1);
    RTCTime t{};
    EXPECT_EQ(bd.Now(&t), 21);
    EXPECT_STREQ(bd.GetError(), "DEFINA A STRING DE CONEXÃO");
  }
}

TEST(CbdNoServer, RefusedConnectionGivesNullAndTheLibraryMessage) {
  // Port 1 on loopback: nothing listens there, the kernel refuses at once.
  cBD bd("host=127.0.0.1 port=1 dbname=x user=x connect_timeout=5", "Refused");
  EXPECT_EQ(bd.Connect(0, 2), nullptr);
  std::string error = bd.GetError();
  EXPECT_NE(error.find("127.0.0.1"), std::string::npos) << error;
  EXPECT_EQ(bd.exec2("SELECT 1"), -1);
  EXPECT_NE(std::string(bd.GetError()).find("127.0.0.1"), std::string::npos);
}

// The shared cluster serves every test process at once, so stopping a server
// happens on a cluster of this test's own.
TEST(CbdLostServer, StoppedServerGivesNullAndTheNextConnectAfterARestartReconnects) {
  vantor::test::PrivateCluster cluster(vantor::test::freshDir("cbd-lost-server"));
  ASSERT_TRUE(cluster.started());
  auto env = vantor::test::readClusterEnv(cluster.stateDir());
  ASSERT_TRUE(env.has_value());
  std::string text = vantor::test::connectionText(*env, "vantor_template");

  cBD bd(text.c_str(), "LostServer");
  ASSERT_EQ(bd.exec2("SELECT 1"), 1) << bd.GetError();

  ASSERT_TRUE(cluster.halt());
  // The held connection still looks healthy until a statement meets the
  // closed socket: that one attempt fails, nothing is retried inside exec.
  EXPECT_EQ(bd.exec2("SELECT 1"), -1);
  EXPECT_NE(std::string(bd.GetError()), "");
  EXPECT_EQ(bd.Connect(0, 2), nullptr);
  std::string error = bd.GetError();
  EXPECT_NE(error.find("127.0.0.1"), std::string::npos) << error;

  ASSERT_TRUE(cluster.resume());
  ASSERT_NE(bd.Connect(0, 2), nullptr) << bd.GetError();
  EXPECT_STREQ(bd.GetError(), "");
  EXPECT_EQ(bd.exec2("SELECT 1"), 1);
}

TEST_F(CbdConnection, ExecutorsCountRowsAndHandOverOrFreeResults) {
  ASSERT_TRUE(db_.ok());
  cBD bd(db_.c_str(), "Counts");
  ASSERT_EQ(bd.exec2("CREATE TABLE t (n int); INSERT INTO t VALUES (1),(2),(3)"), 0);
  EXPECT_EQ(bd.exec2("UPDATE t SET n = n + 1"), 0) << "commands have no rows";
  pg_result* r = nullptr;
  EXPECT_EQ(bd.exec2("SELECT n FROM t ORDER BY n", &r), 3);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(bd.GetInt(r, 2, 0), 4);
  cBD::resClear(&r);
  EXPECT_EQ(r, nullptr);
  cBD::resClear(&r);  // nothing to free: no effect

  r = reinterpret_cast<pg_result*>(&bd);  // a stale value the failure must clear
  EXPECT_EQ(bd.exec2("SELECT nope FROM t", &r), -1);
  EXPECT_EQ(r, nullptr);
  EXPECT_NE(std::string(bd.GetError()).find("nope"), std::string::npos);
  EXPECT_EQ(bd.exec4("SELECT n FROM t"), 3);

  pg_result* raw = bd.exec("SELECT n FROM t");
  EXPECT_EQ(PQresultStatus(raw), PGRES_TUPLES_OK);
  cBD::resClear(&raw);
  u_string empty;
  EXPECT_EQ(bd.exec(empty), nullptr);

  bd.DBClose();
  bd.DBClose();  // a second close does nothing
  EXPECT_EQ(bd.exec2("SELECT n FROM t"), 3) << "the next statement opens a new connection";
}

TEST_F(CbdConnection, TwoCommandsInOneTextRunInOneTransaction) {
  ASSERT_TRUE(db_.ok());
  cBD bd(db_.c_str(), "OneTransaction");
  ASSERT_EQ(bd.exec2("CREATE TABLE t (n int)"), 0);
  EXPECT_EQ(bd.exec2("INSERT INTO t VALUES (1); INSERT INTO t VALUES (2)"), 0);
  EXPECT_EQ(bd.exec2("INSERT INTO t VALUES (3); SELECT 1/0"), -1);
  EXPECT_EQ(sqlValue(db_.conn(), "SELECT string_agg(n::text, ',' ORDER BY n) FROM t"), "1,2");
}

TEST_F(CbdConnection, QueuedStatementsTravelBehindTheNextExec2) {
  ASSERT_TRUE(db_.ok());
  cBD bd(db_.c_str(), "Queue");
  ASSERT_EQ(bd.exec2("CREATE TABLE t (n int)"), 0);
  bd.QueueStatement("INSERT INTO t VALUES (2);");
  bd.QueueStatement("INSERT INTO t VALUES (3);");
  EXPECT_EQ(bd.exec2("INSERT INTO t VALUES (1);"), 0);
  EXPECT_EQ(bd.QueuedStatementCount(), 0u);
  EXPECT_EQ(bd.exec2("INSERT INTO t VALUES (4);"), 0);
  EXPECT_EQ(sqlValue(db_.conn(), "SELECT string_agg(n::text, ',' ORDER BY n) FROM t"), "1,2,3,4");
  // exec4 sends the text alone and leaves the queue for the next exec2.
  bd.QueueStatement("INSERT INTO t VALUES (6);");
  EXPECT_EQ(bd.exec4("INSERT INTO t VALUES (5);"), 0);
  EXPECT_EQ(bd.QueuedStatementCount(), 1u);
}

// A prepared statement is prepared once per connection, whoever uses the
// connection (a borrower uses its lender's), and again when the session
// forgot it or the connection is another; its values are never SQL.
TEST_F(CbdConnection, PreparedStatementsArePreparedOncePerConnection) {
  ASSERT_TRUE(db_.ok());
  cBD bd(db_.c_str(), "Prepared");
  ASSERT_EQ(bd.exec2("CREATE TABLE t (n int, name text); INSERT INTO t VALUES (1, 'Ana')"), 0);
  constexpr const char* kByName = "SELECT n FROM t WHERE name=$1";
  const std::string quoted = "O'Neil'); DROP TABLE t; --";
  const auto prepared = [&](cBD& on) {
    return on.GetString(vantor::db::PgResult(on.exec("SELECT count(*) FROM pg_prepared_statements"))
                            .get(),
                        0, 0);
  };
  EXPECT_EQ(bd.execPrepared("t_by_name", kByName, {quoted}), 0) << bd.GetError();
  ASSERT_EQ(bd.exec2("INSERT INTO t VALUES (2, 'O''Neil''); DROP TABLE t; --')"), 0);
  pg_result* r = nullptr;
  EXPECT_EQ(bd.execPrepared("t_by_name", kByName, {quoted}, &r), 1);
  EXPECT_EQ(bd.GetInt(r, 0, 0), 2);
  cBD::resClear(&r);
  EXPECT_EQ(prepared(bd), "1");

  // A borrower on the same connection: no second preparation (it would fail
  // as a duplicate).
  cBD borrower(db_.c_str(), "Borrower");
  borrower.BorrowConnection(bd);
  EXPECT_EQ(borrower.execPrepared("t_by_name", kByName, {"Ana"}), 1) << borrower.GetError();
  EXPECT_EQ(prepared(bd), "1");

  // The session forgets it; then a new connection.
  ASSERT_EQ(bd.exec2("DISCARD ALL"), 0);
  EXPECT_EQ(bd.execPrepared("t_by_name", kByName, {"Ana"}), 1) << bd.GetError();
  ASSERT_NE(bd.Connect(1, 2), nullptr);
  EXPECT_EQ(bd.execPrepared("t_by_name", kByName, {"Ana"}), 1) << bd.GetError();
  EXPECT_EQ(prepared(bd), "1");

  // A value the parameter's type cannot take fails that statement alone.
  EXPECT_EQ(bd.execPrepared("t_by_number", "SELECT name FROM t WHERE n=$1", {"dois"}, &r), -1);
  EXPECT_EQ(r, nullptr);
  EXPECT_EQ(bd.LastSqlState(), "22P02");
  EXPECT_NE(std::string(bd.GetError()).find("dois"), std::string::npos);
  EXPECT_EQ(bd.execPrepared("t_by_number", "SELECT name FROM t WHERE n=$1", {"1"}), 1)
      << bd.GetError();
}

TEST_F(CbdConnection, APipelineRunsItsWritesInOneTransactionPreparedOncePerShape) {
  ASSERT_TRUE(db_.ok());
  cBD bd(db_.c_str(), "Pipeline");
  ASSERT_EQ(bd.exec2("CREATE TABLE t (id serial PRIMARY KEY, n int, name text);"
                     "CREATE TABLE log (tid int, at timestamp)"),
            0);
  const auto count = [&](const char* sql) {
    return bd.GetString(vantor::db::PgResult(bd.exec(sql)).get(), 0, 0);
  };
  const auto rowWrites = [](int n, const std::string& name, const std::string& at) {
    return std::vector<cBD::PipelineCall>{
        cBD::WriteCall("INSERT INTO t (n,name) VALUES (" + std::to_string(n) + ",'" + name +
                       "') RETURNING id"),
        cBD::WriteCall("INSERT INTO log (tid,at) SELECT max(id),'" + at + "' FROM t;"),
        cBD::WriteCall("UPDATE t SET n=n+1 WHERE id=1")};
  };
  // Two rows of the same shapes: every statement prepared once, each result
  // handed back; the name's doubled quote stored as one.
  std::vector<vantor::db::PgResult> results;
  EXPECT_EQ(bd.execPipeline(rowWrites(10, "O''Neil", "2030-01-01 10:00:00"), &results), -1)
      << bd.GetError();
  ASSERT_EQ(results.size(), 3u);
  EXPECT_EQ(bd.GetInt(results[0].get(), 0, 0), 1);
  EXPECT_EQ(bd.execPipeline(rowWrites(-20, "Ana", "2030-01-01 11:00:00"), nullptr), -1)
      << bd.GetError();
  EXPECT_EQ(count("SELECT string_agg(n || ' ' || name, ',' ORDER BY id) FROM t"),
            "12 O'Neil,-20 Ana");
  EXPECT_EQ(count("SELECT count(*) FROM log WHERE at > '2030-01-01'"), "2");
  EXPECT_EQ(count("SELECT count(*) FROM pg_prepared_statements WHERE name LIKE 'vantor_write_%'"),
            "3");

  // The third fails for its value: nothing of the pipeline stays, the
  // failure names it, and the connection goes on.
  auto failing = rowWrites(30, "Bia", "2030-01-01 12:00:00");
  failing[2] = cBD::WriteCall("UPDATE t SET n='trinta' WHERE id=1");
  EXPECT_EQ(bd.execPipeline(failing, &results), 2);
  EXPECT_TRUE(results.empty());
  EXPECT_EQ(bd.LastSqlState(), "22P02");
  EXPECT_NE(std::string(bd.GetError()).find("trinta"), std::string::npos);
  EXPECT_EQ(count("SELECT count(*) FROM t"), "2");
  EXPECT_EQ(count("SELECT count(*) FROM log"), "2");

  // The session forgets its prepared statements: prepared again. A text
  // that cannot be taken apart goes as it is, on a borrower of the
  // connection.
  ASSERT_EQ(bd.exec2("DISCARD ALL"), 0);
  cBD borrower(db_.c_str(), "PipelineBorrower");
  borrower.BorrowConnection(bd);
  auto again = rowWrites(40, "Caio", "2030-01-01 13:00:00");
  again.push_back(cBD::WriteCall("UPDATE t SET name=E'C\\\\ai' WHERE n=40"));
  EXPECT_EQ(borrower.execPipeline(again, nullptr), -1) << borrower.GetError();
  EXPECT_EQ(count("SELECT name FROM t WHERE n=40"), "C\\ai");
  EXPECT_EQ(count("SELECT count(*) FROM pg_prepared_statements"), "3");
}

// Writes sent without waiting run while the caller goes on; their outcome
// is read behind the next pipeline, which runs after them (it sees their
// rows) in a transaction of its own, on the sender or on another object on
// the connection. A failure of one is not the other's. Writes whose session
// lost its prepared statements are sent again, and the calls behind them
// run again after them.
TEST_F(CbdConnection, APipelineSentEarlierIsReadBehindTheNextOne) {
  ASSERT_TRUE(db_.ok());
  cBD bd(db_.c_str(), "SentPipeline");
  ASSERT_EQ(bd.exec2("CREATE TABLE t (n int)"), 0);
  const auto value = [&](const char* sql) {
    return bd.GetString(vantor::db::PgResult(bd.exec(sql)).get(), 0, 0);
  };
  const auto insert = [](const std::string& n) {
    return std::vector<cBD::PipelineCall>{cBD::WriteCall("INSERT INTO t (n) VALUES (" + n + ")")};
  };
  const std::vector<cBD::PipelineCall> countRows{{"", "SELECT count(*) FROM t", {}}};
  cBD borrower(db_.c_str(), "SentPipelineBorrower");
  borrower.BorrowConnection(bd);

  struct Case {
    const char* value;       // the earlier INSERT's
    const char* lookup;      // the pipeline behind it
    bool discardFirst;       // the session forgets its prepared statements first
    int earlierFailed;
    const char* earlierState;
    int laterFailed;
    const char* rowsSeen;    // what the later pipeline counted
  };
  const Case cases[] = {
      {"1", "SELECT count(*) FROM t", false, -1, "", -1, "1"},
      {"'um'", "SELECT count(*) FROM t", false, 0, "22P02", -1, "0"},
      {"2", "SELECT 1/0", false, -1, "", 0, ""},
      {"3", "SELECT count(*) FROM t", true, -1, "", -1, "1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.value) + " / " + c.lookup);
    ASSERT_EQ(bd.exec2("TRUNCATE t"), 0);
    if (c.discardFirst) {
      ASSERT_EQ(bd.exec2("DISCARD ALL"), 0);
    }
    cBD::SentPipeline sent;
    ASSERT_EQ(bd.sendPipeline(insert(c.value), &sent), -1) << bd.GetError();
    ASSERT_TRUE(sent.pending());
    std::vector<vantor::db::PgResult> results;
    const int failed =
        borrower.execPipeline({{"", c.lookup, {}}}, &results, &sent);
    EXPECT_FALSE(sent.pending());
    EXPECT_EQ(sent.failed, c.earlierFailed) << sent.error;
    EXPECT_EQ(sent.sqlState, c.earlierState);
    EXPECT_EQ(failed, c.laterFailed) << borrower.GetError();
    if (failed < 0) {
      ASSERT_EQ(results.size(), 1u);
      EXPECT_EQ(bd.GetString(results[0].get(), 0, 0), c.rowsSeen);
    } else {
      EXPECT_EQ(borrower.LastSqlState(), "22012");
    }
  }
  EXPECT_EQ(value("SELECT count(*) FROM pg_prepared_statements"), "1");

  // Read on its own; the connection is out of pipeline mode afterwards.
  cBD::SentPipeline sent;
  ASSERT_EQ(bd.sendPipeline(insert("4"), &sent), -1);
  EXPECT_EQ(borrower.finishPipeline(&sent), -1);
  EXPECT_EQ(value("SELECT string_agg(n::text, ',' ORDER BY n) FROM t"), "3,4");
}

TEST_F(CbdConnection, Exec3RetriesThroughTheTimeSeam) {
  ASSERT_TRUE(db_.ok());
  cBD bd(db_.c_str(), "Retries");
  ASSERT_EQ(bd.exec2("CREATE SEQUENCE tries; CREATE TABLE t (n int)"), 0);
  // A sequence counts the sends: nextval is not undone by the failure.
  const char* failing = "SELECT nextval('tries') / 0";

  {
    // The pauses move the manual clock by their length; the database's
    // answers take no time on it.
    vantor::test::ManualClock clock;
    const int64_t start = clock.nowMs();
    EXPECT_EQ(bd.exec3(failing, nullptr, 3), -1);
    EXPECT_EQ(clock.nowMs() - start, 8000) << "two pauses of 4 s between 3 tries";
  }
  EXPECT_EQ(sqlValue(db_.conn(), "SELECT last_value FROM tries"), "3");

  for (int tries : {0, 1}) {
    EXPECT_EQ(bd.exec3(failing, nullptr, tries), -1);
  }
  EXPECT_EQ(sqlValue(db_.conn(), "SELECT last_value FROM tries"), "5");

  // Fails on the first send, succeeds on the second; the queued statement
  // travels with every try and so lands exactly once.
  ASSERT_EQ(bd.exec2("ALTER SEQUENCE tries RESTART WITH 1"), 0);
  bd.QueueStatement("INSERT INTO t VALUES (7);");
  pg_result* r = nullptr;
  // The count is the last statement's: the queued INSERT has no rows.
  EXPECT_EQ(bd.exec3("SELECT 1 / (nextval('tries') - 1);", &r, 3), 0);
  cBD::resClear(&r);
  EXPECT_EQ(sqlValue(db_.conn(), "SELECT last_value FROM tries"), "2");
  EXPECT_EQ(sqlValue(db_.conn(), "SELECT count(*) FROM t WHERE n = 7"), "1");
}

// The session speaks UTF-8 on every database; the server converts for a
// LATIN1 one and refuses, with its own error, what that cannot hold.
TEST(CbdText, EveryDatabaseStoresWhatItsEncodingHoldsAndRefusesTheRest) {
  struct Case {
    const char* what;
    vantor::test::PgContent content;
    bool holdsEuro;
  };
  const Case cases[] = {
      {"LATIN1 database", vantor::test::PgContent::kTemplate, false},
      {"UTF8 database", vantor::test::PgContent::kTemplateUtf8, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PgDatabase db("cbd_text", c.content);
    ASSERT_TRUE(db.ok());
    cBD bd(db.c_str(), "Text");
    ASSERT_EQ(bd.exec2("CREATE TABLE t (id serial, s text)"), 0) << bd.GetError();
    // Every executor sends the same UTF-8 text the same way, and it reads
    // back the same.
    EXPECT_EQ(bd.exec2("INSERT INTO t (s) VALUES ('ação')"), 0);
    EXPECT_EQ(bd.exec4("INSERT INTO t (s) VALUES ('ação')"), 0);
    pg_result* raw = bd.exec("INSERT INTO t (s) VALUES ('ação')");
    EXPECT_EQ(PQresultStatus(raw), PGRES_COMMAND_OK);
    cBD::resClear(&raw);
    pg_result* r = nullptr;
    ASSERT_EQ(bd.exec2("SELECT s, length(s) FROM t ORDER BY id", &r), 3) << bd.GetError();
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(bd.GetString(r, i, 0), "ação");
      EXPECT_EQ(bd.GetString(r, i, 1), "4");
    }
    cBD::resClear(&r);
    // The stored bytes are the database's own: one byte per character on
    // LATIN1, as the installations have always stored them.
    EXPECT_EQ(sqlValue(db.conn(), "SELECT octet_length(s) FROM t LIMIT 1"),
              c.holdsEuro ? "6" : "4");

    // A character the database cannot hold: the server's error, recognised
    // by its code, for this statement only.
    const int euro = bd.exec2("INSERT INTO t (s) VALUES ('5 €')");
    if (c.holdsEuro) {
      EXPECT_EQ(euro, 0) << bd.GetError();
      EXPECT_EQ(sqlValue(db.conn(), "SELECT s FROM t WHERE s LIKE '5%'"), "5 €");
    } else {
      EXPECT_EQ(euro, -1);
      EXPECT_EQ(bd.LastSqlState(), "22P05") << bd.GetError();
      EXPECT_NE(std::string(bd.GetError()).find("LATIN1"), std::string::npos) << bd.GetError();
    }
    // Bytes that are no character are refused by every database.
    EXPECT_EQ(bd.exec2("INSERT INTO t (s) VALUES ('\xff')"), -1) << "malformed UTF-8";
    EXPECT_EQ(bd.LastSqlState(), "22021") << bd.GetError();
    EXPECT_EQ(sqlValue(db.conn(), "SELECT count(*) FROM t"), c.holdsEuro ? "4" : "3");
    EXPECT_EQ(bd.exec2("SELECT 1"), 1) << "the session goes on";

    // The one substitution of the layer: U+FFFD travels as '?' everywhere.
    EXPECT_EQ(bd.exec2("INSERT INTO t (s) VALUES ('a\xEF\xBF\xBD" "b')"), 0);
    EXPECT_EQ(sqlValue(db.conn(), "SELECT s FROM t ORDER BY id DESC LIMIT 1"), "a?b");

    // The server's messages come back as UTF-8.
    EXPECT_EQ(bd.exec2("SELECT * FROM \"tabela_ação\""), -1);
    EXPECT_NE(std::string(bd.GetError()).find("tabela_ação"), std::string::npos)
        << bd.GetError();
  }
}

TEST_F(CbdConnection, OneStatementQueries) {
  ASSERT_TRUE(db_.ok());
  cBD bd(db_.c_str(), "OneStatement");
  ASSERT_EQ(bd.exec2("CREATE TABLE t (n int, s text); INSERT INTO t VALUES (1,'x'),(2,'y');"
                     "CREATE SEQUENCE seq_ação;"
                     "CREATE FUNCTION f() RETURNS trigger LANGUAGE plpgsql AS "
                     "$$BEGIN RETURN NEW; END$$;"
                     "CREATE TRIGGER trg_t BEFORE INSERT ON t FOR EACH ROW EXECUTE FUNCTION f();"),
            0)
      << bd.GetError();

  EXPECT_EQ(bd.BD_ExecCountQuery("SELECT count(*) FROM t"), 2);
  EXPECT_EQ(bd.BD_ExecCountQuery("SELECT s FROM t WHERE n = 1"), 0) << "not a number";
  EXPECT_EQ(bd.BD_ExecCountQuery("SELECT n FROM t WHERE n = 99"), -1) << "no row";
  EXPECT_EQ(bd.BD_ExecCountQuery("SELECT nope FROM t"), -1);
  EXPECT_EQ(bd.BD_ExecCountQuery(nullptr), -1);

  EXPECT_EQ(bd.TriggerExists("trg_t"), 1);
  EXPECT_EQ(bd.TriggerExists("trg_none"), 0);
  EXPECT_EQ(bd.TriggerExists("x' OR '1'='1"), 0);

  EXPECT_GE(bd.VersionNumber(), 100000);

  RTCTime t{};
  EXPECT_EQ(bd.Now(&t), 0);
  EXPECT_GE(t.year, 2024);
  EXPECT_GE(t.month, 1);

  ASSERT_NE(bd.Connect(0, 2), nullptr);
  EXPECT_EQ(bd.BD_NextSequency("seq_ação"), 1u);
  EXPECT_EQ(bd.BD_NextSequency("seq_ação"), 2u);
  EXPECT_EQ(bd.BD_NextSequency("no_such_seq"), 0u);
  EXPECT_EQ(bd.BD_NextSequency(nullptr), 0u);
}

TEST_F(CbdConnection, NextSequencyLeavesTheObjectWithoutAConnection) {
  ASSERT_TRUE(db_.ok());
  std::string text = db_.conn() + " application_name=seq_probe";
  cBD bd(text.c_str(), "NextSequency");
  ASSERT_EQ(bd.exec2("CREATE SEQUENCE s"), 0);
  ASSERT_EQ(sessions("seq_probe"), 1);
  EXPECT_EQ(bd.BD_NextSequency("s"), 1u);
  EXPECT_TRUE(vantor::test::waitFor([&] { return sessions("seq_probe") == 0; }));
}

TEST(CbdTexts, ResultStatusDescriptions) {
  struct Case {
    int status;
    const char* text;
  } cases[] = {
      {0, "PGRES_EMPTY_QUERY: empty query string was executed"},
      {2, "PGRES_TUPLES_OK: a query command that returns tuples was  executed properly by the "
          "backend, PGresult contains the result tuples"},
      {7, "PGRES_FATAL_ERROR: query failed"},
      {9, "PGRES_SINGLE_TUPLE: single tuple from larger resultset"},
      {10, "RESULTADO DESCONHECIDO"},
      {-1, "RESULTADO DESCONHECIDO"},
  };
  for (const auto& c : cases) EXPECT_STREQ(cBD::GetRetDescription(c.status), c.text) << c.status;
}

// A test cluster's server runs in the session of whoever started it. The
// kernel weighs the processes of each session as one group: a cluster in a
// session of its own (as pg_ctl start makes it), idle most of the time, was
// left without the processor for minutes on two cores kept busy beside the
// run, and the tests' connections timed out.
TEST(TestCluster, TheServerRunsInTheSessionThatStartedIt) {
  vantor::test::PrivateCluster own(vantor::test::freshDir("session-pg"));
  ASSERT_TRUE(own.started());
  const auto cluster = vantor::test::readClusterEnv(own.stateDir());
  ASSERT_TRUE(cluster);
  std::ifstream lock(cluster->socketDir + "/data/postmaster.pid");
  pid_t server = 0;
  ASSERT_TRUE(lock >> server);
  EXPECT_EQ(getsid(server), getsid(0));
}

}  // namespace
