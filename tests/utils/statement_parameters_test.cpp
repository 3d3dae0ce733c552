// Write statements with their values written in, turned into one text with
// parameters; and the texts that are left as they are.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "utils/statement_parameters.h"

using vantor::db::ParameterisedStatement;
using vantor::db::ParameteriseStatement;

namespace {

struct Taken {
  const char* sql;
  const char* text;
  std::vector<std::string> values;
};

TEST(StatementParameters, ValuesBecomeParametersInOrder) {
  const Taken cases[] = {
      {"UPDATE tblmidias SET status=11,data_status='2030-01-01 22:13:24' WHERE id=1 AND "
       "(data_status < '2030-01-01 22:13:24' OR data_status IS NULL)",
       "UPDATE tblmidias SET status=$1,data_status=$2 WHERE id=$3 AND "
       "(data_status < $4 OR data_status IS NULL)",
       {"11", "2030-01-01 22:13:24", "1", "2030-01-01 22:13:24"}},
      // Names with digits, a doubled quote, signs, a decimal, a cast, a
      // quoted name and the trailing semicolon.
      {"INSERT INTO t (ns32_0,nome,\"grupo 2\",v,w) VALUES (-12,'O''Neil',+3,1.5e3,'7'::int);\n",
       "INSERT INTO t (ns32_0,nome,\"grupo 2\",v,w) VALUES ($1,$2,$3,$4,$5::int)",
       {"-12", "O'Neil", "+3", "1.5e3", "7"}},
      // A value keyword before a value; a minus after a name is an operator.
      {"WITH p AS (INSERT INTO a (n) VALUES (4) RETURNING id) INSERT INTO b (x,y,aid) "
       "SELECT 20230523,'a; b',p.id FROM p WHERE p.id-1 > -2",
       "WITH p AS (INSERT INTO a (n) VALUES ($1) RETURNING id) INSERT INTO b (x,y,aid) "
       "SELECT $2,$3,p.id FROM p WHERE p.id-$4 > $5",
       {"4", "20230523", "a; b", "1", "-2"}},
      {"DELETE FROM t WHERE name='' AND n IN (1,2)", "DELETE FROM t WHERE name=$1 AND n IN ($2,$3)",
       {"", "1", "2"}},
  };
  for (const Taken& c : cases) {
    ParameterisedStatement out;
    ASSERT_TRUE(ParameteriseStatement(c.sql, out)) << c.sql;
    EXPECT_EQ(out.text, c.text) << c.sql;
    EXPECT_EQ(out.values, c.values) << c.sql;
  }
}

TEST(StatementParameters, TextsItCannotTakeApartSafelyAreRefused) {
  const char* refused[] = {
      "UPDATE t SET a=1; DELETE FROM t",             // two statements
      "UPDATE t SET a=1 -- note",                    // comments
      "UPDATE t SET a=1 /* note */",
      "UPDATE t SET a=E'a\\'b'",                     // escape string
      "UPDATE t SET a=$$x$$",                        // dollar quotes
      "UPDATE t SET a=$1",                           // a parameter already
      "UPDATE t SET a=U&'\\0041'",                   // Unicode string
      "UPDATE t SET d=now() + interval '1 day'",     // a typed literal
      "UPDATE t SET a='never closed",
      "UPDATE t SET a=1abc",
      "INSERT INTO t SELECT n FROM u ORDER BY 1",    // a column's position
      "INSERT INTO t SELECT n, count(*) FROM u GROUP BY 1",
  };
  for (const char* sql : refused) {
    ParameterisedStatement out{"kept", {"kept"}};
    EXPECT_FALSE(ParameteriseStatement(sql, out)) << sql;
    EXPECT_EQ(out.text, "kept") << sql;
  }
}

}  // namespace
