#include "platform/restart.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/open_file_registry.h"
#include "platform/program_runner.h"
#include "support/test_support.h"
#include "zavt/platform_state.h"
#include "zavt/settings.h"

namespace {

using vantor::platform::Command;
using vantor::platform::CommandResult;

// The restart runs in a child (a death test); it writes every command it
// would run into a file the parent reads afterwards.
void restartRecordingCommands(const std::string& log) {
  vantor::Settings::instance().set("restart_companions", " vantor-tasks , $(touch X),");
  vantor::platform::setCommandRunner([log](const Command& cmd) {
    std::ofstream out(log, std::ios::app);
    for (const auto& a : cmd.argv) out << a << '|';
    out << '\n';
    CommandResult r;
    r.started = r.exited = true;
    r.exitCode = 1;
    return r;
  });
  ZAVTS4_Restart();
}

TEST(Restart, EndsWithStatus250AfterKillingTheCompanions) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The threadsafe death test runs this body again in a fresh process: it
  // finds the parent's file through the inherited environment.
  if (getenv("VANTOR_RESTART_TEST_LOG") == nullptr)
    setenv("VANTOR_RESTART_TEST_LOG", (vantor::test::freshDir("restart") + "/commands").c_str(), 1);
  const std::string log = getenv("VANTOR_RESTART_TEST_LOG");
  EXPECT_EXIT(restartRecordingCommands(log), ::testing::ExitedWithCode(250), "");

  std::ifstream in(log);
  std::stringstream seen;
  seen << in.rdbuf();
  EXPECT_EQ(seen.str(),
            "killall|--|vantor-tasks|\n"
            "killall|-9|--|vantor-tasks|\n"
            "pidof|--|vantor-tasks|\n"
            "killall|--|$(touch X)|\n"
            "killall|-9|--|$(touch X)|\n"
            "pidof|--|$(touch X)|\n");
  unsetenv("VANTOR_RESTART_TEST_LOG");
}

TEST(Restart, SetsTheRestartFlagBeforeEnding) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        vantor::Settings::instance().set("restart_companions", "");
        std::atexit([] { std::_Exit((ZAVTS4.flags.load() & ZAVTS4_FLAG_RESTART) != 0 ? 42 : 43); });
        ZAVTS4_Restart();
      },
      ::testing::ExitedWithCode(42), "");
}

// Where the restart's child writes its files through the registry.
std::string g_restartFolder;

// Runs at exit, before the C library flushes its streams: the restart
// itself must have closed the files by then. 42 when it did.
void checkFilesClosedAtExit() {
  bool closed = FS_FileInUse("a.txt") == 0 && FS_FileInUse("b.txt") == 0;
  for (const char* name : {"/a.txt", "/b.txt"}) {
    std::ifstream in(g_restartFolder + name);
    std::stringstream text;
    text << in.rdbuf();
    closed = closed && text.str() == "not yet flushed";
  }
  std::_Exit(closed ? 42 : 43);
}

void restartWithOpenFiles(const std::string& folder) {
  vantor::Settings::instance().set("restart_companions", "");
  vantor::Settings::instance().set("data_dir", folder);
  g_restartFolder = folder + "/cvesnor/SDCARD";
  std::filesystem::create_directories(g_restartFolder);
  for (const char* name : {"a.txt", "b.txt"}) {
    FILE* stream = FS_fopen(name, "w");
    if (stream == nullptr) std::_Exit(44);
    std::fputs("not yet flushed", stream);
  }
  std::atexit(checkFilesClosedAtExit);
  ZAVTS4_Restart();
}

TEST(Restart, ClosesEveryFileOfTheRegistry) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string folder = vantor::test::freshDir("restart-files");
  EXPECT_EXIT(restartWithOpenFiles(folder), ::testing::ExitedWithCode(42), "");
}

}  // namespace
