// The typed cell readers of cBD on real results.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "support/pg_test.h"
#include "utils/cBD.h"

using vantor::test::PgDatabase;

namespace {

class CbdCells : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(db_.ok());
    // One row of awkward cells, then two plain rows: 3 rows in all.
    ASSERT_EQ(bd_.exec2("SELECT * FROM (VALUES "
                        "(NULL::text, 'abc', ' 12', '-5', '12abc', '+7', '3000000000', "
                        "'2024-02-29 13:05:09.123-03', '2024-02-29', '2024-2-9', '  ação  ', "
                        "'abcdef', 'abcde', '1.5'),"
                        "('1','x','0','0','0','0','0','','','','','','',''),"
                        "('2','y','0','0','0','0','0','','','','','','','')) "
                        "AS v(nul, word, blank12, neg, mixed, plus, big, ts, d, shortd, accent, "
                        "six, five, flt)",
                        &r_),
              3)
        << bd_.GetError();
  }
  void TearDown() override { cBD::resClear(&r_); }

  // Must stay declared before bd_, whose initialiser reads the connection string from it; members
  // are built in the order of declaration.
  PgDatabase db_{"cbd_cells"};
  cBD bd_{db_.c_str(), "CbdCells"};
  // The result of SetUp's query, shared by the tests for reading and released in TearDown.
  pg_result* r_ = nullptr;
};

TEST_F(CbdCells, NumbersAreReadOnlyWhenTheCellStartsLikeOne) {
  struct Case {
    const char* col;
    int code;
    int value;
  } cases[] = {
      {"nul", 6, 0},     // SQL NULL reads as an empty text: not a number
      {"word", 6, 0},    // not a number
      {"blank12", 6, 0}, // a leading blank is not a number either
      {"neg", 0, -5},
      {"mixed", 0, 12},  // the leading number of the text
      {"plus", 0, 7},
  };
  for (const auto& c : cases) {
    // Starting from 99 shows that a refused cell also sets the output to 0 and doesn't just return
    // code 6.
    int v = 99;
    EXPECT_EQ(bd_.GetValue(r_, 0, c.col, &v), c.code) << c.col;
    EXPECT_EQ(v, c.value) << c.col;
    unsigned char b = 99;
    // The byte reader keeps only the low eight bits, so -5 is read as 251 with code 0.
    EXPECT_EQ(bd_.GetValue(r_, 0, c.col, &b), c.code) << c.col;
    EXPECT_EQ(b, static_cast<unsigned char>(c.value)) << c.col;
    // GetInt has no code to return: a refused cell and a real 0 look the same to its caller.
    EXPECT_EQ(bd_.GetInt(r_, 0, c.col), c.value) << c.col;
  }
  // 3000000000 is above the signed limit of 2147483647 but below the unsigned one of 4294967295,
  // so it must not pass through a signed int on the way.
  unsigned int u = 0;
  EXPECT_EQ(bd_.GetValue(r_, 0, "big", &u), 0);
  EXPECT_EQ(u, 3000000000u);
  unsigned long u64 = 0;
  EXPECT_EQ(bd_.GetValue64(r_, 0, "big", &u64), 0);
  EXPECT_EQ(u64, 3000000000ul);
  unsigned short s = 1;
  EXPECT_EQ(bd_.GetValue(r_, 0, "neg", &s), 0);
  // The low sixteen bits of -5 are 65531.
  EXPECT_EQ(s, static_cast<unsigned short>(-5));
}

TEST_F(CbdCells, RowsOutsideTheResultAndMissingColumns) {
  // Row 2 is the last row; 3 and -1 are outside.
  int v = 99;
  // The first column holds '2' in the last row, so reading 2 proves that the right row was
  // reached.
  EXPECT_EQ(bd_.GetValue(r_, 2, "nul", &v), 0);
  EXPECT_EQ(v, 2);
  for (int row : {3, -1}) {
    int i = 99;
    unsigned char b = 99;
    unsigned int u = 99;
    unsigned short s = 99;
    unsigned long l = 99;
    float f = 99;
    EXPECT_EQ(bd_.GetValue(r_, row, 0, &i), 6);
    EXPECT_EQ(bd_.GetValue(r_, row, 0, &b), 6);
    EXPECT_EQ(bd_.GetValue(r_, row, 0, &u), 6);
    EXPECT_EQ(bd_.GetValue(r_, row, 0, &s), 6);
    EXPECT_EQ(bd_.GetValue64(r_, row, 0, &l), 6);
    EXPECT_EQ(bd_.GetValueFloat(r_, row, 0, &f), 6);
    // The signed, byte and float readers zero their output; the unsigned
    // ones leave it as it was.
    EXPECT_EQ(i, 0);
    EXPECT_EQ(b, 0);
    EXPECT_EQ(f, 0.0f);
    EXPECT_EQ(u, 99u);
    EXPECT_EQ(s, 99);
    EXPECT_EQ(l, 99ul);
  }
  int missing = 99;
  // For the number readers a missing column, a missing result and a cell that is no number all
  // give the same code 6.
  EXPECT_EQ(bd_.GetValue(r_, 0, "no_such_column", &missing), 6);
  EXPECT_EQ(bd_.GetValue(nullptr, 0, 0, &missing), 6);
  u_string text = "old";
  // The text reader tells the cases apart: 7 for a column that isn't there, by name or by number,
  // and 6 for a row outside the result. Either way the old text is cleared.
  EXPECT_EQ(bd_.GetValue(r_, 0, "no_such_column", text), 7);
  EXPECT_EQ(text, "");
  EXPECT_EQ(bd_.GetValue(r_, 0, 99, text), 7);
  text = "old";
  EXPECT_EQ(bd_.GetValue(r_, 5, 1, text), 6);
  EXPECT_EQ(text, "");
}

