/*
 * Exercises the file functions on a temporary tree: opening, sizing, truncating, making folders,
 * copying, moving, dates and folder searches. Most tests act through a drive name such as
 * "S:new.dat" and then look at the real file under card_ or scratch_. Names with "S:" end up in
 * upper case on disk, while plain names and host paths keep their case. Several return values are
 * unusual, for example a size that is one too large and a close that answers -1, and the tests fix
 * these as they are.
 */
#include "platform/fs_files.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <ctime>
#include <filesystem>
#include <set>
#include <string>

#include "platform/fs_find.h"
#include "platform/fs_streams.h"
#include "platform/open_file_registry.h"
#include "platform_fixture.h"

namespace {

using FsFilesTest = vantor::test::PlatformTreeTest;

TEST_F(FsFilesTest, OpeningAMissingFileForUpdateCreatesItWith128ZeroBytes) {
  FILE* stream = _FS_fopen("S:new.dat", "rb+");
  ASSERT_NE(stream, nullptr);
  // The reported size is the length plus one, so a new file of 128 bytes gives 129.
  EXPECT_EQ(FS_GetFileSize(stream), FS_NEW_FILE_ZERO_BYTES + 1);
  EXPECT_EQ(FS_fwrite("ab", 1, 2, stream), 2u);  // open for update
  // Closing answers -1 even here, so the result says nothing about success. The caller's pointer
  // is set to null.
  EXPECT_EQ(_FS_fclose_internal(&stream), -1);
  EXPECT_EQ(stream, nullptr);
  // The two letters replace the first two zeros, so the stream stood at the start after creation
  // and the length did not change.
  EXPECT_EQ(readFile(card_ + "NEW.DAT"), "ab" + std::string(FS_NEW_FILE_ZERO_BYTES - 2, '\0'));

  // "a+" creates a missing file itself (empty); the zeros are its fallback
  // for an open that fails.
  stream = _FS_fopen("S:log.dat", "a+");
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(FS_GetFileSize(stream), 1);
  _FS_fclose_internal(&stream);

  EXPECT_EQ(_FS_fopen("S:missing.dat", "r"), nullptr);
  // A missing file is created for update, but a missing parent folder is not.
  EXPECT_EQ(_FS_fopen("S:no-folder/x.dat", "rb+"), nullptr);
  EXPECT_EQ(_FS_fopen("S:../escape", "w"), nullptr);
  EXPECT_FALSE(std::filesystem::exists(data_ + "/cvesnor/escape"));
}

TEST_F(FsFilesTest, FileSizeIsTheLengthPlusOneAndKeepsThePosition) {
  writeFile(card_ + "EMPTY", "");
  writeFile(card_ + "TEN", "0123456789");
  FILE* empty = _FS_fopen("S:empty", "rb");
  FILE* ten = _FS_fopen("S:ten", "rb");
  ASSERT_NE(empty, nullptr);
  ASSERT_NE(ten, nullptr);
  EXPECT_EQ(FS_GetFileSize(empty), 1);
  ASSERT_EQ(FS_fseek(ten, 4, SEEK_SET), 0);
  EXPECT_EQ(FS_GetFileSize(ten), 11);
  // Still '4', the character at offset 4, so measuring the size put the position back. Reading it
  // moves the position to 5.
  EXPECT_EQ(FS_fgetc(ten), '4');
  int32_t position = -1;
  EXPECT_EQ(FS_fgetpos(ten, &position), 0);
  EXPECT_EQ(position, 5);
  _FS_fclose_internal(&empty);
  _FS_fclose_internal(&ten);
  EXPECT_EQ(_FS_fclose_internal(nullptr), -1);
}

TEST_F(FsFilesTest, TruncateCutsTheRegisteredStreamsOwnFile) {
  // The registry keeps names upper-cased; the file of a name whose case
  // matters must still be the one cut.
  writeFile(card_ + "dados/log.txt", "keep-this|drop-this");
  writeFile(card_ + "DADOS/LOG.TXT", "another file");
  // FS_fopen enters the stream in the registry, which FS_truncate needs to find the file. The name
  // has no drive, so its case is kept.
  FILE* stream = FS_fopen("dados/log.txt", "rb+");
  ASSERT_NE(stream, nullptr);
  // "keep-this" is nine characters long, so the cut at the current position removes everything
  // from the "|" on.
  ASSERT_EQ(FS_fseek(stream, 9, SEEK_SET), 0);
  EXPECT_EQ(FS_truncate(stream), 0);
  FS_fclose_internal(&stream);
  EXPECT_EQ(readFile(card_ + "dados/log.txt"), "keep-this");
  EXPECT_EQ(readFile(card_ + "DADOS/LOG.TXT"), "another file");

  // Opened directly with std::fopen, this stream is unknown to the registry: truncating it answers
  // -1 and leaves the file alone.
  FILE* unregistered = std::fopen((card_ + "dados/log.txt").c_str(), "rb+");
  EXPECT_EQ(FS_truncate(unregistered), -1);
  std::fclose(unregistered);
  EXPECT_EQ(readFile(card_ + "dados/log.txt"), "keep-this");
}

TEST_F(FsFilesTest, FoldersWithBlanksAndShellCharactersAreMadeExactly) {
  for (const char* name : {"S:a b;touch x", "S:$(id)/`x`/c d"}) EXPECT_EQ(FS_mkdir(name), 0) << name;
  EXPECT_TRUE(std::filesystem::is_directory(card_ + "A B;TOUCH X"));
  EXPECT_TRUE(std::filesystem::is_directory(card_ + "$(ID)/`X`/C D"));
  // A shell given the first name would have run "touch x" and left this file behind.
  EXPECT_FALSE(std::filesystem::exists("x"));
  EXPECT_EQ(FS_mkdir("S:a b;touch x"), 0);  // already there, as "mkdir -p"

  writeFile(scratch_ + "/plain", "x");
  EXPECT_EQ(FS_CreateDir((scratch_ + "/p q/r;s").c_str()), 0);
  EXPECT_TRUE(std::filesystem::is_directory(scratch_ + "/p q/r;s"));
  // A folder cannot be made below a plain file, so this fails with 1.
  EXPECT_EQ(FS_CreateDir((scratch_ + "/plain/below").c_str()), 1);
  EXPECT_EQ(FS_mkdir("S:../../outside"), 1);

  EXPECT_EQ(FS_DirExists("S:a b;touch x"), FS_DIR_EXISTS);
  EXPECT_EQ(FS_DirExists("S:nothing"), FS_DIR_MISSING);
  EXPECT_EQ(FS_DirectoryExists(scratch_.c_str()), FS_DIR_EXISTS);
  // A plain file exists at this path, but it does not count as a folder.
  EXPECT_EQ(FS_DirectoryExists((scratch_ + "/plain").c_str()), FS_DIRECTORY_MISSING);
  EXPECT_EQ(FS_DirectoryExists(nullptr), FS_DIRECTORY_MISSING);

  EXPECT_EQ(FS_SetFolderA((scratch_ + "/folder a").c_str()), 0);
  EXPECT_TRUE(std::filesystem::is_directory(scratch_ + "/folder a"));
}

TEST_F(FsFilesTest, CopyAndMoveTakeNamesAsTheyAreAndGoIntoAFolder) {
  const std::string odd = scratch_ + "/a b;$(rm -rf x)";
  writeFile(odd, "payload");
  std::filesystem::create_directories(scratch_ + "/into");

  EXPECT_EQ(FS_CopyFile(odd.c_str(), (scratch_ + "/copy").c_str()), 0);
  EXPECT_EQ(readFile(scratch_ + "/copy"), "payload");
  // The old content is longer than "payload", so a copy that did not cut the target would leave a
  // tail.
  writeFile(scratch_ + "/copy", "older, longer content");
  EXPECT_EQ(FS_CopyFile(odd.c_str(), (scratch_ + "/copy").c_str()), 0);  // replaced
  EXPECT_EQ(readFile(scratch_ + "/copy"), "payload");
  // When the target is a folder, the copy goes inside it under the source's own name.
  EXPECT_EQ(FS_CopyFile(odd.c_str(), (scratch_ + "/into").c_str()), 0);
  EXPECT_EQ(readFile(scratch_ + "/into/a b;$(rm -rf x)"), "payload");
  EXPECT_NE(FS_CopyFile((scratch_ + "/none").c_str(), (scratch_ + "/copy2").c_str()), 0);

  // The results of moves are judged by the files on disk alone.
  FS_MoveFile(odd.c_str(), (scratch_ + "/moved").c_str());
  EXPECT_FALSE(std::filesystem::exists(odd));
  EXPECT_EQ(readFile(scratch_ + "/moved"), "payload");
  FS_MoveFile((scratch_ + "/moved").c_str(), (scratch_ + "/into").c_str());
  EXPECT_EQ(readFile(scratch_ + "/into/moved"), "payload");
  FS_MoveFile((scratch_ + "/none").c_str(), (scratch_ + "/x").c_str());  // only logged
  EXPECT_FALSE(std::filesystem::exists(scratch_ + "/x"));

  writeFile(card_ + "GONE", "x");
  EXPECT_EQ(FS_remove("S:gone"), 0);
  EXPECT_FALSE(std::filesystem::exists(card_ + "GONE"));
  EXPECT_EQ(FS_remove("S:gone"), 0);  // nothing to remove: not reported
  // A single character is too short to be a valid name. That is an error, unlike a valid name with
  // no file behind it.
  EXPECT_EQ(FS_remove("x"), 1);
}

TEST_F(FsFilesTest, FileDateGivesTheLocalModificationTime) {
  const std::string path = scratch_ + "/dated";
  writeFile(path, "x");
  struct tm when {};
  when.tm_year = 2024 - 1900;
  when.tm_mon = 2;  // March
  when.tm_mday = 5;
  when.tm_hour = 13;
  when.tm_min = 28;
  when.tm_sec = 54;
  // Lets mktime work out whether daylight saving time applies on that date.
  when.tm_isdst = -1;
  const time_t stamp = mktime(&when);
  const struct timespec times[2] = {{stamp, 0}, {stamp, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);

  RTCTime date{};
  // These two values are set beforehand to show that the call does not touch them.
  date.weekday = 6;
  date.subSecond = 77;
  // The result packs seconds, minutes, hours and day into one byte each, from the lowest up: 54,
  // 28, 13 and 5 give 0x050D1C36. Month and year come only through the structure.
  EXPECT_EQ(FS_GetFileDate(path.c_str(), &date), 54 + 28 * 256 + 13 * 65536 + 5 * 16777216);
  EXPECT_EQ(date.year, 2024);
  EXPECT_EQ(date.month, 3);
  EXPECT_EQ(date.day, 5);
  EXPECT_EQ(date.hour, 13);
  EXPECT_EQ(date.weekday, 6);  // left as it was
  EXPECT_EQ(date.subSecond, 77u);
  EXPECT_EQ(FS_GetFileDate((scratch_ + "/none").c_str(), &date), -1);
}

TEST_F(FsFilesTest, FolderSearchListsEveryEntry) {
  writeFile(card_ + "LIST/ONE", "1");
  writeFile(card_ + "LIST/TWO", "2");
  std::filesystem::create_directories(card_ + "LIST/SUB");
  char name[FS_FIND_NAME_BYTES] = "";
  // Init already stores the first entry in `name`, and each Next overwrites the same buffer, so
  // the buffer must outlive the search.
  FS_FindFile* search = FS_FindFile_Init("S:list", name);
  ASSERT_NE(search, nullptr);
  // The first entry is taken from Init, or it would be lost. A set is used because folder entries
  // come in no fixed order.
  std::set<std::string> seen{name};
  while (FS_FindFile_Next(search) == 1) seen.insert(name);
  // Asking again after the end still answers 0.
  EXPECT_EQ(FS_FindFile_Next(search), 0);
  EXPECT_EQ(FS_FindFile_Close(search), 0);
  EXPECT_EQ(seen, (std::set<std::string>{".", "..", "ONE", "TWO", "SUB"}));

  EXPECT_EQ(FS_FindFile_Init("S:no-such-folder", name), nullptr);
  EXPECT_EQ(FS_FindFile_Init(("/" + std::string(FS_FIND_MAX_PATH + 1, 'a')).c_str(), name), nullptr);
  EXPECT_EQ(FS_FindFile_Close(nullptr), 0);
}

}  // namespace
