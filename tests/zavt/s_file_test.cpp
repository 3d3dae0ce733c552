// Files of the utility library: JSON documents, base64 content, the line
// reader, new files that never follow a planted link, folder listings, the
// zlib name and the private temporary folder.
#include "zavt/s_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include <algorithm>

#include "support/test_support.h"
#include "zavt/base64.h"
#include "zavt/log.h"
#include "zavt/private_temp_folder.h"
#include "zavt/settings.h"
#include "zavt/system.h"
#include "zavt/zlib_file.h"

namespace {

using ZAVT::sFile;

// Reads the bytes unchanged. A file that cannot be opened also gives an empty string, so a
// comparison with an empty text does not prove that the file exists.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Replaces what the file held. The stream is a temporary, closed at the end of the statement, so
// the next reader sees all the data; a failure to write is not reported.
void writeFile(const std::string& path, const std::string& data) {
  std::ofstream(path, std::ios::binary) << data;
}

std::string base64(const std::string& bytes) {
  return crypto::Base64Encode(bytes.data(), bytes.size());
}

TEST(SFile, JsonDocumentsAreReadWhateverTheFileHolds) {
  const std::string dir = vantor::test::freshDir("sfile-json");
  writeFile(dir + "/ok.json", R"({"clienteId": 9, "files": []})");
  writeFile(dir + "/bad.json", R"({"clienteId": 9, )");
  writeFile(dir + "/latin1.json", "{\"nome\": \"Jos\xe9 Concei\xe7\xe3o\"}");
  writeFile(dir + "/empty.json", "");

  nlohmann::json doc;
  EXPECT_TRUE(sFile::Read((dir + "/ok.json").c_str(), doc, false));
  EXPECT_EQ(doc["clienteId"], 9);
  // The bytes e9, e7 and e3 in the file are not valid UTF-8, so they are read as Latin-1 and come
  // out as the UTF-8 text expected here.
  EXPECT_EQ(sFile::ReadJSON((dir + "/latin1.json").c_str())["nome"], "José Conceição");
  for (const char* name : {"/bad.json", "/empty.json", "/missing.json"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(sFile::Read((dir + name).c_str(), doc, false));
    // doc held a good document before the loop; a failed read must not leave it there for a caller
    // to mistake for the new one.
    EXPECT_TRUE(doc.is_discarded());
    EXPECT_TRUE(sFile::ReadJSON((dir + name).c_str()).is_discarded());
  }
  EXPECT_FALSE(sFile::Read(nullptr, doc, false));
}

TEST(SFile, WriteLeavesAWholeDocumentUnderItsNameOrNothing) {
  const std::string dir = vantor::test::freshDir("sfile-write");
  const nlohmann::json doc = {{"dtsend", "2024-03-01"}, {"files", {1, 2}}, {"nome", "ação"}};
  // The old content is longer than the new, so writing over it without cutting the file would
  // leave a tail and fail the comparison.
  writeFile(dir + "/a.json", "old content that is longer than the new one .................");
  ASSERT_TRUE(sFile::Write((dir + "/a.json").c_str(), doc, false));
  EXPECT_EQ(readFile(dir + "/a.json"), doc.dump());
  // No file with the .part ending may stay beside the finished document.
  EXPECT_FALSE(sFile::Exists(dir + "/a.json.part"));
  // A folder that does not exist: nothing is left behind.
  EXPECT_FALSE(sFile::Write((dir + "/no/a.json").c_str(), doc, false));
  // The missing folder is not made on the way either.
  EXPECT_FALSE(sFile::Exists(dir + "/no"));
}

TEST(SFile, Base64ContentBecomesANewFileAndALinkAtItsNameIsNotFollowed) {
  const std::string dir = vantor::test::freshDir("sfile-base64");
  // The explicit length is needed because the first byte is zero, where a plain C string would
  // end. The zero, 0xff and line-end bytes would show a conversion as text.
  const std::string bytes("\x00\x01\xff;linha\r\n", 10);
  const std::string path = dir + "/decoded.CSV";

  EXPECT_EQ(sFile::WriteBase64ToBinaryFile(path.c_str(), base64(bytes).c_str()),
            sFile::kBase64Written);
  EXPECT_EQ(readFile(path), bytes);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // Only the owner may read or write the decoded file.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A leftover is replaced; empty content makes an empty file.
  EXPECT_EQ(sFile::WriteBase64ToBinaryFile(path.c_str(), ""), sFile::kBase64Written);
  EXPECT_EQ(readFile(path), "");

  // A link planted at the name: the link goes, its target is untouched.
  writeFile(dir + "/victim", "keep me");
  ::unlink(path.c_str());
  ASSERT_EQ(::symlink((dir + "/victim").c_str(), path.c_str()), 0);
  EXPECT_EQ(sFile::WriteBase64ToBinaryFile(path.c_str(), base64("new").c_str()),
            sFile::kBase64Written);
  EXPECT_EQ(readFile(dir + "/victim"), "keep me");
  struct stat lst {};
  // lstat looks at the name itself; stat would follow a link and report its target as a regular
  // file, hiding a link left in place.
  ASSERT_EQ(::lstat(path.c_str(), &lst), 0);
  EXPECT_TRUE(S_ISREG(lst.st_mode));
  EXPECT_EQ(readFile(path), "new");

  // Not base64: nothing is written. A folder that is not there: the file fails.
  ::unlink(path.c_str());
  EXPECT_EQ(sFile::WriteBase64ToBinaryFile(path.c_str(), "não é base64!"),
            sFile::kBase64NotBase64);
  // The file was removed just before, so anything found here would come from the refused content.
  EXPECT_FALSE(sFile::Exists(path));
  EXPECT_EQ(sFile::WriteBase64ToBinaryFile((dir + "/no/x").c_str(), base64("x").c_str()),
            sFile::kBase64FileFailed);
}

TEST(SFile, DeleteMoveAndExists) {
  const std::string dir = vantor::test::freshDir("sfile-move");
  writeFile(dir + "/a.json", "a");
  writeFile(dir + "/b.json", "b");
  std::filesystem::create_directory(dir + "/done");
  EXPECT_TRUE(sFile::Move(dir + "/a.json", dir + "/done/a.json"));
  EXPECT_FALSE(sFile::Exists(dir + "/a.json"));
  EXPECT_EQ(readFile(dir + "/done/a.json"), "a");
  EXPECT_TRUE(sFile::Move(dir + "/b.json", dir + "/done/a.json"));  // replaces
  EXPECT_EQ(readFile(dir + "/done/a.json"), "b");
  EXPECT_FALSE(sFile::Move(dir + "/gone.json", dir + "/done/gone.json"));
  EXPECT_FALSE(sFile::Move(dir + "/done/a.json", dir + "/missing-folder/a.json"));
  // The failed move to a missing folder has left its source in place.
  EXPECT_TRUE(sFile::Exists(dir + "/done/a.json"));

  EXPECT_TRUE(sFile::Delete(dir + "/done/a.json"));
  EXPECT_FALSE(sFile::Exists(dir + "/done/a.json"));
  EXPECT_TRUE(sFile::Delete(dir + "/done/a.json"));  // nothing left: done
  EXPECT_FALSE(sFile::Delete(dir + "/done"));        // a folder is not a file
}

TEST(SFile, ReadAllTextReadsUpToItsLimitAlsoWhereNoSizeIsReported) {
  const std::string dir = vantor::test::freshDir("sfile-text");
  // Seven bytes with a zero in the middle: the text must come back with its length and not end at
  // the zero.
  writeFile(dir + "/model", std::string("Board\0x", 7));
  u_string text = "stale";
  ASSERT_TRUE(sFile::ReadAllText((dir + "/model").c_str(), text));
  EXPECT_EQ(text, std::string("Board\0x", 7));
  // A file longer than the limit is a success with the text cut, here to the first 3 of 7 bytes,
  // and not an error.
  ASSERT_TRUE(sFile::ReadAllText((dir + "/model").c_str(), text, 3));
  EXPECT_EQ(text, "Boa");
  // /proc reports a size of 0 for a file that has text.
  ASSERT_TRUE(sFile::ReadAllText("/proc/self/status", text));
  EXPECT_NE(text.find("Threads:"), std::string::npos);
  EXPECT_FALSE(sFile::ReadAllText((dir + "/missing").c_str(), text));
  // A failed read empties the text, so what /proc gave before cannot pass for this file's content.
  EXPECT_EQ(text, "");
}

TEST(SFile, TheLineReaderTellsAnEmptyLineFromTheEndAndKeepsAZeroByteInItsLine) {
  const std::string dir = vantor::test::freshDir("sfile-lines");
  // Ten bytes over the longest line the reader hands out, to show what happens to the rest.
  const std::string longLine(sFile::kMaxLineBytes + 10, 'x');
  // The length 19 keeps the part after the zero byte. The last line has no line end and must still
  // be read.
  writeFile(dir + "/lines", "um\r\n\ndois\n" + longLine + std::string("\nqua\0tro\ncinco\ntres", 19));
  sFile reader;
  u_string line;
  EXPECT_FALSE(reader.f_readline(line));  // nothing open
  ASSERT_TRUE(reader.f_open((dir + "/lines").c_str(), "rb"));
  std::vector<std::string> lines;
  while (reader.f_readline(line)) lines.push_back(line);
  // Seven lines means the ten bytes cut from the long line did not come back as a line of their
  // own.
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_EQ(lines[0], "um");
  EXPECT_EQ(lines[1], "");
  EXPECT_EQ(lines[2], "dois");
  EXPECT_EQ(lines[3].size(), sFile::kMaxLineBytes);
  // A zero byte stays in its line and joins it to no other.
  EXPECT_EQ(lines[4], std::string("qua\0tro", 7));
  EXPECT_EQ(lines[5], "cinco");
  EXPECT_EQ(lines[6], "tres");
  EXPECT_FALSE(reader.f_readline(line));
  reader.f_close();
  EXPECT_FALSE(reader.f_open((dir + "/missing").c_str(), "rb"));
}

TEST(SDirectory, ListsTheFolderFilesThatMatchInNameOrder) {
  const std::string dir = vantor::test::freshDir("sdirectory");
  // c.json is made first so that order of creation and order of name differ. The last three names
  // must be left out: another ending, a leading dot, and .json not at the end.
  for (const char* name : {"c.json", "a.json", "b.json", "d.csv", ".hidden.json", "e.json.part"})
    writeFile(dir + "/" + name, "{}");
  // This folder and the link below both match the pattern by name, yet neither is listed, although
  // the link leads to a regular file.
  std::filesystem::create_directory(dir + "/folder.json");
  ASSERT_EQ(::symlink((dir + "/a.json").c_str(), (dir + "/link.json").c_str()), 0);

  EXPECT_EQ(ZAVT::sDirectory::GetFiles(dir, "*.json", 10000),
            (std::vector<std::string>{"a.json", "b.json", "c.json"}));
  // The limit keeps the first names in order, a and b, and a slash at the end of the folder
  // changes nothing.
  EXPECT_EQ(ZAVT::sDirectory::GetFiles(dir + "/", "*.json", 2),
            (std::vector<std::string>{"a.json", "b.json"}));
  EXPECT_TRUE(ZAVT::sDirectory::GetFiles(dir + "/missing", "*.json", 10).empty());
  EXPECT_TRUE(ZAVT::sDirectory::Exists(dir));
  EXPECT_FALSE(ZAVT::sDirectory::Exists(dir + "/a.json"));
  EXPECT_FALSE(ZAVT::sDirectory::Exists(dir + "/missing"));
}

TEST(SDirectory, MakeWritableAnswersWhatItCannotMake) {
  const std::string dir = vantor::test::freshDir("sdirectory-writable");
  std::string reason;
  EXPECT_TRUE(ZAVT::sDirectory::MakeWritable(dir + "/a/b", &reason)) << reason;
  EXPECT_TRUE(ZAVT::sDirectory::Exists(dir + "/a/b"));
  EXPECT_TRUE(ZAVT::sDirectory::GetFiles(dir + "/a/b", "*", 10).empty()) << "no probe left";

  writeFile(dir + "/plain", "x");
  // Common Linux file systems allow 255 bytes in one name, so 300 cannot be made whatever the
  // user's rights. The other path fails because a plain file stands where a folder is needed.
  const std::string tooLong(300, 'n');
  for (const std::string& path : {dir + "/plain/below", dir + "/" + tooLong}) {
    // Emptied so that the reason from the previous path cannot satisfy the check.
    reason.clear();
    EXPECT_FALSE(ZAVT::sDirectory::MakeWritable(path, &reason)) << path;
    EXPECT_NE(reason.find("cannot be made"), std::string::npos) << reason;
  }
}

TEST(SCompress, TheNameOverDecompressionGivesItsResult) {
  const std::string dir = vantor::test::freshDir("scompress");
  writeFile(dir + "/plain", "1;2024-01-05 08:07:06;porta\n");
  ASSERT_EQ(ZLIB_Compress((dir + "/plain").c_str(), (dir + "/packed").c_str()), ZLIB_OK);
  // Starts as a value that differs from the expected result, so a call that leaves it unset is
  // noticed.
  int result = -1;
  // A link planted at the output's name is replaced, not written through.
  writeFile(dir + "/victim", "keep me");
  ASSERT_EQ(::symlink((dir + "/victim").c_str(), (dir + "/out").c_str()), 0);
  EXPECT_TRUE(ZAVT::sCompress::zlib_Decompress(dir + "/packed", dir + "/out", &result));
  EXPECT_EQ(result, ZLIB_OK);
  EXPECT_EQ(readFile(dir + "/out"), "1;2024-01-05 08:07:06;porta\n");
  EXPECT_EQ(readFile(dir + "/victim"), "keep me");

  // Three failures with three codes: input that is not compressed data, input that is not there,
  // and an output whose folder does not exist.
  EXPECT_FALSE(ZAVT::sCompress::zlib_Decompress(dir + "/plain", dir + "/out2", &result));
  EXPECT_EQ(result, ZLIB_ERR_DATA);
  EXPECT_FALSE(ZAVT::sCompress::zlib_Decompress(dir + "/missing", dir + "/out3", &result));
  EXPECT_EQ(result, ZLIB_ERR_INPUT);
  EXPECT_FALSE(ZAVT::sCompress::zlib_Decompress(dir + "/packed", dir + "/no/out", &result));
  EXPECT_EQ(result, ZLIB_ERR_OUTPUT);
}

// Points temp_dir at a fresh folder for each test. The settings are shared by the whole process,
// so both folders are set again afterwards.
class PrivateTempFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    base_ = vantor::test::freshDir("private-temp");
    vantor::Settings::instance().set("temp_dir", base_);
  }
  void TearDown() override {
    vantor::Settings::instance().set("temp_dir", "/dev/shm");
    vantor::Settings::instance().set("data_dir", dataDir_);
  }
  // Read while the fixture is constructed, before SetUp and the test body, so it keeps the
  // data_dir from before a test changes it.
  const std::string dataDir_ = vantor::Settings::instance().get("data_dir", "/var/lib/vantor-server");
  std::string base_;
};