TEST_F(CbdCells, FloatReaderAcceptsAnyText) {
  // Unlike the integer readers, this one takes 'abc' as 0 with code 0, so the code says nothing
  // about whether the cell held a number. The 1 shows that the 0 is really written.
  float f = 1;
  EXPECT_EQ(bd_.GetValueFloat(r_, 0, "word", &f), 0);
  EXPECT_EQ(f, 0.0f);
  EXPECT_EQ(bd_.GetValueFloat(r_, 0, "flt", &f), 0);
  EXPECT_FLOAT_EQ(f, 1.5f);
}

TEST_F(CbdCells, TextReadersTrimAndComeBackAsUtf8) {
  u_string text;
  EXPECT_EQ(bd_.GetValue(r_, 0, "accent", text), 0);
  EXPECT_EQ(text, "ação");
  std::string plain;
  // The blank that makes the integer readers refuse this cell is trimmed here, so the same cell
  // gives "12".
  EXPECT_EQ(bd_.GetValue(r_, 0, "blank12", &plain), 0);
  EXPECT_EQ(plain, "12");
  EXPECT_EQ(bd_.GetValue(r_, 0, "nul", &plain), 0);
  EXPECT_EQ(plain, "");
  EXPECT_EQ(bd_.GetString(r_, 0, "word"), "abc");
  EXPECT_EQ(bd_.GetString(r_, 7, "word"), "");
  // Column 10 is accent. Its length is that of the untrimmed cell: four blanks, one byte each for
  // a and o, and two each for ç and ã.
  EXPECT_EQ(bd_.GetLength(r_, 0, 10), 10)
      << "the UTF-8 bytes of '  ação  ', as the session sends them";
}

TEST_F(CbdCells, BoundedReadersReturnTheCodeInsteadOfEndingTheProcess) {
  char buf[16];
  // By name: `size` characters fit.
  EXPECT_EQ(bd_.GetValue(r_, 0, "six", buf, 5, "Teste", false), 25);
  EXPECT_STREQ(buf, "");
  EXPECT_EQ(bd_.GetValue(r_, 0, "six", buf, 5, "Teste", true), 0);
  EXPECT_STREQ(buf, "abcde");
  EXPECT_EQ(bd_.GetValue(r_, 0, "five", buf, 5, "Teste", false), 0);
  EXPECT_STREQ(buf, "abcde");
  EXPECT_EQ(bd_.GetValue(r_, 9, "five", buf, 5, "Teste", false), 6);
  EXPECT_STREQ(buf, "");

  // By number: `size` is the buffer, so a value of exactly size characters
  // keeps size - 1 of them.
  int six = PQfnumber(r_, "six"), five = PQfnumber(r_, "five");
  EXPECT_EQ(bd_.GetValue(r_, 0, six, buf, 5, "Teste", false), 25);
  EXPECT_STREQ(buf, "");
  EXPECT_EQ(bd_.GetValue(r_, 0, five, buf, 5, "Teste", false), 0);
  EXPECT_STREQ(buf, "abcd");
  EXPECT_EQ(bd_.GetValue(r_, 0, six, buf, 5, "Teste", true), 0);
  EXPECT_STREQ(buf, "abcd");
  EXPECT_EQ(bd_.GetValue(r_, -1, five, buf, 5, "Teste", false), 6);

  // A cut never splits a character: "  ação  " is 10 bytes in UTF-8, and
  // 4 of them would end inside the "ç".
  int accent = PQfnumber(r_, "accent");
  // The cut is made before the trim, so the two leading blanks use up room. Size 5 leaves 4 bytes:
  // two blanks, the a and half of the ç, which is dropped. Size 6 leaves 5, and the ç fits whole.
  EXPECT_EQ(bd_.GetValue(r_, 0, accent, buf, 5, "Teste", true), 0);
  EXPECT_STREQ(buf, "a");
  EXPECT_EQ(bd_.GetValue(r_, 0, accent, buf, 6, "Teste", true), 0);
  EXPECT_STREQ(buf, "aç");
}

