// The INSERT/UPDATE builder of cBD: the texts it builds, how text values are
// written, and the executing forms against the test cluster.
#include <gtest/gtest.h>

#include <string>

#include "support/pg_test.h"
#include "utils/cBD.h"

using vantor::test::PgDatabase;
using vantor::test::runSql;
using vantor::test::sqlValue;

namespace {

// Builds INSERT and UPDATE texts from column and value pairs collected by a cBD, and runs them
// against a table made anew for each test. A test starts a column set with Query_Mount_Init, puts
// values, then mounts the text or lets an Exec call mount and send it. The column set stays in the
// builder after an Exec call, so several tests send it again or add to it. What reached the table
// is read back through db_.conn(), apart from the builder's own connection.
class CbdBuilder : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running, so no test works without its table. The
  // serial id also creates the sequence t_id_seq, which the insert tests read and name.
  void SetUp() override {
    ASSERT_TRUE(db_.ok());
    ASSERT_TRUE(runSql(db_.conn(),
                       "CREATE TABLE t (id serial PRIMARY KEY, a text, b int, c varchar(40), "
                       "d timestamp, e bigint, f real)")
                    .ok);
  }

  PgDatabase db_{"cbd_builder"};
};

// Names are trimmed and lower-cased on the way in, so "Nome" and "  nome " fill one slot: seven
// puts leave six columns, in the order of their first put.
TEST_F(CbdBuilder, PutsAreNormalisedAndMountedAsInsertAndUpdate) {
  cBD bd(db_.c_str(), "Mount");
  bd.Query_Mount_Init();
  bd.Query_PutValue("Nome", "first");
  bd.Query_PutValue("  nome ", "second");  // the same column: its value replaced
  bd.Query_PutValue("b", -1);
  // 8589934592 is 2 to the 33rd, so a pass through a 32-bit integer would leave 0 in the text.
  bd.Query_PutValue64("e", 8589934592ULL);
  // 3.75 has an exact binary form, which lets the mounted text be compared digit for digit.
  bd.Query_PutValueFloat("f", 3.75f);
  RTCTime t{};
  t.year = 2024, t.month = 2, t.day = 29, t.hour = 13, t.minute = 5, t.second = 9;
  bd.Query_PutValue("d", &t);
  // A raw value goes in without quotes, so the server evaluates NOW() instead of storing those
  // letters.
  bd.Query_PutValueRAW("x", "NOW()");
  EXPECT_EQ(bd.QueryColumnCount(), 6u);
  EXPECT_EQ(bd.find_collum("nome"), 1);
  EXPECT_EQ(bd.find_collum("Nome"), 0) << "lookup is exact on the stored name";
  std::string value;
  EXPECT_EQ(bd.Query_GetValue("nome", &value), 0);
  EXPECT_EQ(value, "'second'");
  // An absent column answers 6 and also empties the output, which still held 'second' from the
  // call before.
  EXPECT_EQ(bd.Query_GetValue("absent", &value), 6);
  EXPECT_EQ(value, "");

  std::string text;
  EXPECT_EQ(bd.Query_Mount_INSERT("t", &text), 0);
  EXPECT_EQ(text,
            "INSERT INTO t (nome,b,e,f,d,x) VALUES ('second',-1,8589934592,3.75,"
            "'2024-02-29 13:05:09',NOW())");
  EXPECT_EQ(bd.Query_Mount_UPDATE("t", &text), 0);
  // The SET list ends in a blank, so a condition can be appended directly; Exec_UPDATE's own text
  // therefore shows two blanks before WHERE.
  EXPECT_EQ(text,
            "UPDATE t SET nome='second',b=-1,e=8589934592,f=3.75,d='2024-02-29 13:05:09',x=NOW() ");

  // This flag outlives Query_Mount_Init. With it the values become a select list in place of
  // VALUES (...), and the mounted text ends there, without a FROM.
  bd.SetInsertFromSelect(true);
  bd.Query_Mount_Init();
  bd.Query_PutValueRAW("a", "x");
  bd.Query_PutValueRAW("b", "y");
  bd.Query_Mount_INSERT("t", &text);
  EXPECT_EQ(text, "INSERT INTO t (a,b) SELECT x,y");

  EXPECT_EQ(bd.Query_PutValue("d", static_cast<RTCTime*>(nullptr)), 1);
  EXPECT_EQ(bd.Query_PutDateTimeNow(nullptr), 1);
  EXPECT_EQ(bd.Query_PutDateTimeNow("now_col"), 0);
  bd.Query_GetValue("now_col", &value);
  // The timestamp takes 19 characters and its two quotes make 21.
  EXPECT_EQ(value.size(), 21u) << value;  // 'YYYY-MM-DD hh:mm:ss'
}

