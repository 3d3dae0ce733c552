// Column setters and row writes of ZAVT::DataReader against the test cluster:
// the statement texts they build, what arrives in the table, insert-or-update
// and the copy of a row into another reader.
#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include <sstream>
#include <string>

#include "support/pg_test.h"
#include "utils/data_reader.h"
#include "zavt/log.h"

using vantor::test::PgDatabase;
using vantor::test::runSql;
using vantor::test::sqlValue;
using ZAVT::DataReader;

namespace {

// Each test gets its own fixture object, and with it a database holding an empty table t and a
// reader with no columns set. Serial ids therefore start at 1 in each test, and nothing one test
// stores or sets can reach the next.
class Setters : public ::testing::Test {
 protected:
  // A failed ASSERT in here makes gtest skip the test body, so the tests can rely on t being
  // there. The reader is attached last, once the table it writes to exists.
  void SetUp() override {
    ASSERT_TRUE(db_.ok());
    ASSERT_TRUE(runSql(db_.conn(),
                       "CREATE TABLE t (id serial PRIMARY KEY, nome varchar(40), curto varchar(4), "
                       "n int, big bigint, f real, ativo bool, quando timestamp, obs text)")
                    .ok);
    reader_.Connect(db_.conn());
  }

  // Reads through the connection text and not through reader_, so a check sees what the server
  // holds even while the reader is capturing its statements. Values come back in the server's text
  // form, a true boolean as "t".
  std::string value(const std::string& sql) { return sqlValue(db_.conn(), sql); }

