// Escaped literals and quoted identifiers for text from outside.
#include <gtest/gtest.h>

#include <string>

#include "support/pg_test.h"
#include "utils/cBD.h"
#include "utils/sql_escape.h"

using vantor::test::PgDatabase;
using vantor::test::sqlValue;

namespace {

TEST(SqlEscape, HostileTextsAreStoredAsThemselvesAndChangeNoTable) {
  PgDatabase db("sql_escape");
  ASSERT_TRUE(db.ok());
  cBD bd(db.c_str(), "SqlEscape");
  // other holds one row, so the count of 1 at the end shows that the table is still there and
  // unchanged.
  ASSERT_EQ(bd.exec2("CREATE TABLE t (id serial, s text); CREATE TABLE other (n int);"
                     "INSERT INTO other VALUES (1)"),
            0);
  const char* values[] = {
      "x'; DROP TABLE t; --",
      "x'); DROP TABLE other; --",
      "a\\'; DROP TABLE other; --",  // a backslash before the quote
      "O'Brien",
      "C:\\pasta\\ação",
      "",
  };
  for (const char* v : values) {
    // SqlLiteral returns the text with its quotes, so it is put into the statement with none
    // around it. Looking the row up with the same literal must find exactly one, which proves that
    // storing and comparing read it alike.
    std::string lit;
    ASSERT_EQ(bd.SqlLiteral(v, lit), 0) << v;
    ASSERT_EQ(bd.exec2(("INSERT INTO t (s) VALUES (" + lit + ")").c_str()), 0)
        << v << ": " << bd.GetError();
    pg_result* r = nullptr;
    ASSERT_EQ(bd.exec2(("SELECT s FROM t WHERE s = " + lit).c_str(), &r), 1) << v;
    EXPECT_EQ(bd.GetString(r, 0, 0), v);
    // exec2 hands the result over to the caller, so it has to be freed in each turn.
    cBD::resClear(&r);
  }
  EXPECT_EQ(sqlValue(db.conn(), "SELECT count(*) FROM t"), "6");
  EXPECT_EQ(sqlValue(db.conn(), "SELECT count(*) FROM other"), "1");
}

TEST(SqlEscape, QuotedIdentifiers) {
  PgDatabase db("sql_ident");
  ASSERT_TRUE(db.ok());
  cBD bd(db.c_str(), "SqlIdentifier");
  std::string name;
  ASSERT_EQ(bd.SqlIdentifier("Tabela \"estranha\"; DROP TABLE tblusuarios", name), 0);
  // The quotes inside are doubled and the whole is wrapped in quotes, so the semicolon and the
  // words after it are part of one table name.
  EXPECT_EQ(name, "\"Tabela \"\"estranha\"\"; DROP TABLE tblusuarios\"");
  ASSERT_EQ(bd.exec2(("CREATE TABLE " + name + " (n int)").c_str()), 0) << bd.GetError();
  EXPECT_EQ(bd.exec2(("SELECT n FROM " + name).c_str()), 0);
  EXPECT_EQ(sqlValue(db.conn(), "SELECT count(*) FROM tblusuarios"), "0")
      << "tblusuarios is still there";
}

TEST(SqlEscape, RefusesWhatNoLiteralCanCarry) {
  PgDatabase db("sql_refuse");
  ASSERT_TRUE(db.ok());
  cBD bd(db.c_str(), "SqlRefuse");
  std::string out = "unchanged";
  // The length is given because the constructor would otherwise stop at the zero byte: 3 letters,
  // the zero and 3 letters make 7. A refusal leaves out as it was.
  EXPECT_EQ(bd.SqlLiteral(std::string("abc\0def", 7), out), 1) << "a zero byte would cut the value";
  EXPECT_EQ(out, "unchanged");
  EXPECT_NE(std::string(bd.GetError()), "");

  cBD none("", "NoConnection");
  EXPECT_EQ(none.SqlLiteral("abc", out), 1);
  EXPECT_STREQ(none.GetError(), "DEFINA A STRING DE CONEXÃO");
  std::string why;
  // The function underneath reports success as true, where SqlLiteral returns 0, and puts the
  // reason into the last argument.
  EXPECT_FALSE(vantor::sql::EscapeLiteral(nullptr, "abc", out, &why));
  EXPECT_NE(why, "");
}

}  // namespace
