// ZAVT::DataReader against the test cluster: executing, the cursor, the typed
// getters, the printf-style executors, closing and borrowed connections.
#include <gtest/gtest.h>

#include <string>

#include "support/pg_test.h"
#include "support/test_support.h"
#include "utils/cBD.h"
#include "utils/data_reader.h"

using vantor::test::PgDatabase;
using vantor::test::runSql;
using vantor::test::sqlValue;
using ZAVT::DataReader;

namespace {

// Gives each test a new database with three rows, ids 1 to 3 in the order Ana, Bia, Ção. Ana has
// no NULL, Bia has them in big, f and criado, Ção in n and ativo. flag is a text holding '1', '0'
// and 't' for the boolean getter. The tests create their own readers, because several of them are
// about how a reader connects and closes.
class DataReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(db_.ok());
    ASSERT_TRUE(runSql(db_.conn(),
                       "CREATE TABLE p (id serial PRIMARY KEY, nome varchar(40), n int, "
                       "big bigint, f real, ativo bool, flag text, criado timestamp);"
                       "INSERT INTO p (nome, n, big, f, ativo, flag, criado) VALUES "
                       "('Ana', 7, 1099511627776, 3.75, true, '1', '2024-02-29 13:05:09'),"
                       "('Bia', -2, NULL, NULL, false, '0', NULL),"
                       "('Ção', NULL, 5, 0.5, NULL, 't', '2023-12-31 23:59:59')")
                    .ok);
  }

  PgDatabase db_{"data_reader"};
};

TEST(DataReaderFresh, AFreshReaderHasNothingAndNoError) {
  for (bool connected : {false, true}) {
    DataReader r("Fresh");
    if (connected) {
      // Connect only keeps the text and returns 0. Nothing is opened until a statement needs it,
      // so an address where no server is expected still leaves no error here.
      EXPECT_EQ(r.Connect(u_string("host=127.0.0.1 port=1")), 0);
    }
    EXPECT_FALSE(r.HasRows());
    EXPECT_FALSE(r.Read());
    EXPECT_TRUE(r.ColIsNull(0));
    EXPECT_FALSE(r.HasError());
    EXPECT_EQ(r(), nullptr);
    EXPECT_FALSE(static_cast<bool>(r));
  }
}

TEST(DataReaderFresh, ConnectTwiceOnlyReplacesTheText) {
  DataReader r("ConnectTwice");
  EXPECT_EQ(r.Connect(u_string("host=127.0.0.1 port=1 connect_timeout=5")), 0);
  // The first statement opens the connection, so a wrong address shows up here, as -1 with the
  // address in the error.
  EXPECT_EQ(r.exec("SELECT 1"), -1);
  EXPECT_NE(r.error.find("127.0.0.1"), std::string::npos) << r.error;
  auto cluster = vantor::test::readClusterEnv();
  ASSERT_TRUE(cluster.has_value());
  // The 1 means that the reader already had a database object, not that the call failed: the new
  // text is taken, and the next statement uses it.
  EXPECT_EQ(r.Connect(u_string(vantor::test::connectionText(*cluster, "postgres"))), 1);
  EXPECT_EQ(r.exec("SELECT 1"), 1) << r.error;
}

TEST_F(DataReaderTest, WalksTheRowsWithTheCursor) {
  DataReader r("Walk");
  r.Connect(db_.conn());
  ASSERT_EQ(r.exec("SELECT nome FROM p ORDER BY id"), 3) << r.error;
  EXPECT_TRUE(r.HasRows()) << "true straight after the statement";
  EXPECT_TRUE(static_cast<bool>(r));
  // A statement leaves the cursor before row 0, so Read has to come before any getter. Without a
  // row a getter returns its empty value and no error.
  EXPECT_EQ(r.GetString(0), "") << "the cursor stands before the first row";
  EXPECT_TRUE(r.Read());
  EXPECT_EQ(r.GetString(0), "Ana");
  EXPECT_TRUE(r.Read());
  EXPECT_TRUE(r.Read());
  EXPECT_EQ(r[0], "Ção");
  EXPECT_FALSE(r.ColIsNull(0));
  // The fourth Read finds no row after the third and leaves the cursor behind the end. From then
  // on HasRows is false too, though it was true before the first Read.
  EXPECT_FALSE(r.Read());
  EXPECT_FALSE(r.HasRows());
  EXPECT_TRUE(r.ColIsNull(0)) << "past the last row";
  EXPECT_FALSE(r.Read());

  // Executed again because the walk above used up the first result.
  ASSERT_EQ(r.exec("SELECT nome FROM p ORDER BY id"), 3);
  auto names = r.ReadAllRowsToStringVector(0);
  ASSERT_EQ(names.size(), 3u);
  EXPECT_EQ(names[2], "Ção");

  // Select returns the number of rows found, while Delete returns 0 for success.
  EXPECT_EQ(r.Select("p", 2), 1);
  ASSERT_TRUE(r.Read());
  EXPECT_EQ(r.GetString("nome"), "Bia");
  EXPECT_EQ(r.Delete("p", 2), 0);
  EXPECT_EQ(sqlValue(db_.conn(), "SELECT count(*) FROM p"), "2");
  // A statement that yields no rows returns 0, which is distinct from the -1 of a failure.
  EXPECT_EQ(r.exec("UPDATE p SET n = 1"), 0);
  EXPECT_FALSE(r.HasRows());
}

