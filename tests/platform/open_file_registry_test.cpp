/*
 * Exercises the registry of open files and the record files opened through it, using names under
 * S:, which end up in upper case in the fixture's memory-card folder. An open takes the first free
 * slot, counted from 1, so the slot numbers expected here follow from the order of the opens
 * within a test. A slot or in-use answer of 0 means that nothing is registered. Streams are given
 * back one by one, by name, or all at once in TearDown.
 */
#include "platform/open_file_registry.h"

#include <gtest/gtest.h>

#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "platform/record_file.h"
#include "platform_fixture.h"
#include "zavt/log.h"
#include "zavt/platform_state.h"

namespace {

class OpenFileRegistryTest : public vantor::test::PlatformTreeTest {
 protected:
  void SetUp() override {
    PlatformTreeTest::SetUp();
    // Comes after the base SetUp, which has by then pointed the data folder setting at this test's
    // own tree.
    FS_fopen_Init();
  }
  void TearDown() override {
    // Closes what a test left open, also after a failed ASSERT, while the settings still name the
    // test's folders.
    FS_CloseAllFiles();
    PlatformTreeTest::TearDown();
  }
};

TEST_F(OpenFileRegistryTest, OneNameIsOpenedOnceForWritingUnlessShared) {
  FILE* first = FS_fopen("S:x.txt", "w");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(FS_fopen("S:x.txt", "w"), nullptr);
  EXPECT_EQ(FS_fopen("s:X.TXT", "w"), nullptr);  // one entry, whatever the case
  FILE* shared = FS_fopen_Shared("S:x.txt", "w");
  ASSERT_NE(shared, nullptr);
  EXPECT_NE(shared, first);
  FILE* update = FS_fopen("S:x.txt", "rb+");  // another mode is another entry
  ASSERT_NE(update, nullptr);

  FILE* readerA = FS_fopen("S:x.txt", "r");
  FILE* readerB = FS_fopen("S:x.txt", "r");
  ASSERT_NE(readerA, nullptr);
  ASSERT_NE(readerB, nullptr);
  EXPECT_NE(FS_FileSlotOf(readerA), FS_FileSlotOf(readerB));

  EXPECT_EQ(FS_FileSlotOf(first), 1);
  EXPECT_EQ(FS_FileInUse("s:x.TXT"), 1);
  char name[FS_MAX_REGISTERED_NAME + 1] = "";
  // The answer is the slot number: first took 1, shared 2 and update 3, because the two refused
  // opens kept no slot.
  EXPECT_EQ(FS_GetOpenFileName(update, name), 3);
  EXPECT_STREQ(name, "S:X.TXT");

  FS_fclose_internal(&first);
  EXPECT_EQ(first, nullptr);
  EXPECT_EQ(FS_FileInUse("S:x.txt"), 2);  // the shared one is next
  FILE* again = FS_fopen("S:x.txt", "w");
  EXPECT_EQ(again, nullptr);  // the shared open still holds it for writing
  FS_fclose_internal(&shared);
  again = FS_fopen("S:x.txt", "w");
  EXPECT_NE(again, nullptr);
  EXPECT_EQ(FS_FileSlotOf(again), 1);  // the first free slot
  FS_fclose_internal(&again);
  FS_fclose_internal(&update);
  FS_fclose_internal(&readerA);
  FS_fclose_internal(&readerB);
  EXPECT_EQ(FS_FileInUse("S:x.txt"), 0);
}

TEST_F(OpenFileRegistryTest, AFailedOpenFreesItsSlot) {
  EXPECT_EQ(FS_fopen("S:missing", "r"), nullptr);
  EXPECT_EQ(FS_FileInUse("S:missing"), 0);
  FILE* stream = FS_fopen("S:present", "w");
  // Slot 1 is handed out here, so the failed read open above did not keep it.
  EXPECT_EQ(FS_FileSlotOf(stream), 1);
  FS_fclose_internal(&stream);
}

TEST_F(OpenFileRegistryTest, CloseByNameClosesInAnyModeAndIgnoresUnknownNames) {
  FILE* stream = FS_fopen("S:log.txt", "a+");
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(FS_fclose_ByName("s:LOG.txt"), 0);
  EXPECT_EQ(FS_FileInUse("S:log.txt"), 0);
  // A close by name cannot clear the caller's variable, so the old pointer value serves here only
  // as a key to look up.
  EXPECT_EQ(FS_FileSlotOf(stream), 0);
  EXPECT_EQ(FS_fclose_ByName("S:never-opened"), 0);
  EXPECT_EQ(FS_fclose_ByName(nullptr), 0);
}

TEST_F(OpenFileRegistryTest, AStreamTheRegistryDoesNotHoldIsReportedAndClosed) {
  std::ostringstream logged;
  vantor::log::setLogger(std::make_shared<spdlog::logger>(
      "test", std::make_shared<spdlog::sinks::ostream_sink_mt>(logged)));
  FILE* foreign = std::fopen((scratch_ + "/foreign").c_str(), "w");
  ASSERT_NE(foreign, nullptr);
  EXPECT_EQ(FS_fclose_internal(&foreign), 0);
  // The sink holds a reference to logged, so the logger is taken out before that stream goes out
  // of scope.
  vantor::log::setLogger(nullptr);
  EXPECT_EQ(foreign, nullptr);  // closed: AddressSanitizer would report the leak otherwise
  EXPECT_NE(logged.str().find("file-system error in FS_fclose_internal"), std::string::npos)
      << logged.str();
}

TEST_F(OpenFileRegistryTest, CloseAllFilesClosesEveryRegisteredFile) {
  std::vector<FILE*> streams;
  for (int i = 0; i < 5; ++i)
    streams.push_back(FS_fopen(("S:f" + std::to_string(i)).c_str(), "w"));
  EXPECT_EQ(FS_CloseAllFiles(), 0);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(FS_FileInUse(("S:f" + std::to_string(i)).c_str()), 0);
  // A full registry again holds 50 files.
  for (int i = 0; i < FS_MAX_OPEN_FILES; ++i)
    ASSERT_NE(FS_fopen(("S:g" + std::to_string(i)).c_str(), "w"), nullptr) << i;
  EXPECT_EQ(FS_CloseAllFiles(), 0);
}

// Opens all slots and one more; ends the process.
void openOneTooMany() {
  for (int i = 0; i < FS_MAX_OPEN_FILES; ++i)
    if (FS_fopen(("S:f" + std::to_string(i)).c_str(), "w") == nullptr) std::_Exit(3);
  // Exit handlers run on a normal exit but not on _Exit, so this line reaches stderr only if the
  // registry itself ends the process through exit. The codes 3 and 4 tell a failed preparation and
  // an open that returned from the expected end.
  std::atexit([] { std::fprintf(stderr, "status byte %d\n", ZAVTS4.status.load()); });
  FS_fopen("S:one-too-many", "w");
  std::_Exit(4);  // not reached: the open ends the process
}

TEST_F(OpenFileRegistryTest, TheOpenBeyondTheLastSlotEndsTheProcess) {
  // This style starts the test program afresh for the child, which then runs SetUp itself and
  // begins with no slot taken.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // An exit status keeps only its low 8 bits, so a negative code arrives as 256 plus that code: -1
  // would be seen as 255.
  EXPECT_EXIT(openOneTooMany(), ::testing::ExitedWithCode(256 + FS_EXIT_REGISTRY_FULL),
              "status byte 7");
}

// Record files ------------------------------------------------------------

TEST_F(OpenFileRegistryTest, FindFreeCountsFromOneAfterTheRecordsInUse) {
  // A value no search here would give, so the 1 below must have been written by the call.
  uint32_t number = 99;
  writeFile(card_ + "EMPTY.REC", "");
  EXPECT_EQ(FS_RecordFindFree("S:empty.rec", &number, 4, 10), FS_RECORD_OK);
  EXPECT_EQ(number, 1u);

  FILE* records = FS_RecordFileOpen("S:three.rec", 'w');
  ASSERT_NE(records, nullptr);
  for (uint32_t i = 0; i < 3; ++i) {
    uint8_t data[4] = {1, 2, 3, static_cast<uint8_t>(i)};
    EXPECT_EQ(FS_RecordWrite(records, i, sizeof data, data, FS_RECORD_IN_USE_FLAG), FS_RECORD_OK);
  }
  FS_fclose_internal(&records);
  // Writes take an index from 0, the search answers a number from 1: indexes 0 to 2 are in use, so
  // the free record is number 4. With a limit of 3 records, the same file has none left and the
  // number becomes 0.
  EXPECT_EQ(FS_RecordFindFree("S:three.rec", &number, 4, 10), FS_RECORD_OK);
  EXPECT_EQ(number, 4u);
  EXPECT_EQ(FS_RecordFindFree("S:three.rec", &number, 4, 3), FS_RECORD_ALL_IN_USE);
  EXPECT_EQ(number, 0u);
  EXPECT_EQ(FS_RecordFindFree("S:none.rec", &number, 4, 3), FS_RECORD_FILE_FAILED);
  EXPECT_EQ(FS_FileInUse("S:three.rec"), 0);  // every search closed its file
  EXPECT_EQ(FS_RecordFileOpen("S:three.rec", 'x'), nullptr);
}

TEST_F(OpenFileRegistryTest, AFreeRecordNeverReadsAsOneInUse) {
  FILE* records = FS_RecordFileOpen("S:flags.rec", 'w');
  ASSERT_NE(records, nullptr);
  uint8_t data[3] = {7, 8, 9};
  ASSERT_EQ(FS_RecordWrite(records, 0, 3, data, FS_RECORD_IN_USE_FLAG), FS_RECORD_OK);
  ASSERT_EQ(FS_RecordWrite(records, 1, 3, data, 0x00), FS_RECORD_OK);
  ASSERT_EQ(FS_RecordWrite(records, 2, 3, data, 0x55), FS_RECORD_OK);

  // Only the in-use flag gives the data back. A zero flag has its own result, another flag value
  // such as 0x55 is itself the result, and index 3 lies past the last record written.
  const struct {
    uint32_t index;
    int result;
  } cases[] = {{0, FS_RECORD_OK}, {1, FS_RECORD_FREE_ZERO_FLAG}, {2, 0x55}, {3, FS_RECORD_IO_FAILED}};
  for (const auto& c : cases) {
    // Filled with ones, so that the zeros expected after a failed read prove that the call cleared
    // the buffer.
    uint8_t read[3] = {1, 1, 1};
    EXPECT_EQ(FS_RecordRead(records, c.index, 3, read), c.result) << c.index;
    const std::vector<uint8_t> expected =
        c.result == FS_RECORD_OK ? std::vector<uint8_t>{7, 8, 9} : std::vector<uint8_t>{0, 0, 0};
    EXPECT_EQ(std::vector<uint8_t>(read, read + 3), expected) << c.index;
  }
  FS_fclose_internal(&records);
  // The header area stays as the file was made.
  EXPECT_EQ(readFile(card_ + "FLAGS.REC").substr(0, FS_RECORD_HEADER_BYTES).find_first_not_of('\0'),
            std::string::npos);
}

}  // namespace
