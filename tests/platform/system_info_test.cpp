/*
 * Checks the facts reported about the host against small file trees written under root_, which
 * take the place of /proc, /sys and the application's data. A test writes the files first and then
 * makes the call. The load tests also need an init call before they measure, because a load is the
 * difference between two readings. The Android answer lasts as long as the process, so those cases
 * run in child processes that report through their exit code.
 */
#include "platform/system_info.h"

#include <gtest/gtest.h>

#include <sys/times.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <string>

#include "platform/system_identity.h"
#include "platform_fixture.h"
#include "support/test_support.h"
#include "zavt/system.h"

namespace {

using SystemInfoTest = vantor::test::PlatformTreeTest;

TEST_F(SystemInfoTest, FixedIdentityOfTheLinuxPlatform) {
  char buffer[32] = "";
  EXPECT_EQ(HAL_OS_GetComputerName(buffer), 0);
  EXPECT_STREQ(buffer, "LINUX");
  EXPECT_EQ(HAL_OS_GetUserName(buffer), 0);
  EXPECT_STREQ(buffer, "I DONT KNOW");
  EXPECT_EQ(HAL_OS_Is64Bits(), -1);
  EXPECT_STREQ(HAL_GetPlatformName(), "x86_64-Intel");
  EXPECT_STREQ(HAL_GetModelName(), "K7402");
  // The date itself changes from build to build, so only its length of 20 characters is compared.
  EXPECT_EQ(std::string(HAL_GetBuildDate()).size(), std::string("Mar  5 2024 13:28:54").size());
}

TEST_F(SystemInfoTest, BoardModelFromTheKernelsFiles) {
  const std::string model = root_ + "/proc/device-tree/model";
  const std::string sunxi = root_ + "/sys/class/sunxi_info/sys_info";
  const std::string cpuinfo = root_ + "/proc/cpuinfo";
  const std::string appIni = root_ + "/zavt/data/APP.ZAV";
  // Each case lists the whole tree it needs. The K40617-M3 board shows how APP.ZAV refines a
  // match: CPU=NANOPI_M1 gives 29, app=K45617 gives 31, and without the file it stays 5. The
  // NanoPi M3 model text is built with an explicit length of 23, its 22 characters and the closing
  // zero byte, since a plain literal would stop at that byte. When a processor line names several
  // boards, as in the K7301 case, the answer is 7.
  const struct {
    std::vector<std::pair<std::string, std::string>> files;
    int number;
    const char* code;
    const char* description;
  } cases[] = {
      {{}, -1, "UNDEF", "NOT DEFINED"},
      {{{cpuinfo, "processor\t: 0\nmodel name\t: Intel(R) Xeon(R)\n"}}, -1, "UNDEF", "NOT DEFINED"},
      {{{model, std::string("FriendlyElec NanoPi M3\0", 23)}}, 30, "K41617",
       "Cortex-A53-S5P6818 FriendlyElec NanoPi M3"},
      // Only the first rule minds the letter case.
      {{{model, "friendlyelec nanopi m3"}}, -1, "UNDEF", "NOT DEFINED"},
      {{{sunxi, "board: k40617-m1 zavorum\n"}}, 3, "Q40617-M1", "K40617-M1 ZAVORUM"},
      {{{sunxi, "K40617-M3 ZAVORUM"}, {appIni, "[device]\nCPU=NANOPI_M1\n"}}, 29, "K41617",
       "FriendlyElec NanoPi M1"},
      {{{sunxi, "K40617-M3 ZAVORUM"}, {appIni, "[device]\napp=K45617\n"}}, 31,
       "Q40617-M3-PCB_K42617_K45617", "K40617-M3 PCB K42617 - K45617 ZAVORUM"},
      {{{sunxi, "K40617-M3 ZAVORUM"}}, 5, "Q40617-M3", "K40617-M3 ZAVORUM"},
      {{{sunxi, "sun8iw7p1"}}, 2, "Q40617-M0", "K40617-M0 ZAVORUM"},
      {{{sunxi, "FriendlyElec NanoPi-NEO"}}, 6, "Q40617-M4", "K40617-M4 ZAVORUM"},
      {{{sunxi, "FriendlyElec NanoPi-M1"}}, 4, "Q40617-M2", "K40617-M2 ZAVORUM"},
      // An unknown sunxi board falls through to the processor.
      {{{sunxi, "other"}, {cpuinfo, "model name : ARMv7 Processor rev 4 (v7l)\n"}}, 9, "K7402",
       "K7402 ZAVORUM"},
      {{{cpuinfo, "Hardware : K7301 K7302 K7401 K7402\n"}}, 7, "K7301", "K7301 ZAVORUM"},
      {{{cpuinfo, "Hardware : MINI6410\n"}}, 16, "K7503", "K7503 ZAVORUM"},
  };
  for (const auto& c : cases) {
    // The tree is emptied first, or a file from the case before could still match.
    std::filesystem::remove_all(root_);
    std::filesystem::create_directories(root_);
    for (const auto& [path, text] : c.files) writeFile(path, text);
    // The stale texts show that both outputs are overwritten even when no board is recognised.
    u_string code = "stale", description = "stale";
    EXPECT_EQ(HAL_GetHardwareModel(code, description), c.number) << c.code;
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(description, c.description);
  }
}

// Android is found once per process: each case runs in a child of its own
// and ends with 0 when it saw what it expects.
void androidByItsBuildFile(const std::string& root) {
  vantor::test::PlatformTreeTest::writeFile(root + "/system/build.prop", "x");
  const bool first = ZAVT::sSysInfo::isAndroid();
  // With the file gone, a second true can only come from the remembered answer.
  std::filesystem::remove_all(root + "/system");
  const bool remembered = ZAVT::sSysInfo::isAndroid();
  u_string code;
  u_string description;
  const int model = HAL_GetHardwareModel(code, description);
  // _Exit ends the child at once, without static destructors or exit handlers, and its code folds
  // every condition into one result.
  std::_Exit(first && remembered && model == HAL_MODEL_ANDROID && code == "ANDROID" ? 0 : 1);
}

void androidByTheCommandLine(const std::string& root) {
  char program[] = "vantor-server";
  char marker[] = "RUNNING_IN_ANDROID";
  char* argv[] = {program, marker};
  // Initialize has to come before the first isAndroid call, which settles the answer for the rest
  // of the process.
  ZAVT::sSystem::Initialize(2, argv, "vantor-server");
  std::filesystem::remove_all(root);  // no file is read
  std::_Exit(ZAVT::sSysInfo::isAndroid() && ZAVT::sSysInfo::isAndroid() ? 0 : 1);
}

void notAndroidIsRemembered(const std::string& root) {
  std::filesystem::create_directories(root + "/data/local/tmp");
  const bool halfTheTraces = ZAVT::sSysInfo::isAndroid();
  // This folder appears only after the first answer, so the second call shows that a "no" is kept
  // as well.
  std::filesystem::create_directories(root + "/sdcard");
  std::_Exit(!halfTheTraces && !ZAVT::sSysInfo::isAndroid() ? 0 : 1);
}

TEST_F(SystemInfoTest, AndroidIsFoundByItsTracesAndThenRemembered) {
  // The threadsafe style runs the test program anew for each child. A plain fork would copy this
  // process's memory, along with any Android answer an earlier test had already settled.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(androidByItsBuildFile(root_), ::testing::ExitedWithCode(0), "");
  EXPECT_EXIT(androidByTheCommandLine(root_), ::testing::ExitedWithCode(0), "");
  EXPECT_EXIT(notAndroidIsRemembered(root_), ::testing::ExitedWithCode(0), "");
}

TEST_F(SystemInfoTest, ThreadCountFromTheProcessStatus) {
  const std::string status = root_ + "/proc/" + std::to_string(getpid()) + "/status";
  // The status file does not exist yet, and that reads as 0, just like a file without a Threads
  // line.
  EXPECT_EQ(ZAVT::sSysInfo::getThreadCount(), 0);
  // The "ThreadsX" line shares the prefix but has no colon and must be passed over.
  writeFile(status, "Name:\tx\nThreadsX\nThreads:\t5\nSigQ:\t0/1\n");
  EXPECT_EQ(ZAVT::sSysInfo::getThreadCount(), 5);
  writeFile(status, "Name:\tx\n");
  EXPECT_EQ(ZAVT::sSysInfo::getThreadCount(), 0);
}

TEST_F(SystemInfoTest, SystemLoadIsTheBusyShareOfTheTimeThatPassed) {
  const std::string stat = root_ + "/proc/stat";
  // Each reading is measured against the one before it, so the order matters. From the first to
  // the second the total goes from 1000 to 1200 and the idle counter from 800 to 900, which leaves
  // 100 busy of 200, or 50. The reading that went back gives -1 but still becomes the new base:
  // from 149 to 249 with idle still at 1100 is 100 busy of 100.
  const struct {
    const char* line;
    double load;
  } readings[] = {
      {"cpu  100 0 100 800 5 0 0\ncpu0 1 1 1 1\n", 0},  // the first reading, by initSystemCpu
      {"cpu  150 10 140 900 5 0 0\n", 50},            // busy 100 of 200
      {"cpu  150 10 140 900 5 0 0\n", -1},            // no time passed: no figure
      {"cpu  150 10 140 1000\n", 0},
      {"cpu  149 10 140 1100\n", -1},                 // a counter went back
      {"cpu  249 10 140 1100\n", 100},
  };
  writeFile(stat, readings[0].line);
  ZAVT::sSysInfo::initSystemCpu();
  // Starts at 1 because initSystemCpu has already taken reading 0.
  for (size_t i = 1; i < std::size(readings); ++i) {
    writeFile(stat, readings[i].line);
    EXPECT_DOUBLE_EQ(ZAVT::sSysInfo::getSystemCpuUsage(), readings[i].load) << i;
  }
  std::filesystem::remove(stat);
  EXPECT_EQ(ZAVT::sSysInfo::getSystemCpuUsage(), -1);
}

// The value of times counts ticks from an arbitrary point, so only differences between two calls
// mean anything.
clock_t ticksNow() {
  struct tms unused {};
  return times(&unused);
}

TEST_F(SystemInfoTest, ProcessLoadNeedsAClockTickAndAProcessor) {
  writeFile(root_ + "/proc/cpuinfo", "processor\t: 0\nmodel name\t: x\nprocessor\t: 1\n");
  ZAVT::sSysInfo::initProcessCpu();
  clock_t start = ticksNow();
  // Without at least one tick since the init call there would be no elapsed time to measure
  // against.
  ASSERT_TRUE(vantor::test::waitFor([&] { return ticksNow() > start; }));
  const double load = ZAVT::sSysInfo::getProcessCpuUsage();
  // The real load depends on the machine, so the test asks only for a finite figure that is not
  // negative.
  EXPECT_TRUE(load >= 0 && std::isfinite(load)) << load;

  // No processor counted: no figure, however much time passed.
  writeFile(root_ + "/proc/cpuinfo", "model name\t: x\n");
  // Starts a new measurement, and the wait below lets the clock tick again, so the -1 comes from
  // the missing processor lines and not from a lack of time.
  ZAVT::sSysInfo::initProcessCpu();
  start = ticksNow();
  ASSERT_TRUE(vantor::test::waitFor([&] { return ticksNow() > start; }));
  EXPECT_EQ(ZAVT::sSysInfo::getProcessCpuUsage(), -1);
}

}  // namespace