// Each single quote in a value turns into a blank, so the value cannot end its own literal:
// O'Brien') becomes O Brien ) and the rest stays plain text. The loop puts the same text through
// the three argument types, which must agree.
TEST_F(CbdBuilder, QuotesBecomeBlanksAndNothingIsInjected) {
  const std::string hostile = "O'Brien'); DROP TABLE t; --";
  const std::string backslash = "end\\'; DROP TABLE t; --";
  cBD bd(db_.c_str(), "Quotes");
  u_string asU = hostile;
  for (int form = 0; form < 3; ++form) {
    bd.Query_Mount_Init();
    if (form == 0) bd.Query_PutValue("a", hostile.c_str());
    if (form == 1) bd.Query_PutValue("a", asU);
    if (form == 2) bd.Query_PutValue("a", std::string(hostile));
    std::string v;
    bd.Query_GetValue("a", &v);
    EXPECT_EQ(v, "'O Brien ); DROP TABLE t; --'") << form;
  }
  // No new Query_Mount_Init comes first, so column a from the last loop pass is still there and
  // both values land in one row. The backslash is stored as it is; only the quote after it is
  // replaced.
  bd.Query_PutValue("c", backslash.c_str());
  std::string text;
  unsigned id = 0;
  ASSERT_EQ(bd.Exec_INSERT("t", &text, &id, 0, ""), 0) << bd.GetError();
  EXPECT_GT(id, 0u);
  EXPECT_EQ(sqlValue(db_.conn(), "SELECT a FROM t WHERE id=" + std::to_string(id)),
            "O Brien ); DROP TABLE t; --");
  EXPECT_EQ(sqlValue(db_.conn(), "SELECT c FROM t WHERE id=" + std::to_string(id)),
            "end\\ ; DROP TABLE t; --");
}

TEST_F(CbdBuilder, TextStaysUtf8UntilTheConnectionSendsIt) {
  cBD bd(db_.c_str(), "Utf8");
  bd.Query_Mount_Init();
  bd.Query_PutValue("a", "ação");
  std::string v;
  bd.Query_GetValue("a", &v);
  EXPECT_EQ(v, "'ação'") << "converted once, by the connection, not here";
  unsigned id = 0;
  std::string text;
  ASSERT_EQ(bd.Exec_INSERT("t", &text, &id, 0, ""), 0) << bd.GetError();
  EXPECT_EQ(sqlValue(db_.conn(), "SELECT a FROM t WHERE id=" + std::to_string(id)), "ação");
  // Four letters make four LATIN1 bytes. Had the text been encoded twice, each of the two accented
  // letters would be stored as two characters and the count would be 6.
  EXPECT_EQ(sqlValue(db_.conn(), "SELECT octet_length(convert_to(a, 'LATIN1')) FROM t WHERE id=" +
                                     std::to_string(id)),
            "4");
}

// The limit counts the characters of the value, without the quotes around it. In "abcdçx" five
// characters are kept although they take six bytes.
TEST_F(CbdBuilder, MaxLengthCutsLongTextsOnly) {
  cBD bd(db_.c_str(), "MaxLength");
  struct Case {
    const char* text;
    int limit;
    const char* stored;
  } cases[] = {
      {"abcdefgh", 5, "'abcde'"},
      {"abcde", 5, "'abcde'"},
      {"abc", 5, "'abc'"},
      {"abcdçx", 5, "'abcdç'"},  // characters, not bytes: ç fills the fifth place
      {"ççççç", 4, "'çççç'"},    // never half of a two-byte character
  };
  for (const auto& c : cases) {
    bd.Query_Mount_Init();
    bd.Query_PutValue_MaxLength("a", c.text, c.limit);
    std::string v;
    bd.Query_GetValue("a", &v);
    EXPECT_EQ(v, c.stored) << c.text;
  }
}

