// Byte-array columns and statements queued behind the next one.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>

#include "support/pg_test.h"
#include "support/test_support.h"
#include "utils/data_reader.h"

using vantor::test::fileBytes;
using vantor::test::PgDatabase;
using vantor::test::runSql;
using vantor::test::sqlValue;
using ZAVT::DataReader;

namespace {

// Writes byte-array columns from raw bytes and from base64, copies them out to files, and queues
// statements that leave with the next one. Each test fills table b through a reader or through
// db_.conn(), then checks the rows or the files. The helper here tells whether a failed export
// left a file behind.
bool exists(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0;
}

class Bytea : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(db_.ok());
    ASSERT_TRUE(runSql(db_.conn(), "CREATE TABLE b (id serial PRIMARY KEY, dado bytea)").ok);
  }

  PgDatabase db_{"dr_bytea"};
};

TEST_F(Bytea, BytesRoundTripThroughTheColumnAndAFile) {
  std::string dir = vantor::test::freshDir("dr-bytea");
  DataReader w("Writer");
  w.Connect(db_.conn());
  // The bytes are chosen to hurt: zero ends a C string, 0x27 is the quote that ends an SQL
  // literal, and 0xFF never occurs in UTF-8.
  unsigned char bytes[] = {0x00, 0x27, 0xFF};
  w.InsertOrUpdateInit();
  w.set("dado", bytes, 3);
  int first = w.Insert("b", "");
  ASSERT_GT(first, 0) << w.error;
  w.InsertOrUpdateInit();
  // ACf/ holds the 6-bit groups 0, 2, 31 and 63, which join into the bytes 00 27 FF, the same as
  // in the first row.
  w.setBase64ConvertToBinAndPutIntoCol("dado", "ACf/");
  int second = w.Insert("b", "");
  ASSERT_GT(second, 0) << w.error;
  w.InsertOrUpdateInit();
  w.setBase64ConvertToBinAndPutIntoCol("dado", "not base64!");
  EXPECT_EQ(w.colSearch("dado"), 0) << "undecodable text puts nothing";
  EXPECT_EQ(sqlValue(db_.conn(), "SELECT string_agg(encode(dado, 'hex'), ',' ORDER BY id) FROM b"),
            "0027ff,0027ff");

  // Read back by a reader of its own, on a connection of its own.
  DataReader r("Reader");
  r.Connect(db_.conn());
  ASSERT_EQ(r.execFmt("SELECT id, dado FROM b WHERE id=%d", first), 1);
  ASSERT_TRUE(r.Read());
  // Column numbers start at 0, so dado is 1 behind id.
  std::string byNumber = dir + "/by-number.bin";
  std::string byName = dir + "/by-name.bin";
  ASSERT_EQ(r.GetByteAToFile(1, byNumber.c_str()), 0) << r.error;
  ASSERT_EQ(r.GetByteAToFile("dado", byName.c_str()), 0) << r.error;
  // The explicit length is needed because the first byte is zero; without it the expected string
  // would be empty.
  EXPECT_EQ(fileBytes(byNumber), std::string("\x00\x27\xff", 3));
  EXPECT_EQ(fileBytes(byName), std::string("\x00\x27\xff", 3));
}

TEST_F(Bytea, FailuresToWriteAFileSayWhy) {
  std::string dir = vantor::test::freshDir("dr-bytea-fail");
  ASSERT_TRUE(runSql(db_.conn(), "INSERT INTO b (dado) VALUES (NULL), ('\\x01')").ok);
  DataReader r("Failures");
  r.Connect(db_.conn());
  ASSERT_EQ(r.exec("SELECT dado FROM b ORDER BY id"), 2);
  ASSERT_TRUE(r.Read());
  std::string nullFile = dir + "/null.bin";
  // A NULL column is refused before the file is created, so no empty file can pass for an empty
  // value.
  EXPECT_EQ(r.GetByteAToFile(0, nullFile.c_str()), 1);
  EXPECT_FALSE(exists(nullFile));
  EXPECT_EQ(r.GetByteAToFile("no_such_column", nullFile.c_str()), 1);
  ASSERT_TRUE(r.Read());
  // This row does hold a byte, so the failure can only come from opening the path.
  std::string nowhere = dir + "/missing/folder/x.bin";
  EXPECT_EQ(r.GetByteAToFile(0, nowhere.c_str()), 1);
  EXPECT_EQ(r.error, "Não foi possível criar o arquivo: " + nowhere);
}

TEST_F(Bytea, QueuedStatementsTravelOnceBehindTheNextStatement) {
  ASSERT_TRUE(runSql(db_.conn(), "INSERT INTO b (dado) VALUES ('\\x01'), ('\\x02'), ('\\x03')").ok);
  DataReader r("Queue");
  r.Connect(db_.conn());
  // appendf only queues. The DELETE leaves together with the INSERT below, so rows 1 to 3 become
  // 2, 3 and 4.
  r.appendf("DELETE FROM b WHERE id=%d", 1);
  EXPECT_EQ(r.exec("INSERT INTO b (dado) VALUES ('\\x04');"), 0) << r.error;
  EXPECT_EQ(sqlValue(db_.conn(), "SELECT string_agg(id::text, ',' ORDER BY id) FROM b"), "2,3,4");
  // Row 1 is put back so that a second sending of the queued DELETE would be noticed.
  ASSERT_TRUE(runSql(db_.conn(), "INSERT INTO b (id, dado) VALUES (1, '\\x01')").ok);
  EXPECT_EQ(r.exec("SELECT 1"), 1);
  EXPECT_EQ(sqlValue(db_.conn(), "SELECT count(*) FROM b WHERE id=1"), "1") << "sent only once";

  // A new column set forgets what was queued.
  r.appendf("DELETE FROM b WHERE id=%d", 1);
  // Starting a column set also empties the queue, so anything that must still be sent has to be
  // queued after this call.
  r.InsertOrUpdateInit();
  EXPECT_EQ(r.exec("SELECT 1"), 1);
  EXPECT_EQ(sqlValue(db_.conn(), "SELECT count(*) FROM b WHERE id=1"), "1");
}

}  // namespace
