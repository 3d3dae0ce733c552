// Photos through cBD: stored from a file into tblfotos and written back to
// the folder of photo files that caches the table.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>

#include "support/pg_test.h"
#include "support/scoped_state.h"
#include "support/test_support.h"
#include "utils/cBD.h"
#include "utils/data_reader.h"

using vantor::test::fileBytes;
using vantor::test::PgDatabase;
using vantor::test::runSql;
using vantor::test::ScopedSetting;
using vantor::test::sqlValue;

namespace {

// Checks the way of a photo through cBD: Image_Save reads a file into a tblfotos row, and
// Image_Load and Image_Load2 write the row back to a file unless that file is already there. The
// tests also pin the results of failed saves and loads, the building of file names from id and
// kind number, and the same storage reached through DataReader. The fixture supplies a three-byte
// input file and a database.
bool isFolder(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

class Photos : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(db_.ok());
    // The length 3 is needed: the first byte is zero, and without a length the string would end
    // there and be empty. The zero and 0xff also show that the bytes are stored unchanged.
    std::ofstream(dir_ + "/in.jpg", std::ios::binary) << std::string("\x00\x27\xff", 3);
  }

  std::string dir_ = vantor::test::freshDir("cbd-photos");
  PgDatabase db_{"cbd_photos"};
};

TEST_F(Photos, APhotoIsStoredAndWrittenBackOnce) {
  cBD bd(db_.c_str(), "Photos");
  unsigned int id = 0;
  u_string error;
  // The last two arguments are vtipo and then vid, here 2 and 55; DataReader::SaveImage takes them
  // the other way round.
  ASSERT_EQ(bd.Image_Save((dir_ + "/in.jpg").c_str(), 42, "rosto", &id, &error, 2, 55), 0)
      << error;
  ASSERT_GT(id, 0u);
  EXPECT_EQ(sqlValue(db_.conn(), "SELECT encode(foto, 'hex') || '|' || user_id || '|' || tipo ||"
                                 " '|' || vtipo || '|' || vid || '|' || sinc FROM tblfotos"
                                 " WHERE id=" + std::to_string(id)),
            "0027ff|42|rosto|2|55|0");

  const std::string cache = dir_ + "/cache";
  // The cache folder does not exist yet; loading makes it and names the file from the id and the
  // last argument.
  ASSERT_EQ(bd.Image_Load(id, "rosto", &error, cache.c_str(), 1), 0) << error;
  const std::string file = cache + "/" + std::to_string(id) + "-1.jpg";
  EXPECT_EQ(fileBytes(file), std::string("\x00\x27\xff", 3));

  // The file is the cache: found there, the row is not asked for again.
  ASSERT_TRUE(runSql(db_.conn(), "DELETE FROM tblfotos").ok);
  // With the row deleted, 0 can only come from the file. The next call asks for another path,
  // finds neither file nor row, and gives kNoPhoto.
  EXPECT_EQ(bd.Image_Load2(id, "rosto", &error, file.c_str()), 0);
  EXPECT_EQ(bd.Image_Load2(id, "rosto", &error, (file + ".outro").c_str()), cBD::kNoPhoto);
}

