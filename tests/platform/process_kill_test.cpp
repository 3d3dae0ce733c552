#include "platform/process_kill.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/platform_init.h"
#include "platform/proc_lookup.h"
#include "platform/program_runner.h"
#include "sleeper.h"
#include "support/scoped_state.h"
#include "support/test_support.h"
#include "zavt/system.h"

namespace {

using vantor::platform::Command;
using vantor::platform::CommandResult;
using vantor::platform::ScopedCommandRunner;
using vantor::test::Sleeper;
using vantor::test::waitFor;

// killall, pidof and kill are real programs here. Their time-out (30 s) is
// counted on the time seam: at the test scale it would be 600 ms, and a
// loaded machine, not the code, would decide the result. Real time instead.
class ProcessKill : public ::testing::Test {
 protected:
  vantor::test::ScopedTimeScale realTime_{1.0};
};

TEST_F(ProcessKill, FoundByNameAndEndedByKillall) {
  Sleeper sleeper;
  ASSERT_TRUE(waitFor([&] { return SYSTEM_FIND_PROC_BY_NAME(sleeper.name().c_str()) == sleeper.pid(); }));
  // By then the terminate request has ended it: the later steps find nothing.
  EXPECT_EQ(KILLALL(sleeper.name().c_str()), 1);
  EXPECT_TRUE(waitFor([&] { return sleeper.gone(); }));
  EXPECT_EQ(SYSTEM_FIND_PROC_BY_NAME(sleeper.name().c_str()), 0);
}

// The system object sits below the platform layer: it kills by name only
// through the killer the platform's start gives it.
TEST_F(ProcessKill, SystemObjectKillsThroughThePlatformsKiller) {
  Sleeper sleeper;
  ASSERT_TRUE(waitFor([&] { return sleeper.alive(); }));
  ZAVT::sSystem::SetProcessKiller(nullptr);
  EXPECT_EQ(ZAVT::sSystem::KillAllProcessByName(sleeper.name()), 1);
  EXPECT_TRUE(sleeper.alive());
  ASSERT_EQ(PLT_Init_LowLevel(), 0);
  ZAVT::sSystem::KillAllProcessByName(sleeper.name());
  EXPECT_TRUE(waitFor([&] { return sleeper.gone(); }));
}

// A process whose very name is shell syntax is still just a name.
TEST_F(ProcessKill, NameWithShellSyntaxIsOnePlainArgument) {
  const std::string name = "x$(touch M)";
  Sleeper sleeper(name);
  ASSERT_TRUE(waitFor([&] { return sleeper.alive(); }));
  KILLALL(name.c_str());
  EXPECT_TRUE(waitFor([&] { return sleeper.gone(); }));
  EXPECT_FALSE(std::filesystem::exists("M"));
  EXPECT_FALSE(std::filesystem::exists(sleeper.dir() + "/M"));
}

TEST_F(ProcessKill, RunsTheThreeStepsWithTheNameAfterDashes) {
  std::string dir = vantor::test::freshDir("kill_steps");
  const std::string name = "a b;$(touch " + dir + "/M)'\"";
  struct Case {
    std::string pidofOutput;
    int pidofStatus;
    std::vector<std::string> lastStep;  // empty: pidof is the last step
    int expected;
  };
  const Case cases[] = {
      {"4242 77\n", 0, {"kill", "-9", "--", "4242", "77"}, 3},
      {"", 1, {}, 1},
      // Whatever pidof prints, only numbers reach kill (and never 0).
      {"12 -1 0 x9\n", 0, {"kill", "-9", "--", "12", "1", "9"}, 3},
  };
  for (const auto& c : cases) {
    std::vector<std::vector<std::string>> seen;
    ScopedCommandRunner fake([&](const Command& cmd) {
      seen.push_back(cmd.argv);
      CommandResult r;
      r.started = r.exited = true;
      r.exitCode = cmd.argv[0] == "kill" ? 3 : 0;
      if (cmd.argv[0] == "pidof") {
        r.output = c.pidofOutput;
        r.exitCode = c.pidofStatus;
      }
      return r;
    });
    EXPECT_EQ(KILLALL(name.c_str()), c.expected);
    std::vector<std::vector<std::string>> expected = {
        {"killall", "--", name}, {"killall", "-9", "--", name}, {"pidof", "--", name}};
    if (!c.lastStep.empty()) expected.push_back(c.lastStep);
    EXPECT_EQ(seen, expected);
  }
  // The real programs get the same name and nothing comes of its syntax.
  EXPECT_EQ(KILLALL(name.c_str()), 1);
  EXPECT_TRUE(std::filesystem::is_empty(dir));
  EXPECT_EQ(KILLALL(""), 1);
  EXPECT_EQ(KILLALL(nullptr), 1);
}

}  // namespace
