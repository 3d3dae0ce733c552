// The configuration table tblconfig through cBD.
#include <gtest/gtest.h>

#include <string>

#include "support/pg_test.h"
#include "utils/cBD.h"

using vantor::test::PgDatabase;
using vantor::test::runSql;
using vantor::test::sqlValue;

namespace {

// Stores, reads, replaces and deletes settings through cBD on a real PostgreSQL database, then
// checks the return codes, the values handed back and the rows left in tblconfig. The calls under
// test go through bd_, while sqlValue and runSql use db_.conn() to plant or inspect rows without
// cBD in between. GoogleTest builds a new fixture for each test and SetUp creates the table first,
// so the row totals count from an empty table. Reads give 0 for a key that was found, 6 for a
// missing one and 1 when the read fails; a refused save gives 7. The last test does without the
// fixture, because it needs an object with no connection text.
class CbdConfig : public ::testing::Test {
 protected:
  // A failed ASSERT here makes GoogleTest skip the test body, so the tests can take the connection
  // and the table for granted.
  void SetUp() override {
    ASSERT_TRUE(db_.ok());
    ASSERT_EQ(bd_.CheckTableConfig(), 0) << bd_.GetError();
  }
  // The condition is pasted into the SQL as it stands, so pass literal text; "true" counts the
  // whole table. The count comes back as text, hence comparisons with "1" and not 1.
  std::string count(const std::string& where) {
    return sqlValue(db_.conn(), "SELECT count(*) FROM tblconfig WHERE " + where);
  }