TEST_F(PrivateTempFolderTest, MadeForThisUserAloneAndClosedAgainWhenOpened) {
  std::string path, error;
  ASSERT_TRUE(ZAVT::PrivateTempFolder(path, error)) << error;
  EXPECT_EQ(path, base_ + "/.zavt-" + std::to_string(::geteuid()) + "/");
  struct stat st {};
  ASSERT_EQ(::lstat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  // The mask 07777 also covers the set-user, set-group and sticky bits, so none of these may be
  // set.
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_EQ(st.st_uid, ::geteuid());

  // Opens the folder to everyone; the next call must find it, close it to 0700 again and not
  // merely accept it.
  ASSERT_EQ(::chmod(path.c_str(), 0777), 0);
  ASSERT_TRUE(ZAVT::PrivateTempFolder(path, error)) << error;
  ASSERT_EQ(::lstat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
}

// A link planted at the fixed name is never followed: the process makes a
// folder of a fresh name beside it and keeps using that one, saying so
// once. When temp_dir takes no folder at all, the data folder serves; when
// neither does, the reasons of all three come back.
TEST_F(PrivateTempFolderTest, AnUnusableFixedNameGivesAFreshFolder) {
  const std::string name = base_ + "/.zavt-" + std::to_string(::geteuid());
  std::filesystem::create_directory(base_ + "/elsewhere");
  ASSERT_EQ(::symlink((base_ + "/elsewhere").c_str(), name.c_str()), 0);
  std::string path, error;
  {
    std::ostringstream logged;
    auto logger = std::make_shared<spdlog::logger>(
        "test", std::make_shared<spdlog::sinks::ostream_sink_mt>(logged));
    vantor::log::setLogger(logger);
    ASSERT_TRUE(ZAVT::PrivateTempFolder(path, error)) << error;
    std::string again;
    ASSERT_TRUE(ZAVT::PrivateTempFolder(again, error)) << error;
    // The logger writes into a stream local to this block, so it has to be taken out before the
    // block ends.
    vantor::log::setLogger(nullptr);
    EXPECT_EQ(again, path);
    const std::string text = logged.str();
    // Each message is one line, so a single line end over two calls means the second call said
    // nothing.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
    EXPECT_NE(text.find("is not a folder (a link or a file took its name)"), std::string::npos)
        << text;
  }
  // rfind from position 0 tests only the start of the path: the fresh name is the fixed one
  // followed by a dash and more.
  EXPECT_EQ(path.rfind(name + "-", 0), 0u) << path;
  struct stat st {};
  ASSERT_EQ(::lstat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  // The link's target stays empty: nothing was made through the link.
  EXPECT_TRUE(std::filesystem::is_empty(base_ + "/elsewhere"));

  // temp_dir is a file: no folder can be made in it.
  const std::string data = vantor::test::freshDir("private-temp-data");
  vantor::Settings::instance().set("data_dir", data);
  vantor::Settings::instance().set("temp_dir", base_ + "/elsewhere/file");
  std::ofstream(base_ + "/elsewhere/file") << "x";
  ASSERT_TRUE(ZAVT::PrivateTempFolder(path, error)) << error;
  // The link stands only in the old base, so the data folder can use the fixed name without an
  // addition.
  EXPECT_EQ(path, data + "/.zavt-" + std::to_string(::geteuid()) + "/");

  // Puts a plain file at the data folder's name as well, so neither base can take a folder and the
  // call has to fail.
  std::filesystem::remove_all(data);
  std::ofstream(data) << "not a folder either";
  EXPECT_FALSE(ZAVT::PrivateTempFolder(path, error));
  EXPECT_NE(error.find("cannot create"), std::string::npos) << error;
  std::filesystem::remove(data);
}

}  // namespace