TEST_F(Photos, LoadsThatFindNoPhoto) {
  cBD bd(db_.c_str(), "Photos");
  unsigned int id = 0;
  ASSERT_EQ(bd.Image_Save((dir_ + "/in.jpg").c_str(), 1, nullptr, &id, nullptr, 0, 0), 0);
  ASSERT_TRUE(runSql(db_.conn(), "INSERT INTO tblfotos (id, foto) VALUES (9001, '')").ok);
  struct Case {
    unsigned int id;
    const char* kind;
    int result;
  };
  // Two failures are kept apart: kNoPhoto when no row fits the id and kind, 1 for an id of 0 or a
  // row whose photo is empty.
  const Case cases[] = {
      {0, nullptr, 1},
      {id, "documento", cBD::kNoPhoto},  // the row is of another kind
      {id + 1000, nullptr, cBD::kNoPhoto},
      {9001, nullptr, 1},  // an empty photo
      {id, " ", 0},        // stored without a kind: a blank
  };
  for (const Case& c : cases) {
    // Each case has its own target, because a file left by an earlier case would count as the
    // cached photo.
    const std::string target = dir_ + "/load-" + std::to_string(c.id) + (c.kind ? c.kind : "");
    u_string error;
    EXPECT_EQ(bd.Image_Load2(c.id, c.kind, &error, target.c_str()), c.result) << c.id;
    EXPECT_EQ(fileBytes(target).empty(), c.result != 0) << "a file only for a photo";
  }
}

TEST_F(Photos, SavesThatFail) {
  cBD bd(db_.c_str(), "Photos");
  // Starts at 77 to show that a failed save sets the id to 0, so an old id is not taken for the
  // new photo's.
  unsigned int id = 77;
  u_string error;
  EXPECT_EQ(bd.Image_Save((dir_ + "/missing.jpg").c_str(), 1, "rosto", &id, &error, 0, 0), 1);
  EXPECT_EQ(error, "Erro ao abrir o arquivo da imagem!");
  EXPECT_EQ(id, 0u);
  // A kind of 32 characters is too long: the save fails, and the count below shows that no
  // shortened row was stored.
  EXPECT_EQ(bd.Image_Save((dir_ + "/in.jpg").c_str(), 1, std::string(32, 'k').c_str(), &id,
                          &error, 0, 0),
            1);
  EXPECT_EQ(sqlValue(db_.conn(), "SELECT count(*) FROM tblfotos"), "0");
}

TEST_F(Photos, PathsAreMadeFromTheIdAndKindNumber) {
  cBD bd;
  char withSlash[2048], withoutSlash[2048], name[32];
  ASSERT_EQ(bd.Imagem_MontaNome(12, withSlash, (dir_ + "/a/").c_str(), 3), 0);
  ASSERT_EQ(bd.Imagem_MontaNome(12, withoutSlash, (dir_ + "/a").c_str(), 3), 0);
  EXPECT_STREQ(withSlash, withoutSlash);
  EXPECT_EQ(std::string(withSlash), dir_ + "/a/12-3.jpg");
  EXPECT_TRUE(isFolder(dir_ + "/a")) << "a missing folder is made";
  bd.Imagem_MontaNome(12, name, 4);
  EXPECT_STREQ(name, "12-4.jpg");

  // Without a folder argument the path falls back to fotos below data_dir, and that folder is made
  // too.
  ScopedSetting data("data_dir", dir_ + "/dados");
  char byDefault[2048];
  ASSERT_EQ(bd.Imagem_MontaNome(5, byDefault, nullptr, 0), 0);
  EXPECT_EQ(std::string(byDefault), dir_ + "/dados/fotos/5-0.jpg");
  EXPECT_TRUE(isFolder(dir_ + "/dados/fotos"));
}

TEST_F(Photos, TheDataReaderStoresThroughTheDatabaseObject) {
  ZAVT::DataReader reader("Photos");
  reader.Connect(db_.conn());
  // Here vid (31) comes before vtipo (1), the reverse of Image_Save; the query below would show
  // them swapped.
  const uint32_t id = reader.SaveImage((dir_ + "/in.jpg").c_str(), "doc", 8, 31, 1);
  ASSERT_GT(id, 0u);
  EXPECT_EQ(sqlValue(db_.conn(), "SELECT encode(foto, 'hex') || '|' || vid || '|' || vtipo"
                                 " FROM tblfotos WHERE id=" + std::to_string(id)),
            "0027ff|31|1");
  EXPECT_EQ(reader.Password_MD5Mod("abc"), "9098b617171e5464c43a69093fed6963");
}

}  // namespace