TEST_F(DataReaderTest, GettersReadEveryTypeAndNull) {
  DataReader r("Getters");
  r.Connect(db_.conn());
  ASSERT_EQ(r.exec("SELECT id, nome, n, big, f, ativo, flag, criado FROM p ORDER BY id"), 3);

  ASSERT_TRUE(r.Read());
  EXPECT_EQ(r.GetInt("n"), 7);
  EXPECT_EQ(r.GetInt(2), 7);
  EXPECT_FLOAT_EQ(r.GetFloat("f"), 3.75f);
  EXPECT_FLOAT_EQ(r.GetFloat(4), 3.75f);
  EXPECT_TRUE(r.GetBool("flag")) << "\"1\"";
  EXPECT_FALSE(r.GetBool("ativo")) << "the boolean text \"t\" is not a number";
  EXPECT_EQ(r.GetDateTime("criado").GetDateTimeDBFormat(), "2024-02-29 13:05:09");
  EXPECT_EQ(r.GetDateTime(7).GetDateTimeDBFormat(), "2024-02-29 13:05:09");
  EXPECT_EQ(r.GetString("nome"), "Ana");
  EXPECT_EQ(r["nome"], "Ana");
  // An unknown column name or an index out of range gives 0 or an empty text, not an error, so a
  // misspelt name looks the same as a NULL.
  EXPECT_EQ(r.GetInt("no_such_column"), 0);
  EXPECT_EQ(r.GetString(99), "");

  ASSERT_TRUE(r.Read());  // Bia: NULLs
  EXPECT_FALSE(r.GetBool("flag")) << "\"0\"";
  EXPECT_EQ(r.GetInt("big"), 0);
  EXPECT_FLOAT_EQ(r.GetFloat("f"), 0.0f);
  // A NULL timestamp becomes an invalid date-time that prints as zeros, so callers have to ask
  // isValid and not look at the text.
  EXPECT_FALSE(r.GetDateTime("criado").isValid());
  EXPECT_EQ(r.GetDateTime("criado").GetDateTimeDBFormat(), "0000-00-00 00:00:00");
  // Here ColIsNull is false for a NULL cell, and elsewhere in these tests it is true when no row
  // is under the cursor. It cannot be used to tell a NULL from an empty text.
  EXPECT_FALSE(r.ColIsNull(7)) << "a NULL cell reads as an empty text";

  ASSERT_TRUE(r.Read());  // Ção
  EXPECT_EQ(r.GetInt("n"), 0);
  EXPECT_FALSE(r.GetBool("flag")) << "\"t\"";
  EXPECT_EQ(r.GetString(1), "Ção");
}

TEST_F(DataReaderTest, FailuresSetTheErrorAndTheTextIsNotChanged) {
  DataReader r("Failures");
  r.Connect(db_.conn());
  EXPECT_EQ(r.exec("SELECT nope FROM p"), -1);
  EXPECT_TRUE(r.HasError());
  EXPECT_NE(r.error.find("nope"), std::string::npos) << r.error;
  EXPECT_FALSE(r.HasRows());
  EXPECT_FALSE(r.Read());
  EXPECT_FALSE(r.execDelete("DELETE FROM nope"));
  // Deleting no row is still a success. Only a statement the server refuses gives false.
  EXPECT_TRUE(r.execDelete("DELETE FROM p WHERE id=99"));

  // The text is const and compared afterwards because the database uses another encoding than this
  // source: the statement must reach the server converted while the caller's copy stays as it was.
  const u_string text = "SELECT 'ação' AS a";
  ASSERT_EQ(r.exec(text), 1);
  EXPECT_EQ(text, "SELECT 'ação' AS a") << "the caller's text is not converted";
  ASSERT_TRUE(r.Read());
  EXPECT_EQ(r.GetString(0), "ação");

  // The test database is LATIN1: the server refuses what it cannot hold.
  EXPECT_EQ(r.exec("SELECT '\xe2\x82\xac'"), -1);
  EXPECT_TRUE(r.HasError());
}