TEST_F(CbdBuilder, ExecInsertReadsTheNewIdOrSkipsIt) {
  cBD bd(db_.c_str(), "ExecInsert");
  bd.Query_Mount_Init();
  bd.Query_PutValue("a", "one");
  std::string text;
  unsigned id = 0;
  ASSERT_EQ(bd.Exec_INSERT("t", &text, &id, 0, ""), 0) << bd.GetError();
  EXPECT_EQ(id, 1u);
  // The insert and the currval query travel in one text, so both run in the same session. currval
  // is kept per session, so rows inserted by others cannot change the id read. With an empty
  // sequence name, t_id_seq is formed from the table's name.
  EXPECT_EQ(text, "INSERT INTO t (a) VALUES ('one'); select currval('t_id_seq');\n");

  ASSERT_EQ(bd.Exec_INSERT("t", &text, &id, 0, "t_id_seq"), 0);
  EXPECT_EQ(id, 2u);

  // "ignore_seq" leaves the currval query out, so the caller's variable is not written; 77 is
  // there to show it.
  unsigned untouched = 77;
  ASSERT_EQ(bd.Exec_INSERT("t", &text, &untouched, 0, "ignore_seq"), 0) << bd.GetError();
  EXPECT_EQ(text, "INSERT INTO t (a) VALUES ('one')");
  EXPECT_EQ(untouched, 77u);
  EXPECT_EQ(sqlValue(db_.conn(), "SELECT count(*) FROM t"), "3");

  // The new column joins a, which is still in the set, and the server rejects the statement. A
  // failed insert answers 1, leaves the id alone and names the column in GetError.
  bd.Query_PutValue("nope", "x");
  EXPECT_EQ(bd.Exec_INSERT("t", &text, &untouched, 0, ""), 1);
  EXPECT_NE(std::string(bd.GetError()).find("nope"), std::string::npos) << bd.GetError();
  EXPECT_EQ(untouched, 77u);
}

TEST_F(CbdBuilder, ExecInsertClosesItsConnectionAfterTheStatement) {
  cBD bd(db_.c_str(), "CloseAfter");
  pg_conn* before = bd.Connect(0, 2);
  ASSERT_NE(before, nullptr);
  // The process id is copied now because Exec_INSERT closes this connection, after which the
  // pointer must not be used. PostgreSQL gives each connection its own server process, so a
  // different id proves a new connection.
  int pid = PQbackendPID(before);
  bd.Query_Mount_Init();
  bd.Query_PutValue("a", "x");
  unsigned id = 0;
  ASSERT_EQ(bd.Exec_INSERT("t", nullptr, &id, 0, ""), 0);
  pg_conn* after = bd.Connect(0, 2);
  ASSERT_NE(after, nullptr);
  EXPECT_NE(PQbackendPID(after), pid);
}

// The first capture flag mounts the text but sends nothing, so the id keeps its 5 and the table
// stays empty. The second flag drops the closing semicolon and line break.
TEST_F(CbdBuilder, CaptureBuildsWithoutSending) {
  cBD bd(db_.c_str(), "Capture");
  bd.SetCaptureMode(true, false);
  bd.Query_Mount_Init();
  bd.Query_PutValue("a", "x");
  std::string text;
  unsigned id = 5;
  EXPECT_EQ(bd.Exec_INSERT("t", &text, &id, 0, ""), 0);
  EXPECT_EQ(text, "INSERT INTO t (a) VALUES ('x');\n");
  EXPECT_EQ(id, 5u);
  bd.SetCaptureMode(true, true);
  EXPECT_EQ(bd.Exec_INSERT("t", &text, &id, 0, ""), 0);
  EXPECT_EQ(text, "INSERT INTO t (a) VALUES ('x')");
  EXPECT_EQ(sqlValue(db_.conn(), "SELECT count(*) FROM t"), "0");
}

TEST_F(CbdBuilder, ExecUpdateAndInsertOrUpdate) {
  // An id given explicitly does not advance the sequence, which is why setval moves it on before
  // the insert below.
  ASSERT_TRUE(runSql(db_.conn(), "INSERT INTO t (id, a) VALUES (17, 'old')").ok);
  cBD bd(db_.c_str(), "Update");
  bd.Query_Mount_Init();
  bd.Query_PutValue("a", "new");
  std::string text;
  EXPECT_EQ(bd.Exec_UPDATE("t", &text, 17, 0), 0) << bd.GetError();
  EXPECT_EQ(text, "UPDATE t SET a='new'  WHERE id=17;");
  EXPECT_EQ(sqlValue(db_.conn(), "SELECT a FROM t WHERE id=17"), "new");

  bd.Query_PutValue("missing", "x");
  EXPECT_EQ(bd.Exec_UPDATE("t", &text, 17, 0), 1);

  bd.Query_Mount_Init();
  bd.Query_PutValue("a", "via either");
  // The id chooses the branch: 17 updates that row and is left as it is, while 0 inserts and
  // receives the new id. After setval to 100, the next value is 101.
  unsigned id = 17;
  EXPECT_EQ(bd.Exec_INSERT_OR_UPDATE("t", &id, 0), 0);
  EXPECT_EQ(id, 17u);
  EXPECT_EQ(sqlValue(db_.conn(), "SELECT a FROM t WHERE id=17"), "via either");
  ASSERT_TRUE(runSql(db_.conn(), "SELECT setval('t_id_seq', 100)").ok);
  id = 0;
  EXPECT_EQ(bd.Exec_INSERT_OR_UPDATE("t", &id, 0), 0) << bd.GetError();
  EXPECT_EQ(id, 101u);
}

}  // namespace