  // Declared before reader_: members are destroyed in reverse order, so the reader is gone before
  // the database it is connected to.
  PgDatabase db_{"dr_setters"};
  DataReader reader_{"Setters"};
};

TEST_F(Setters, UpdateTextAndTheSetterForms) {
  DataReader& r = reader_;
  // The first flag makes the reader keep the statement text instead of sending it. With the second
  // flag false that text ends in ";\n", with true it ends bare, as CapturedInsertsEndAsAsked
  // shows.
  r.setModeQueryString(true, false);
  r.InsertOrUpdateInit();
  r.set("Nome", u_string("first"));
  r.set(" NOME ", u_string("it's"));  // one column, second value, quote blanked
  // The last argument chooses the quotes: true writes n='5', false writes n2=5.
  r.set("n", 5, true);
  r.set("n2", 5, false);
  // The highest 32-bit value is written as the signed number with the same bits, 4294967295 as -1,
  // so that it fits an integer column. The 64-bit setter below keeps 8589934592, which is 2 to the
  // power 33, as it is.
  r.set_uint32_t("hub", 4294967295u);
  r.set_uint64_t("u64", 8589934592ul);
  r.set("big", 1099511627776L);
  r.set("f", 3.75f);
  RTCTime t{};
  t.year = 2024, t.month = 2, t.day = 29, t.hour = 13, t.minute = 5, t.second = 9;
  r.set("quando", t);
  ZAVT::sDateTime dt;
  dt.Set(2023, 12, 31, 23, 59, 58);
  r.set("outro", dt);
  r.setNull("obs");
  r.setNow("agora");
  // Raw text goes in without quotes and is evaluated by the server, as are NOW() and the name of
  // the other column below.
  r.setRaw("calc", "1+1");
  r.setEqualAnotherColumn("copia", "nome");
  // The search ignores case as the setters do, and answers 1 for a column that was set and 0 for
  // one that was not.
  EXPECT_EQ(r.colSearch("nome"), 1);
  EXPECT_EQ(r.colSearch("NOME"), 1);
  EXPECT_EQ(r.colSearch("none"), 0);

  // A captured Update returns 0, the same value as one that ran and succeeded.
  EXPECT_EQ(r.Update("t", 17), 0);
  EXPECT_EQ(r.getQueryString(),
            "UPDATE t SET nome='it s',n='5',n2=5,hub=-1,u64=8589934592,big=1099511627776,"
            "f=3.75,quando='2024-02-29 13:05:09',outro='2023-12-31 23:59:58',obs=NULL,"
            "agora=NOW(),calc=1+1,copia=nome  WHERE  id=17;\n");
  // No InsertOrUpdateInit stands between the two calls, so the columns set above are still there
  // and only the condition changes. This form fills the condition printf-style, and its text ends
  // right after it, without ";\n".
  EXPECT_EQ(r.Update("t", " nome='%s' AND n=%d", "x", 3), 0);
  const std::string tail = "copia=nome  WHERE  nome='x' AND n=3";
  EXPECT_EQ(r.getQueryString().substr(r.getQueryString().size() - tail.size()), tail);
  EXPECT_EQ(value("SELECT count(*) FROM t"), "0") << "capture sends nothing";
}

TEST_F(Setters, ValuesArriveInTheTable) {
  DataReader& r = reader_;
  r.InsertOrUpdateInit();
  r.set("nome", u_string("Conceição d'Ávila"));
  r.set_uint32_t("n", 4294967295u);
  r.set("big", 1099511627776L);
  r.set("f", 3.75f);
  // The quotes matter here: PostgreSQL reads the literal '1' as a boolean but refuses a bare
  // integer 1 for a boolean column.
  r.set("ativo", 1, true);
  r.set("obs", u_string("x"));
  int id = r.Insert("t", "");
  ASSERT_GT(id, 0) << r.error;
  std::string where = " FROM t WHERE id=" + std::to_string(id);
  EXPECT_EQ(value("SELECT nome" + where), "Conceição d Ávila");
  EXPECT_EQ(value("SELECT n" + where), "-1") << "the 32-bit pattern in an integer column";
  // Shows how to get the unsigned value back: -1 widened to bigint is 64 one bits, and the mask
  // keeps the lower 32 of them, 4294967295.
  EXPECT_EQ(value("SELECT n::bigint & 4294967295" + where), "4294967295");
  EXPECT_EQ(value("SELECT big" + where), "1099511627776");
  EXPECT_EQ(value("SELECT f" + where), "3.75");
  EXPECT_EQ(value("SELECT ativo" + where), "t");

  // setConcact appends the text as written, quotes and all; NULL + text is
  // the text.
  r.InsertOrUpdateInit();
  // Unlike set, which turned the quote into a space above, this keeps the quote and the single
  // backslash. The column held "x" from the insert, so the new text follows it.
  r.setConcact("obs", "; it's a \\ test");
  EXPECT_EQ(r.Update("t", id), 0) << r.error;
  EXPECT_EQ(value("SELECT obs" + where), "x; it's a \\ test");
  r.InsertOrUpdateInit();
  r.setConcact("obs", "'); DROP TABLE t; --");
  EXPECT_EQ(r.Update("t", id), 0) << r.error;
  EXPECT_EQ(value("SELECT obs" + where), "x; it's a \\ test'); DROP TABLE t; --");
  // In PostgreSQL a plain NULL || 'ab' is NULL, so the append has to treat a NULL column as an
  // empty text for "ab" to arrive.
  ASSERT_TRUE(runSql(db_.conn(), "UPDATE t SET curto=NULL").ok);
  r.InsertOrUpdateInit();
  r.setConcact("curto", "ab");
  EXPECT_EQ(r.Update("t", id), 0) << r.error;
  EXPECT_EQ(value("SELECT curto" + where), "ab");
}

TEST_F(Setters, MaxLengthCutsCharactersAndLogsTwice) {
  std::ostringstream logged;
  // The log goes into a local string stream so that the loop can search it. Trace level lets
  // messages of every level through.
  auto logger = std::make_shared<spdlog::logger>(
      "test", std::make_shared<spdlog::sinks::ostream_sink_mt>(logged));
  logger->set_level(spdlog::level::trace);
  vantor::log::setLogger(logger);

  struct Case {
    const char* value;
    int limit;
    const char* stored;
    bool cut;
  } cases[] = {
      {"abcdefghij", 4, "abcd", true},
      {"abcd", 0, "abcd", false},
      {"abcd", 4, "abcd", false},
      {"çãõéí", 4, "çãõé", true},  // characters, not bytes
  };
  // curto is varchar(4), so the server would refuse the ten characters of the first case if the
  // setter did not cut them. A limit of 0 means no limit, and a text exactly as long as the limit
  // is neither cut nor logged.
  for (const auto& c : cases) {
    // Emptied for each case, or the messages of an earlier cut would be found again in a case that
    // must log nothing.
    logged.str("");
    reader_.InsertOrUpdateInit();
    reader_.set_char_maxlength("curto", c.value, c.limit);
    int id = reader_.Insert("t", "");
    ASSERT_GT(id, 0) << c.value << ": " << reader_.error;
    EXPECT_EQ(value("SELECT curto FROM t WHERE id=" + std::to_string(id)), c.stored);
    std::string log = logged.str();
    size_t first = log.find("valor muito longo foi truncado");
    EXPECT_EQ(first != std::string::npos, c.cut) << log;
    if (c.cut) {
      // Searching from just behind the first match proves that the message was logged a second
      // time.
      EXPECT_NE(log.find("valor muito longo foi truncado", first + 1), std::string::npos) << log;
      EXPECT_NE(log.find(std::string("valor truncado: ") + c.stored), std::string::npos) << log;
    }
  }
  // The sink writes into the local stream, so the logger is taken out before that stream goes
  // away.
  vantor::log::setLogger(nullptr);
}

TEST_F(Setters, InsertOrUpdateNeedsTheRowItUpdates) {
  DataReader& r = reader_;
  r.InsertOrUpdateInit();
  r.set("nome", u_string("novo"));
  // Id 0 asks for an insert and returns the new id. Any other id asks for an update, which returns
  // that same id or -1.
  int id = r.InsertOrUpdate("t", 0);
  ASSERT_GT(id, 0) << r.error;
  EXPECT_EQ(value("SELECT nome FROM t WHERE id=" + std::to_string(id)), "novo");

  r.set("nome", u_string("mudado"));
  EXPECT_EQ(r.InsertOrUpdate("t", id), id) << r.error;
  EXPECT_EQ(value("SELECT nome FROM t WHERE id=" + std::to_string(id)), "mudado");

  // To the server an UPDATE that matches no row is a success, so the reader has to notice it and
  // set an error that names the id.
  EXPECT_EQ(r.InsertOrUpdate("t", 999), -1) << "no row 999: not a success";
  EXPECT_TRUE(r.HasError());
  EXPECT_NE(r.error.find("999"), std::string::npos) << r.error;

  // With a statement queued behind it, the row is looked for first and the
  // queued statement is not run.
  r.appendf("UPDATE t SET obs='queued' WHERE id=%d", id);
  EXPECT_EQ(r.InsertOrUpdate("t", 998), -1);
  r.appendf("UPDATE t SET obs='queued' WHERE id=%d", id);
  EXPECT_EQ(r.InsertOrUpdate("t", id), id) << r.error;
  EXPECT_EQ(value("SELECT obs FROM t WHERE id=" + std::to_string(id)), "queued");
  // Still one row: the failed calls for 999 and 998 did not fall back to an insert.
  EXPECT_EQ(value("SELECT count(*) FROM t"), "1");

  // The table has no such column, so both the update and the insert path fail. Update reports the
  // same failure as 1, where InsertOrUpdate returns -1.
  r.set("nope", 1, false);
  EXPECT_EQ(r.InsertOrUpdate("t", id), -1);
  EXPECT_EQ(r.InsertOrUpdate("t", 0), -1);
  EXPECT_NE(r.error.find("nope"), std::string::npos) << r.error;
  EXPECT_EQ(r.Update("t", id), 1);
}

TEST_F(Setters, CapturedInsertsEndAsAsked) {
  DataReader& r = reader_;
  r.setModeQueryString(true, false);
  r.InsertOrUpdateInit();
  r.set("nome", u_string("a"));
  EXPECT_EQ(r.Insert("t", ""), 0);
  EXPECT_EQ(r.getQueryString(), "INSERT INTO t (nome) VALUES ('a');\n");
  r.setModeQueryString(true, true);
  // The column set before is used again, and the captured text is this one statement, not added to
  // the one before it.
  EXPECT_EQ(r.Insert("t", ""), 0);
  EXPECT_EQ(r.getQueryString(), "INSERT INTO t (nome) VALUES ('a')");
  EXPECT_EQ(r.exec("SELECT 1"), 0);
  EXPECT_EQ(r.getQueryString(), "SELECT 1");
  r.setModeQueryString(false, false);
  EXPECT_EQ(value("SELECT count(*) FROM t"), "0");
  // With capture off the same column is finally sent. The id is 1 because the captured inserts
  // never reached the server and so took no number from the sequence.
  EXPECT_EQ(r.Insert("t", ""), 1);
}

TEST_F(Setters, InsertUsingTheIdOfAnotherInsert) {
  ASSERT_TRUE(runSql(db_.conn(),
                     "CREATE TABLE filho (id serial PRIMARY KEY, pai_id int, nome text)").ok);
  DataReader& r = reader_;
  // The parent's insert is captured without ";\n" because its text becomes part of a larger
  // statement below. That later call runs its statement although capture is still on.
  r.setModeQueryString(true, true);
  r.InsertOrUpdateInit();
  r.set("nome", u_string("pai"));
  r.Insert("t", "");
  u_string first = r.getQueryString();
  r.InsertOrUpdateInit();
  // Must be raw: it refers to the id the first insert returns, and quotes would make it a plain
  // text.
  r.setRaw("pai_id", "primeiroinsert.id");
  r.set("nome", u_string("filho"));
  int child = r.Insert_UseId_From_Other_Insert("filho", "", first, "");
  ASSERT_GT(child, 0) << r.error;
  EXPECT_EQ(value("SELECT f.nome || '/' || p.nome FROM filho f JOIN t p ON p.id = f.pai_id "
                  "WHERE f.id=" + std::to_string(child)),
            "filho/pai");
  EXPECT_EQ(r.Insert_UseId_From_Other_Insert("nada", "", first, ""), -1);
  EXPECT_TRUE(r.HasError());
}

TEST_F(Setters, ARowCopyKeepsEveryValue) {
  // LIKE ... INCLUDING DEFAULTS copies an id default that still draws from the sequence of src, so
  // dst gets a sequence of its own. The bytea starts with a zero byte, which would end a C string,
  // and the numeric has more digits than a float can hold.
  ASSERT_TRUE(runSql(db_.conn(),
                     "CREATE TABLE src (id serial PRIMARY KEY, nome varchar(40), n int, "
                     "big bigint, f real, ativo bool, falso bool, quando timestamp, "
                     "nunca timestamp, dado bytea, dia date, valor numeric(12,4), "
                     "sem_dado bytea, sem_dia date);"
                     "CREATE TABLE dst (LIKE src INCLUDING DEFAULTS);"
                     "CREATE SEQUENCE dst_id_seq OWNED BY dst.id;"
                     "ALTER TABLE dst ALTER COLUMN id SET DEFAULT nextval('dst_id_seq');"
                     "INSERT INTO src (nome, n, big, f, ativo, falso, quando, nunca, dado, dia, "
                     "valor) VALUES ('Ana', 7, 1099511627776, 3.75, true, false, "
                     "'2024-02-29 13:05:09', NULL, '\\x0027ff', '2024-03-01', 12345678.1234)")
                  .ok);
  DataReader source("Source");
  source.Connect(db_.conn());
  ASSERT_EQ(source.exec("SELECT * FROM src"), 1);
  ASSERT_TRUE(source.Read());
  DataReader target("Target");
  target.Connect(db_.conn());
  // True leaves the id out, so the insert takes a new one from dst. False, further down, carries
  // it over. The source has to stand on a row, hence the Read before.
  EXPECT_EQ(source.InsertOrUpdate_ReadedRowToAnotherDataReader(target, true), 0);
  EXPECT_EQ(target.colSearch("id"), 0);
  EXPECT_EQ(target.colSearch("nunca"), 0) << "an unset date-time is left out";
  int id = target.Insert("dst", "");
  ASSERT_GT(id, 0) << target.error;
  // concat_ws skips NULL arguments, so nunca leaves no field between quando and the hex bytes. The
  // last two fields show that sem_dado and sem_dia arrived as NULL and not as empty values.
  EXPECT_EQ(value("SELECT concat_ws('|', nome, n, big, f, ativo, falso, quando, nunca, "
                  "encode(dado, 'hex'), dia, valor, sem_dado IS NULL, sem_dia IS NULL) FROM dst"),
            "Ana|7|1099511627776|3.75|t|f|2024-02-29 13:05:09|0027ff|2024-03-01|12345678.1234|t|t");

  EXPECT_EQ(source.InsertOrUpdate_ReadedRowToAnotherDataReader(target, false), 0);
  EXPECT_EQ(target.colSearch("id"), 1);
}

TEST(SettersUnconnected, InitAsksToConnectFirst) {
  DataReader r("Unconnected");
  // Init returns nothing, so the missing connection shows only in the error text and in the -1 of
  // the insert that follows.
  r.InsertOrUpdateInit();
  EXPECT_EQ(r.error, "Conecte primeiro");
  EXPECT_EQ(r.Insert("t", ""), -1);
}

}  // namespace