TEST_F(DataReaderTest, CountingAndFormattingExecutors) {
  DataReader r("Formatting");
  r.Connect(db_.conn());
  // The result is the value of the count, 3, and not the number of rows, which would be 1. The odd
  // spelling checks that count is recognised in any letter case.
  EXPECT_EQ(r.execCount("SELECT CoUnT(*) FROM p"), 3);
  EXPECT_EQ(r.execCount("SELECT n FROM p WHERE nome='Ana'"), 7) << "without count: the count query";
  EXPECT_EQ(r.execCount("SELECT nope FROM p"), -1);
  EXPECT_TRUE(r.HasError());
  // Only Ana's 7 passes: Bia has -2, and a comparison with Ção's NULL is not true. The success
  // also clears the error that the failed count left.
  EXPECT_EQ(r.execCountf("SELECT count(*) FROM p WHERE n > %d", 0), 1);
  EXPECT_FALSE(r.HasError());

  // execFmt returns the number of rows, here ids 1 and 2. execFmtGetId returns the value in the
  // first column, here Bia's id, which is also 2.
  EXPECT_EQ(r.execFmt("SELECT id FROM p WHERE id <= %d", 2), 2);
  EXPECT_EQ(r.execFmtGetId("SELECT id FROM p WHERE nome='%s'", "Bia"), 2);
  EXPECT_EQ(r.execFmtGetId("SELECT id FROM p WHERE id=%d", 999), 0) << "no row";
  EXPECT_EQ(r.execFmtGetId("SELECT nope FROM p WHERE id=%d", 1), -1) << "failure";
  // Long enough to show a fixed buffer cutting the formatted statement. The server counts the
  // characters, so a shorter text would give a smaller number.
  std::string longText(5000, 'x');
  EXPECT_EQ(r.execFmtGetId("SELECT length('%s')", longText.c_str()), 5000);

  EXPECT_EQ(r.execGetString("SELECT nome FROM p WHERE id=1", "none"), "Ana");
  EXPECT_EQ(r.execGetString("SELECT nome FROM p WHERE id=99", "none"), "none");
}

TEST_F(DataReaderTest, CloseEndsTheOwnConnectionAndExecCloseKeepsIt) {
  DataReader r("Close");
  r.Connect(db_.conn());
  // The backend's process id identifies the connection: the same number later means the same
  // session, another number a new one.
  int pid = r.execFmtGetId("SELECT pg_backend_pid()");
  ASSERT_GT(pid, 0);
  // Drops the result, so r() is null, but keeps the connection open for the next statement.
  r.ExecClose();
  EXPECT_EQ(r(), nullptr);
  EXPECT_EQ(r.execFmtGetId("SELECT pg_backend_pid()"), pid);
  r.Close();
  EXPECT_FALSE(r.HasRows());
  // The server ends a backend some time after the client has gone, so this waits for the entry to
  // disappear.
  EXPECT_TRUE(vantor::test::waitFor([&] {
    return sqlValue(db_.conn(), "SELECT count(*) FROM pg_stat_activity WHERE pid=" +
                                    std::to_string(pid)) == "0";
  }));
  // Close keeps the connection text, so the next statement connects again by itself.
  int next = r.execFmtGetId("SELECT pg_backend_pid()");
  EXPECT_GT(next, 0);
  EXPECT_NE(next, pid);
}

