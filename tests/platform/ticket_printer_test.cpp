/*
 * Drives the ticket printer calls with a plain file in the scratch folder as the device. Written
 * bytes gather in a buffer shared by the whole process until an end call sends them out, so the
 * fixture calls PLT_PRINTER_begin before and after each test. temp_dir points into the scratch
 * folder meanwhile, which lets the tests look into the private folder for leftover ticket files.
 */
#include "platform/ticket_printer.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform_fixture.h"
#include "zavt/private_temp_folder.h"
#include "zavt/settings.h"

namespace {

class TicketPrinterTest : public vantor::test::PlatformTreeTest {
 protected:
  void SetUp() override {
    PlatformTreeTest::SetUp();
    // The settings object outlives the test, so the old value is kept for TearDown to put back.
    savedTemp_ = vantor::Settings::instance().get("temp_dir", "/dev/shm");
    vantor::Settings::instance().set("temp_dir", scratch_);
    device_ = scratch_ + "/lp0";
    writeFile(device_, "");
    PLT_PRINTER_begin();
  }
  void TearDown() override {
    PLT_PRINTER_begin();
    vantor::Settings::instance().set("temp_dir", savedTemp_);
    PlatformTreeTest::TearDown();
  }

  std::string privateFolder() {
    std::string folder, error;
    EXPECT_TRUE(ZAVT::PrivateTempFolder(folder, error)) << error;
    return folder;
  }

  std::string device_;
  std::string savedTemp_;
};

TEST_F(TicketPrinterTest, TheWholeTicketReachesTheDeviceInOrder) {
  // The old content is longer than the new ticket, so a device file that was not cut short would
  // show its tail after "abcde".
  writeFile(device_, "an older, longer ticket");
  PLT_PRINTER_write("abc");
  // The first byte is the count: 2 takes 'd' and 'e' and leaves 'z' out.
  const uint8_t counted[] = {2, 'd', 'e', 'z'};
  PLT_PRINTER_write_counted(counted);
  uint8_t copy[5] = {};
  EXPECT_EQ(PLT_PRINTER_get_buffer(copy, 4), -1);
  EXPECT_EQ(copy[0], 0);  // nothing copied
  EXPECT_EQ(PLT_PRINTER_get_buffer(copy, 5), 5);
  EXPECT_EQ(std::string(copy, copy + 5), "abcde");

  EXPECT_EQ(PLT_PRINTER_end(device_.c_str()), 0);
  EXPECT_EQ(readFile(device_), "abcde");
  // The ticket file goes once the ticket is printed.
  EXPECT_TRUE(std::filesystem::is_empty(privateFolder()));
}

TEST_F(TicketPrinterTest, ALinkPlantedAtTheTicketFileIsNotFollowed) {
  const std::string victim = scratch_ + "/victim";
  writeFile(victim, "untouched");
  // This must be the very name the printer code picks for its ticket file, or the link is never in
  // its way. The folder already ends in a slash.
  const std::string planted = privateFolder() + "ticket-" + std::to_string(getpid()) + ".prn";
  std::filesystem::create_symlink(victim, planted);
  PLT_PRINTER_write("abcde");
  EXPECT_EQ(PLT_PRINTER_end2(device_.c_str()), 0);
  EXPECT_EQ(readFile(victim), "untouched");
  EXPECT_EQ(readFile(device_), "abcde");
}

TEST_F(TicketPrinterTest, AMissingOrUnwritableDeviceIsAFailure) {
  PLT_PRINTER_write("abcde");
  EXPECT_EQ(PLT_PRINTER_end2((scratch_ + "/no-printer").c_str()), 1);
  EXPECT_TRUE(std::filesystem::is_empty(privateFolder()));  // no ticket file written
  // A device that exists but cannot take the bytes (a folder here).
  EXPECT_EQ(PLT_PRINTER_end2(scratch_.c_str()), 1);
  EXPECT_TRUE(std::filesystem::is_empty(privateFolder()));
}

TEST_F(TicketPrinterTest, ATicketKeepsWhatFitsAndCapturingReplacesPrinting) {
  // Two bytes short of full, so "abcd" adds 'a' and 'b' and the last byte is 'b'. The copy buffer
  // below is ten bytes larger, so the answer is the count held and not the room offered.
  const std::vector<uint8_t> big(PLT_PRINTER_BUFFER_BYTES - 2, 'x');
  EXPECT_EQ(PLT_PRINTER_set_buffer(big.data(), static_cast<int32_t>(big.size())), 0);
  PLT_PRINTER_write("abcd");  // two of the four fit
  std::vector<uint8_t> copy(PLT_PRINTER_BUFFER_BYTES + 10);
  ASSERT_EQ(PLT_PRINTER_get_buffer(copy.data(), static_cast<int32_t>(copy.size())),
            PLT_PRINTER_BUFFER_BYTES);
  EXPECT_EQ(copy[PLT_PRINTER_BUFFER_BYTES - 1], 'b');

  PLT_PRINTER_begin();
  const std::string captured = scratch_ + "/capture";
  PLT_PRINTER_set_capture(std::fopen(captured.c_str(), "wb"));
  PLT_PRINTER_write("abc");
  EXPECT_EQ(PLT_PRINTER_end(device_.c_str()), 0);
  // The test does not close the stream itself, so the end call must have brought the bytes to the
  // file.
  EXPECT_EQ(readFile(captured), "abc");
  EXPECT_EQ(readFile(device_), "");  // captured, not printed
}

}  // namespace