TEST_F(CbdCells, DateTimeCells) {
  RTCTime t{};
  t.weekday = 3;
  // The fraction and the zone offset after the seconds are passed over: the hour stays 13, with no
  // conversion.
  EXPECT_EQ(bd_.GetValue(r_, 0, "ts", &t), 0);
  EXPECT_EQ(t.year, 2024);
  EXPECT_EQ(t.month, 2);
  EXPECT_EQ(t.day, 29);
  EXPECT_EQ(t.hour, 13);
  EXPECT_EQ(t.minute, 5);
  EXPECT_EQ(t.second, 9);
  EXPECT_EQ(t.weekday, 3) << "fields the reader does not know are left alone";

  // A cell with only a date sets the time to zero; t still held 13:05:09 from the call before.
  EXPECT_EQ(bd_.GetValue(r_, 0, "d", &t), 0);
  EXPECT_EQ(t.day, 29);
  EXPECT_EQ(t.hour, 0);
  EXPECT_EQ(t.second, 0);

  RTCTime before = t;
  // '2024-2-9' lacks the two-digit month and day. That is code 7 and leaves t alone, whereas the
  // NULL cell below gives code 6 and clears it.
  EXPECT_EQ(bd_.GetValue(r_, 0, "shortd", &t), 7);
  EXPECT_EQ(std::memcmp(&before, &t, sizeof t), 0) << "a wrong shape changes nothing";

  EXPECT_EQ(bd_.GetValue(r_, 0, "nul", &t), 6);
  EXPECT_EQ(t.year, 0);
  EXPECT_EQ(t.day, 0);
  EXPECT_EQ(bd_.GetValue(r_, 3, "ts", &t), 6);

  char text[32];
  RTCTime w{};
  w.year = 2024;
  w.month = 1;
  w.day = 5;
  w.hour = 8;
  w.minute = 7;
  w.second = 6;
  // The return value is the length without the terminator, 19 for this fixed form, so a buffer
  // needs at least 20 bytes. Single digits are padded with a zero.
  EXPECT_EQ(cBD::Time2String(&w, text), 19);
  EXPECT_STREQ(text, "2024-01-05 08:07:06");
}

TEST_F(CbdCells, ServerInterpretsDateTimeTexts) {
  RTCTime t{};
  // The fraction is dropped, not rounded: 6.75 seconds give 6.
  EXPECT_EQ(bd_.ExtractDateTime(&t, "2024-01-05 08:07:06.75"), 0);
  EXPECT_EQ(t.year, 2024);
  EXPECT_EQ(t.month, 1);
  EXPECT_EQ(t.day, 5);
  EXPECT_EQ(t.hour, 8);
  EXPECT_EQ(t.minute, 7);
  EXPECT_EQ(t.second, 6);
  // Each of these must fail as a date and clear t, which holds the good date when the loop begins.
  // The last one contains a quote, so it must be escaped to reach the server as one value.
  for (const char* bad : {"", "not a date", "2024-13-45 99:00:00", "x'); DROP TABLE t; --"}) {
    EXPECT_EQ(bd_.ExtractDateTime(&t, bad), 1) << bad;
    EXPECT_EQ(t.year, 0);
    EXPECT_EQ(t.day, 0);
  }
  EXPECT_EQ(bd_.ExtractDateTime(r_, &t, "ts", 0), 0);
  EXPECT_EQ(t.year, 2024);
  EXPECT_EQ(t.day, 29);
  // Reading from a result, a missing column and a cell that is no date both give 6, not the 1 that
  // a plain text gives.
  EXPECT_EQ(bd_.ExtractDateTime(r_, &t, "no_such_column", 0), 6);
  EXPECT_EQ(t.year, 0);
  EXPECT_EQ(bd_.ExtractDateTime(r_, &t, "word", 0), 6);
}

TEST_F(CbdCells, AccentedTextRoundTripsThroughATable) {
  ASSERT_EQ(bd_.exec2("CREATE TABLE t (s varchar(4)); INSERT INTO t VALUES ('ação')"), 0)
      << bd_.GetError() << " (4 characters fit a varchar(4) in Latin-1)";
  pg_result* r = nullptr;
  // The WHERE finds the row only if the literal and the stored text went through the same
  // conversion; the read then checks the way back.
  ASSERT_EQ(bd_.exec2("SELECT s FROM t WHERE s = 'ação'", &r), 1);
  EXPECT_EQ(bd_.GetString(r, 0, 0), "ação");
  cBD::resClear(&r);
}

}  // namespace
