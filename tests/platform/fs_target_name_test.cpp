/*
 * Checks how a name with a drive letter is turned into a path on the host, and which names are
 * refused. Names on "S:" and "U:" are put in upper case below their own folder, names without a
 * drive go to the card unchanged, and "R:" or a leading "/" means a host path. The tests go
 * through mapped(), which folds the result code and the path into one string.
 */
#include "platform/fs_target_name.h"

#include <gtest/gtest.h>

#include <string>

#include "platform_fixture.h"
#include "support/scoped_state.h"
#include "zavt/settings.h"
#include "zavt/switches.h"

namespace {

using FsTargetNameTest = vantor::test::PlatformTreeTest;

std::string mapped(const std::string& name) {
  // The preset text would show up if the call answered 0 without writing a path.
  char out[FS_MAX_PATH + 1] = "unchanged";
  const int result = ZAV_FS_GetFullTargetName(name.c_str(), out);
  return result == 0 ? std::string(out) : "refused " + std::to_string(result);
}

TEST_F(FsTargetNameTest, MapsEachDriveLetterToItsFolder) {
  // With "/" as the root, the stick's folder is the plain /mnt/pen1.
  vantor::Settings::instance().set("platform_root", "/");
  const struct {
    const char* name;
    std::string path;
  } cases[] = {
      {"S:dados/log.txt", card_ + "DADOS/LOG.TXT"},
      {"dados/log.txt", card_ + "dados/log.txt"},  // no drive: the card, case kept
      {"S:", card_},
      {"S:\\\\pasta\\a.b", card_ + "PASTA/A.B"},   // leading separators skipped
      {"Sx", card_ + "Sx"},                        // "S" without ":" is no drive
      {"U:\\pasta\\x.bin", "/mnt/pen1/PASTA/X.BIN"},
      {"/var/tmp/x", "/var/tmp/x"},
      {"R:a/b", "a/b"},
      {"R:x", "x"},
      {"R:/etc\\hosts", "/etc/hosts"},
      {"R:../up", "../up"},                        // a path of the host goes where it says
  };
  for (const auto& c : cases) EXPECT_EQ(mapped(c.name), c.path) << c.name;
}

TEST_F(FsTargetNameTest, RefusesShortNamesNamesThatLeaveTheirFolderAndLongPaths) {
  // Steps are counted along the path: "a/../.." goes down one and up two, so it ends outside its
  // folder. The last two names are too short.
  for (const char* name : {"S:../../x", "U:a/../../etc/passwd", "..\\x", "S:a\\..\\..\\b", "x", ""})
    EXPECT_EQ(mapped(name), "refused 1") << name;
  // ".." only inside a part's name is no step up.
  EXPECT_EQ(mapped("S:a..b/..c"), card_ + "A..B/..C");

  // Exactly FS_MAX_PATH characters with the slash, the longest path accepted. One more is refused.
  const std::string longest = "/" + std::string(FS_MAX_PATH - 1, 'a');
  EXPECT_EQ(mapped(longest), longest);
  EXPECT_EQ(mapped(longest + "b"), "refused 1");
  EXPECT_EQ(ZAV_FS_GetFullTargetName("S:x", nullptr), 1);
}

TEST_F(FsTargetNameTest, TheStickFollowsThePlatformRoot) {
  EXPECT_EQ(mapped("U:x"), root_ + "/mnt/pen1/X");
  EXPECT_EQ(FS_UsbMountPoint(), root_ + "/mnt/pen1");
}

TEST_F(FsTargetNameTest, ItsDebugLinesNeedTheMasterSwitchAndTheFileSystemWord) {
  auto printed = [](int master, int fs) {
    // Both words return to their old values after each call, so the three combinations do not
    // affect each other.
    vantor::test::ScopedValue<int32_t> masterSwitch(ZAVTS4I.word[ZAVTS4I_DEBUG], master);
    vantor::test::ScopedValue<int32_t> fsWord(ZAVTS4I.word[ZAVTS4I_DEBUG_FS], fs);
    ::testing::internal::CaptureStdout();
    mapped("R:a/b");
    return ::testing::internal::GetCapturedStdout();
  };
  EXPECT_NE(printed(1, 1).find("filename: R:a/b"), std::string::npos);
  EXPECT_EQ(printed(1, 0), "");
  EXPECT_EQ(printed(0, 1), "");
}

}  // namespace