  // Must stay declared before bd_, which is built from its connection text. Members are destroyed
  // in reverse order, so bd_ also goes before the database does.
  PgDatabase db_{"cbd_config"};
  cBD bd_{db_.c_str(), "CbdConfig"};
};

TEST_F(CbdConfig, CheckTableConfigCreatesTheTableOnceWithItsIndexes) {
  EXPECT_EQ(sqlValue(db_.conn(), "SELECT string_agg(indexname, ',' ORDER BY indexname) "
                                 "FROM pg_indexes WHERE tablename = 'tblconfig'"),
            "tblconfig_idx_key,tblconfig_idx_section");
  // The type "character" is blank-padded, which is why the queries in these tests trim key,
  // section and value before comparing.
  EXPECT_EQ(sqlValue(db_.conn(), "SELECT string_agg(column_name || ':' || data_type, ',' "
                                 "ORDER BY ordinal_position) FROM information_schema.columns "
                                 "WHERE table_name = 'tblconfig'"),
            "key:character,value:character,section:character,id:integer");
  EXPECT_EQ(bd_.CheckTableConfig(), 0) << "an existing table is left as it is";
}

TEST_F(CbdConfig, CheckTableTerminaisMakesTheTerminalsTableOnce) {
  ASSERT_EQ(bd_.CheckTableTerminais(), 0) << bd_.GetError();
  // This row is the witness: had the second call rebuilt the table, the count below would be 0.
  ASSERT_TRUE(runSql(db_.conn(), "INSERT INTO zavt_terminais DEFAULT VALUES").ok);
  EXPECT_EQ(bd_.CheckTableTerminais(), 0) << "an existing table is left as it is";
  // The two tables are joined without a condition, so the count is rows times indexes: 1 x 1 = 1.
  // A second index would make it 2.
  EXPECT_EQ(sqlValue(db_.conn(), "SELECT count(*) || ' ' || string_agg(indexname, ',') FROM "
                                 "zavt_terminais, pg_indexes WHERE tablename = 'zavt_terminais'"),
            "1 zavt_terminais_idx_id");
}

TEST_F(CbdConfig, RoundTripsOfEveryType) {
  EXPECT_EQ(bd_.ConfigSave("sistema", "versao_min", 6), 0);
  EXPECT_EQ(bd_.ConfigSave("sistema", "negativo", -42), 0);
  // Above the signed 32-bit maximum of 2147483647, so a detour through int would not bring it
  // back.
  EXPECT_EQ(bd_.ConfigSave("sistema", "grande", 4000000000u), 0);
  EXPECT_EQ(bd_.ConfigSave("sistema", "curto", static_cast<unsigned short>(65535)), 0);
  EXPECT_EQ(bd_.ConfigSave("sistema", "byte", static_cast<unsigned char>(200)), 0);
  EXPECT_EQ(bd_.ConfigSave("sistema", "real", 3.14159f), 0);
  EXPECT_EQ(bd_.ConfigSave("sistema", "table_version", "20240105-ação"), 0);
  RTCTime when{};
  when.year = 2024;
  when.month = 1;
  when.day = 5;
  when.hour = 8;
  when.minute = 7;
  when.second = 6;
  EXPECT_EQ(bd_.ConfigSave("tblvantors", "localvantor", &when), 0);

  int i = 0;
  EXPECT_EQ(bd_.ConfigRead("sistema", "versao_min", 0, &i), 0);
  EXPECT_EQ(i, 6);
  EXPECT_EQ(bd_.ConfigRead("sistema", "negativo", 0, &i), 0);
  EXPECT_EQ(i, -42);
  unsigned int u = 0;
  EXPECT_EQ(bd_.ConfigRead("sistema", "grande", 0u, &u), 0);
  EXPECT_EQ(u, 4000000000u);
  unsigned short s = 0;
  EXPECT_EQ(bd_.ConfigRead("sistema", "curto", static_cast<unsigned short>(0), &s), 0);
  EXPECT_EQ(s, 65535);
  unsigned char b = 0;
  EXPECT_EQ(bd_.ConfigRead("sistema", "byte", 0u, &b), 0);
  EXPECT_EQ(b, 200);
  float f = 0;
  EXPECT_EQ(bd_.ConfigRead("sistema", "real", 0.0f, &f), 0);
  EXPECT_FLOAT_EQ(f, 3.14f) << "floats are kept with two decimals";
  // Reading the column directly shows that the decimals are dropped on saving: 3.14159 is already
  // stored as "3.14".
  EXPECT_EQ(sqlValue(db_.conn(), "SELECT trim(value) FROM tblconfig WHERE trim(key) = 'real'"),
            "3.14");

  char text[512];
  EXPECT_EQ(bd_.ConfigRead("sistema", "table_version", "", text, sizeof text), 0);
  EXPECT_STREQ(text, "20240105-ação");
  u_string us;
  EXPECT_EQ(bd_.ConfigRead("sistema", "table_version", "", us), 0);
  EXPECT_EQ(us, "20240105-ação");
  // This form returns the text itself and no code, so a caller cannot tell a missing key from a
  // stored value equal to the default.
  EXPECT_EQ(bd_.ConfigRead("sistema", "table_version", u_string("padrão")), "20240105-ação");
  EXPECT_EQ(bd_.ConfigRead("sistema", "nao_existe", u_string("padrão")), "padrão");

  RTCTime back{};
  EXPECT_EQ(bd_.ConfigRead("tblvantors", "localvantor", &back), 0);
  EXPECT_EQ(back.year, 2024);
  EXPECT_EQ(back.month, 1);
  EXPECT_EQ(back.day, 5);
  EXPECT_EQ(back.hour, 8);
  EXPECT_EQ(back.minute, 7);
  EXPECT_EQ(back.second, 6);
}

TEST_F(CbdConfig, MissingKeysGiveTheDefaultAndCode6) {
  int i = 0;
  EXPECT_EQ(bd_.ConfigRead("sistema", "nao_existe", 5, &i), 6);
  EXPECT_EQ(i, 5);
  float f = 0;
  EXPECT_EQ(bd_.ConfigRead("sistema", "nao_existe", 2.5f, &f), 6);
  EXPECT_EQ(f, 2.5f);
  char text[16];
  EXPECT_EQ(bd_.ConfigRead("sistema", "nao_existe", "padrão", text, sizeof text), 6);
  EXPECT_STREQ(text, "padrão");

  RTCTime t{};
  // Stale values, so that the zeros expected below can come only from the read.
  t.year = 1999;
  t.weekday = 4;
  // The time form takes no default and answers 1 for a missing key, where the other forms answer
  // 6. Text that is no time, such as "ontem", gives the same 1.
  EXPECT_EQ(bd_.ConfigRead("tblvantors", "localvantor", &t), 1);
  EXPECT_EQ(t.year, 0);
  EXPECT_EQ(t.weekday, 0) << "the record is cleared";
  ASSERT_EQ(bd_.ConfigSave("tblvantors", "localvantor", "ontem"), 0);
  EXPECT_EQ(bd_.ConfigRead("tblvantors", "localvantor", &t), 1);
  EXPECT_EQ(t.year, 0);

  // A text that is not a number was found: 0 and the value 0.
  ASSERT_EQ(bd_.ConfigSave("sistema", "modelo", "abc"), 0);
  // Neither 9 nor the default 5 can pass for the expected 0.
  i = 9;
  EXPECT_EQ(bd_.ConfigRead("sistema", "modelo", 5, &i), 0);
  EXPECT_EQ(i, 0);
}

TEST_F(CbdConfig, KeysMatchByTrimmedCaseInsensitiveEqualityNeverAsPatterns) {
  // A row written by another program, blank-padded and in other letters.
  ASSERT_TRUE(runSql(db_.conn(), "INSERT INTO tblconfig (key, section, value) VALUES "
                                 "('  Sinc ', 'SYSTEM ', '12'), ('s_nc', 'system', '7'), "
                                 "('100%', 'system', '8')")
                  .ok);
  int i = 0;
  EXPECT_EQ(bd_.ConfigRead("system", "sinc", 0, &i), 0);
  EXPECT_EQ(i, 12);
  EXPECT_EQ(bd_.ConfigRead(" System", "SINC  ", 0, &i), 0);
  EXPECT_EQ(i, 12);
  // '_' and '%' mean themselves.
  EXPECT_EQ(bd_.ConfigRead("system", "s_nc", 0, &i), 0);
  // As a LIKE pattern s_nc would also match Sinc, whose value is 12.
  EXPECT_EQ(i, 7);
  // As patterns these three would each match a planted row, "1%" for example the key 100%.
  EXPECT_EQ(bd_.ConfigRead("system", "1%", 0, &i), 6);
  EXPECT_EQ(bd_.ConfigRead("system", "%", 0, &i), 6);
  EXPECT_EQ(bd_.ConfigRead("system", "s%", 0, &i), 6);
  EXPECT_EQ(bd_.ConfigRead("system", "100%", 0, &i), 0);
  EXPECT_EQ(i, 8);
  ASSERT_EQ(bd_.ConfigSave("system", "s%", 0), 0);
  // Three planted rows plus the new one. Had s% acted as a pattern, Sinc and s_nc would be gone
  // and 2 rows left.
  EXPECT_EQ(count("upper(trim(section)) = 'SYSTEM'"), "4") << "saving s% deleted no other key";
}

TEST_F(CbdConfig, SaveReplacesEveryMatchingRowAndNothingElse) {
  ASSERT_TRUE(runSql(db_.conn(), "INSERT INTO tblconfig (key, section, value) VALUES "
                                 "('modelo', 'sistema', '1'), ('MODELO ', 'Sistema', '2'), "
                                 "('versao_min', 'sistema', '6'), ('modelo', 'outra', '3')")
                  .ok);
  ASSERT_EQ(bd_.ConfigSave("sistema", "modelo", 0), 0);
  // Both spellings, "modelo" and "MODELO ", count as the same key, so two rows become one.
  EXPECT_EQ(count("upper(trim(key)) = 'MODELO' AND upper(trim(section)) = 'SISTEMA'"), "1");
  EXPECT_EQ(sqlValue(db_.conn(), "SELECT trim(value) FROM tblconfig WHERE trim(key) = 'modelo' "
                                 "AND trim(section) = 'sistema'"),
            "0");
  EXPECT_EQ(count("trim(key) = 'versao_min'"), "1");
  EXPECT_EQ(count("trim(section) = 'outra'"), "1");
}

TEST_F(CbdConfig, DeleteRemovesEveryRowOfTheKeyAndNothingElse) {
  ASSERT_TRUE(runSql(db_.conn(), "INSERT INTO tblconfig (key, section, value) VALUES "
                                 "('modelo', 'sistema', '1'), ('MODELO ', 'Sistema', '2'), "
                                 "('modelos', 'sistema', '4'), ('modelo', 'outra', '3')")
                  .ok);
  // Deleting a key that matches no row still counts as success.
  EXPECT_EQ(bd_.ConfigDelete("sistema", "model_"), 0) << "a pattern character means itself";
  EXPECT_EQ(count("true"), "4");
  EXPECT_EQ(bd_.ConfigDelete("sistema", "modelo"), 0);
  EXPECT_EQ(count("upper(trim(key)) = 'MODELO' AND upper(trim(section)) = 'SISTEMA'"), "0");
  EXPECT_EQ(count("true"), "2") << "the longer key and the other section stay";
  EXPECT_EQ(bd_.ConfigDelete("sistema", "modelo"), 0) << "nothing left to remove";
  int value = 0;
  EXPECT_EQ(bd_.ConfigRead("sistema", "modelo", 9, &value), cBD::kNotFound);
  EXPECT_EQ(value, 9);
}

TEST_F(CbdConfig, ARefusedValueLeavesTheOldRowInPlace) {
  ASSERT_EQ(bd_.ConfigSave("sistema", "table_version", "v1"), 0);
  std::string tooLong(256, 'x');
  // The refusal must not cost the old value: the reads after both refused saves still find "v1".
  EXPECT_EQ(bd_.ConfigSave("sistema", "table_version", tooLong.c_str()), 7);
  char text[512];
  EXPECT_EQ(bd_.ConfigRead("sistema", "table_version", "", text, sizeof text), 0);
  EXPECT_STREQ(text, "v1");
  EXPECT_EQ(bd_.ConfigSave("sistema", "table_version", "5 €"), 7) << "not representable";
  EXPECT_EQ(bd_.ConfigRead("sistema", "table_version", "", text, sizeof text), 0);
  EXPECT_STREQ(text, "v1");
}

TEST_F(CbdConfig, TextReadsAreCutToTheBuffer) {
  ASSERT_EQ(bd_.ConfigSave("sistema", "texto", "abcdef"), 0);
  // Room for three characters and the terminating zero, so "abcdef" becomes "abc". The cut is not
  // reported: the code stays 0.
  char text[4];
  EXPECT_EQ(bd_.ConfigRead("sistema", "texto", "", text, sizeof text), 0);
  EXPECT_STREQ(text, "abc");
  char small[4];
  // The default is cut in the same way as a stored value.
  EXPECT_EQ(bd_.ConfigRead("sistema", "nao_existe", "defgh", small, sizeof small), 6);
  EXPECT_STREQ(small, "def");
}

TEST_F(CbdConfig, AHostileValueIsStoredAsText) {
  // Its quote would end an SQL literal if pasted in raw. It serves as key and as value, so both
  // paths are covered, on saving and on reading.
  const char* hostile = "x'; DROP TABLE tblconfig; --";
  ASSERT_EQ(bd_.ConfigSave("sistema", hostile, hostile), 0);
  char text[64];
  EXPECT_EQ(bd_.ConfigRead("sistema", hostile, "", text, sizeof text), 0);
  EXPECT_STREQ(text, hostile);
  EXPECT_EQ(count("true"), "1");
}

TEST(CbdConfigNoServer, FailedReadsLeaveNumbersAloneAndEmptyTexts) {
  cBD bd("", "NoServer");
  int i = 3;
  EXPECT_EQ(bd.ConfigRead("sistema", "modelo", 5, &i), 1);
  // Unlike a missing key, a failed read does not hand out the default: i keeps 3 and does not
  // become 5.
  EXPECT_EQ(i, 3);
  char text[8] = "old";
  EXPECT_EQ(bd.ConfigRead("sistema", "modelo", "d", text, sizeof text), 1);
  // A text buffer is emptied, so neither "old" nor the default "d" remains.
  EXPECT_STREQ(text, "");
  // With no code to return, this form falls back to the default on failure too.
  EXPECT_EQ(bd.ConfigRead("sistema", "modelo", u_string("padrão")), "padrão");
  EXPECT_NE(bd.ConfigSave("sistema", "modelo", 1), 0);
  EXPECT_EQ(bd.CheckTableConfig(), 1);
}

}  // namespace
