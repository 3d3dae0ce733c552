// The SQLSTATE of a failed statement, kept by cBD and forwarded by the data
// reader, and the predicates that classify it, over real failures of the
// test database.
#include <gtest/gtest.h>

#include <string>

#include "support/pg_test.h"
#include "utils/cBD.h"
#include "utils/data_reader.h"
#include "utils/sql_state.h"

namespace {

// One failing statement with the SQLSTATE it must give and the answer expected from each
// predicate. The last three flags default to false so that most rows can leave them out. The
// values are positional, so a row that sets undefinedTable has to spell out the two before it.
struct Failure {
  const char* what;
  const char* sql;
  const char* state;
  bool alreadyExists;
  // Narrower than alreadyExists: 42P07 sets both, while a duplicate column, 42701, or a duplicate
  // extension, 42710, sets only the wider one.
  bool relationExists;
  bool doesNotExist;
  // The encoding failures, 22P05 and 22021, are data exceptions as well, so their rows set both
  // flags.
  bool encoding = false;
  bool dataException = false;
  bool undefinedTable = false;
};

// The statements count on tblusuarios and tblvantors being in the test database. Tables, indexes
// and sequences share one namespace in PostgreSQL, which is why all three duplicates give 42P07.
const Failure kFailures[] = {
    {"duplicate table", "CREATE TABLE tblusuarios (id integer)", "42P07", true, true, false},
    {"duplicate index", "CREATE INDEX tblusuarios_pkey ON tblusuarios (id)", "42P07", true, true,
     false},
    {"duplicate sequence", "CREATE SEQUENCE tblusuarios_id_seq", "42P07", true, true, false},
    {"duplicate column", "ALTER TABLE tblusuarios ADD COLUMN nome text", "42701", true, false,
     false},
    {"duplicate object", "CREATE EXTENSION unaccent", "42710", true, false, false},
    {"missing table", "SELECT id FROM nao_existe LIMIT 1", "42P01", false, false, true, false,
     false, true},
    {"missing column", "SELECT nao_existe FROM tblusuarios LIMIT 1", "42703", false, false, true},
    {"missing object", "DROP TYPE nao_existe", "42704", false, false, true},
    {"missing function", "SELECT nao_existe(1)", "42883", false, false, true},
    {"syntax error", "SELEC 1", "42601", false, false, false},
    {"cast of a text", "SELECT 'x'::integer", "22P02", false, false, false, false, true},
    // The test database is LATIN1, as the installations' are.
    {"character the database cannot hold", "SELECT 'Euro \u20AC'", "22P05", false, false, false,
     true, true},
    {"bytes that are no character", "SELECT 'x\xFF'", "22021", false, false, false, true, true},
    {"text too long", "INSERT INTO tblvantors (md5mod) VALUES (repeat('x', 80))", "22001", false,
     false, false, false, true},
    {"number out of range", "SELECT 2147483648::integer", "22003", false, false, false, false,
     true},
    {"not a date", "SELECT '2024-02-30 10:00:00'::timestamp", "22008", false, false, false, false,
     true},
};

// The tests share one database, created before the first and deleted after the last. They can,
// because the statements they send either fail or only select, so none leaves anything behind.
class SqlState : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { db_ = new vantor::test::PgDatabase("sql_state"); }
  static void TearDownTestSuite() {
    delete db_;
    db_ = nullptr;
  }
  static vantor::test::PgDatabase* db_;
};

vantor::test::PgDatabase* SqlState::db_ = nullptr;