TEST_F(DataReaderTest, ABorrowedConnectionSurvivesTheBorrower) {
  DataReader lender("Lender");
  lender.Connect(db_.conn());
  int pid = lender.execFmtGetId("SELECT pg_backend_pid()");
  ASSERT_GT(pid, 0);
  {
    DataReader borrower("Borrower");
    ASSERT_EQ(borrower.Connect(lender), 0);
    // The refusal changes nothing: the statement below still runs on the lender's connection.
    EXPECT_EQ(borrower.Connect(lender), 1) << "already has a database object";
    EXPECT_EQ(borrower.execFmtGetId("SELECT pg_backend_pid()"), pid);
    // Only lets go of the connection, and the next statement takes up the lender's again.
    borrower.Close();
    EXPECT_EQ(borrower.execFmtGetId("SELECT pg_backend_pid()"), pid);
    // The writers close their connection after the statement: a borrower's
    // only lets go of it.
    borrower.InsertOrUpdateInit();
    borrower.set("nome", u_string("Dora"));
    EXPECT_GT(borrower.Insert("p", ""), 0) << borrower.error;
    // The column set for the insert is still there, so this gives row 1 the name Dora as well.
    // That is why the lender counts two rows with that name at the end.
    EXPECT_EQ(borrower.Update("p", 1), 0) << borrower.error;
    EXPECT_EQ(borrower.execFmtGetId("SELECT pg_backend_pid()"), pid);
  }
  EXPECT_EQ(lender.execFmtGetId("SELECT pg_backend_pid()"), pid);
  EXPECT_EQ(lender.execCount("SELECT count(*) FROM p WHERE nome='Dora'"), 2);
}

TEST_F(DataReaderTest, ABorrowerOfAnUnopenedLenderOpensTheLendersConnection) {
  DataReader lender("Lender");
  lender.Connect(db_.conn());
  DataReader borrower("Borrower");
  ASSERT_EQ(borrower.Connect(lender), 0);
  // The lender has only a text so far, so the borrower's statement opens the connection in the
  // lender. The lender then finds it open and runs on the same backend.
  int pid = borrower.execFmtGetId("SELECT pg_backend_pid()");
  ASSERT_GT(pid, 0);
  EXPECT_EQ(lender.execFmtGetId("SELECT pg_backend_pid()"), pid);

  DataReader orphan("Orphan");
  DataReader unconnected("Unconnected");
  // A lender that was never given a connection has nothing to lend: Connect returns 1, and the
  // reader's statements fail.
  EXPECT_EQ(orphan.Connect(unconnected), 1);
  EXPECT_EQ(orphan.exec("SELECT 1"), -1);
}

TEST_F(DataReaderTest, AReaderBorrowsTheConnectionOfADatabaseObject) {
  cBD operation(db_.c_str(), "Operation");
  {
    DataReader borrower("Borrower");
    ASSERT_EQ(borrower.Connect(operation), 0);
    EXPECT_EQ(borrower.Connect(operation), 1) << "already has a database object";
    const int pid = borrower.execFmtGetId("SELECT pg_backend_pid()");
    ASSERT_GT(pid, 0);
    // The method returns the value the query selects, so it can bring back the process id for the
    // comparison.
    EXPECT_EQ(operation.BD_ExecCountQuery("SELECT pg_backend_pid()"), pid);
  }
  // The reader's end left the lender's connection open.
  EXPECT_GT(operation.BD_ExecCountQuery("SELECT 1"), 0) << operation.GetError();
}

TEST_F(DataReaderTest, ABrokenLentConnectionFailsWithoutBeingReplaced) {
  DataReader lender("Lender");
  lender.Connect(db_.conn());
  int pid = lender.execFmtGetId("SELECT pg_backend_pid()");
  ASSERT_GT(pid, 0);
  DataReader borrower("Borrower");
  borrower.Connect(lender);
  // Sent over another connection, so the lender's session ends without the lender or the borrower
  // having closed it.
  ASSERT_TRUE(runSql(db_.conn(), "SELECT pg_terminate_backend(" + std::to_string(pid) + ")").ok);
  // The first statement meets the closed socket; after it the handle reads
  // as broken, and the borrower does not replace it.
  EXPECT_EQ(borrower.exec("SELECT 1"), -1);
  EXPECT_EQ(borrower.exec("SELECT 1"), -1);
  EXPECT_TRUE(borrower.HasError());
  // The lender replaces its own.
  EXPECT_EQ(lender.exec("SELECT 1"), 1) << lender.error;
  // The borrower works again without a new Connect, so it reaches the connection through its
  // lender and keeps no handle of its own.
  EXPECT_EQ(borrower.exec("SELECT 1"), 1) << borrower.error;
}

}  // namespace