TEST_F(SqlState, EachFailureIsRecognisedByItsCodeThroughEveryExecutor) {
  ASSERT_TRUE(db_->ok());
  cBD bd(db_->c_str(), "SqlState");
  ZAVT::DataReader reader("SqlState");
  // The reader has a connection of its own, so its state comes from its own failure and not from
  // that of bd.
  ASSERT_EQ(reader.Connect(u_string(db_->conn())), 0);
  for (const Failure& f : kFailures) {
    // Adds the name of the case to every failure reported in this turn of the loop, since the
    // checks are the same for all of them.
    SCOPED_TRACE(f.what);
    // exec2 frees the failed result before it returns: the state is kept.
    EXPECT_EQ(bd.exec2(f.sql), -1);
    EXPECT_EQ(bd.LastSqlState(), f.state) << bd.GetError();
    EXPECT_EQ(vantor::db::IsAlreadyExists(bd.LastSqlState()), f.alreadyExists);
    EXPECT_EQ(vantor::db::IsRelationAlreadyExists(bd.LastSqlState()), f.relationExists);
    EXPECT_EQ(vantor::db::IsDoesNotExist(bd.LastSqlState()), f.doesNotExist);
    EXPECT_EQ(vantor::db::IsEncodingError(bd.LastSqlState()), f.encoding);
    EXPECT_EQ(vantor::db::IsDataException(bd.LastSqlState()), f.dataException);
    EXPECT_EQ(vantor::db::IsUndefinedTable(bd.LastSqlState()), f.undefinedTable);

    EXPECT_EQ(reader.exec(f.sql), -1);
    EXPECT_EQ(reader.LastSqlState(), f.state) << reader.error.c_str();

    // A statement that succeeds clears it.
    EXPECT_EQ(bd.exec2("SELECT 1"), 1);
    // The state is empty again before the next case, so a code left over from this one cannot make
    // that case pass.
    EXPECT_EQ(bd.LastSqlState(), "");
    EXPECT_EQ(reader.exec("SELECT 1"), 1);
    EXPECT_EQ(reader.LastSqlState(), "");
  }
}

TEST_F(SqlState, EmptyWhenNothingWasSent) {
  ASSERT_TRUE(db_->ok());
  cBD bd(db_->c_str(), "SqlState");
  EXPECT_EQ(bd.LastSqlState(), "");
  EXPECT_EQ(bd.exec2("SELECT id FROM nao_existe"), -1);
  EXPECT_EQ(bd.LastSqlState(), "42P01");
  // The next statement cannot be sent: the old state does not linger.
  bd.SetStrConn("host=127.0.0.1 port=1 dbname=nada connect_timeout=5");
  // Ends the open connection, so that exec2 has to connect with the new text and fails. No server
  // answered, so there is an error text but no SQLSTATE.
  bd.DBClose();
  EXPECT_EQ(bd.exec2("SELECT 1"), -1);
  EXPECT_STRNE(bd.GetError(), "");
  EXPECT_EQ(bd.LastSqlState(), "");

  ZAVT::DataReader unattached("SqlState");
  EXPECT_EQ(unattached.exec("SELECT 1"), -1);
  EXPECT_EQ(unattached.LastSqlState(), "");
}

// Codes match whole: a near miss is no member of a class.
TEST(SqlStatePredicates, NearMissesBelongToNoClass) {
  // Holds codes that are one character short, one too long, in the wrong case or next to a known
  // one, such as 42884 beside 42883. 22000 is in the class of the encoding errors but is not one
  // of them.
  for (const char* code : {"", "42P0", "42P071", "42p07", "23505", "42884", "22P0", "22p05",
                           "22000", "3D000"}) {
    EXPECT_FALSE(vantor::db::IsAlreadyExists(code)) << code;
    EXPECT_FALSE(vantor::db::IsRelationAlreadyExists(code)) << code;
    EXPECT_FALSE(vantor::db::IsDoesNotExist(code)) << code;
    EXPECT_FALSE(vantor::db::IsEncodingError(code)) << code;
    EXPECT_FALSE(vantor::db::IsUndefinedTable(code)) << code;
  }
  // Class 22 with the wrong length, such as 2200 and 220011, and whole codes of other classes: the
  // first two characters alone do not make a data exception.
  for (const char* code : {"", "22", "2200", "220011", "23505", "42P01"})
    EXPECT_FALSE(vantor::db::IsDataException(code)) << code;
}

}  // namespace
