#include "platform/program_runner.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "platform/platform_init.h"
#include "sleeper.h"
#include "support/scoped_state.h"
#include "support/test_support.h"
#include "zavt/system.h"

namespace {

using vantor::platform::Command;
using vantor::platform::CommandResult;
using vantor::platform::runCommand;
using vantor::platform::ScopedCommandRunner;
using vantor::platform::Stream;
using vantor::test::waitFor;

bool listed(pid_t pid) { return std::filesystem::exists("/proc/" + std::to_string(pid)); }

CommandResult run(std::vector<std::string> argv, Stream out = Stream::discard) {
  Command cmd;
  cmd.argv = std::move(argv);
  cmd.out = out;
  return runCommand(cmd);
}

TEST(ProgramRunner, ExitStatusComesBack) {
  struct Case {
    std::vector<std::string> argv;
    bool started;
    int status;
  };
  const Case cases[] = {
      {{"true"}, true, 0},
      {{"false"}, true, 1},
      {{"sh", "-c", "exit 7"}, true, 7},
      {{"sh", "-c", "kill -TERM $$"}, true, 128 + 15},
      {{"/no/such/program"}, false, 127},
      {{"no-such-program-anywhere"}, false, 127},
  };
  for (const auto& c : cases) {
    CommandResult r = run(c.argv);
    EXPECT_EQ(r.started, c.started) << c.argv.back();
    EXPECT_EQ(r.status(), c.status) << c.argv.back();
    EXPECT_EQ(HAL_OS_System(c.argv), c.status) << c.argv.back();
    if (!c.started) {
      EXPECT_FALSE(r.error.empty());
    }
  }
  EXPECT_EQ(vantor::test::childProcesses(), 0);
}

TEST(ProgramRunner, ShellSyntaxStaysOnePlainArgument) {
  std::string dir = vantor::test::freshDir("runner_shell");
  const std::string text = "x$(touch M); touch N `touch O` | touch P > Q";
  Command cmd;
  cmd.argv = {"echo", text};
  cmd.workDir = dir;
  cmd.out = Stream::capture;
  CommandResult r = runCommand(cmd);
  EXPECT_EQ(r.status(), 0);
  EXPECT_EQ(r.output, text + "\n");

  char buffer[128];
  EXPECT_EQ(HAL_OS_RunCommandOutput({"echo", text}, buffer, sizeof buffer), 0);
  EXPECT_EQ(std::string(buffer), text + "\n");
  EXPECT_EQ(HAL_OS_RunCommand({"echo", text}), 0);

  EXPECT_TRUE(std::filesystem::is_empty(dir));
  for (const char* f : {"M", "N", "O", "P", "Q"}) EXPECT_FALSE(std::filesystem::exists(f)) << f;
}

TEST(ProgramRunner, CapturedOutputIsCutAndTheRestDrained) {
  char small[4];
  EXPECT_EQ(HAL_OS_RunCommandOutput({"printf", "%s", "abcdef"}, small, sizeof small), 0);
  EXPECT_STREQ(small, "abc");

  // Far more than a pipe holds: the child must still get to its end.
  Command cmd;
  cmd.argv = {"head", "-c", "1000000", "/dev/zero"};
  cmd.out = Stream::capture;
  cmd.outputLimit = 10;
  CommandResult r = runCommand(cmd);
  EXPECT_EQ(r.status(), 0);
  EXPECT_EQ(r.output.size(), 10u);

  char buffer[8] = "unset";
  EXPECT_EQ(HAL_OS_RunCommandOutput({"/no/such/program"}, buffer, sizeof buffer), 1);
  EXPECT_STREQ(buffer, "");
  EXPECT_EQ(HAL_OS_RunCommand({"/no/such/program"}), 1);
}

TEST(ProgramRunner, ChildSeesOnlyTheGivenEnvironment) {
  vantor::test::ScopedEnv secret("VANTOR_RUNNER_TEST_SECRET", "s3cret");
  Command cmd;
  cmd.argv = {"env"};
  cmd.out = Stream::capture;
  CommandResult r = runCommand(cmd);
  EXPECT_EQ(r.output.find("VANTOR_"), std::string::npos);
  EXPECT_NE(r.output.find("PATH="), std::string::npos);

  cmd.env = {"ONLY=this"};
  EXPECT_EQ(runCommand(cmd).output, "ONLY=this\n");
}

TEST(ProgramRunner, TimeOutKillsAndReapsTheChild) {
  Command cmd;
  cmd.argv = {"sleep", "1000"};
  cmd.timeoutMs = 100;
  CommandResult r = runCommand(cmd);
  EXPECT_TRUE(r.started);
  EXPECT_TRUE(r.timedOut);
  EXPECT_EQ(r.status(), -1);
  EXPECT_FALSE(listed(r.pid));
}

// A child waited for without a time-out is waited for in one blocking call:
// the waiting thread does not wake while it runs, however long that is (a
// report program may run for minutes, fifty of them at once).
TEST(ProgramRunner, AWaitWithoutTimeOutDoesNotPoll) {
  const auto wakeUps = [] {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_nvcsw;
  };
  const long before = wakeUps();
  CommandResult r = run({"sleep", "0.5"});
  const long after = wakeUps();
  EXPECT_EQ(r.status(), 0);
  // Polling every 20 ms (and far more often at the tests' time scale) wakes
  // it 25 times or more.
  EXPECT_LT(after - before, 10);
}

TEST(ProgramRunner, ChildNotWaitedForIsReaped) {
  Command cmd;
  cmd.argv = {"true"};
  cmd.wait = false;
  CommandResult r = runCommand(cmd);
  ASSERT_TRUE(r.started);
  EXPECT_TRUE(waitFor([&] { return !listed(r.pid); }));

  EXPECT_EQ(HAL_Exec("/bin/true", {"true"}, false), 0);
  EXPECT_EQ(HAL_ExecArgv({"/bin/sh", "-c", "exit 3"}, false), 0);
  // Ended and reaped: no child of this process is left, not even a zombie.
  EXPECT_TRUE(waitFor([] { return vantor::test::childProcesses() == 0; }));
}

// The end call comes while the child is a zombie: its pid cannot have gone
// to another process yet, so a caller may still signal what it keeps.
TEST(ProgramRunner, TheEndOfAChildNotWaitedForIsToldBeforeItIsReaped) {
  std::mutex lock;
  std::condition_variable told;
  pid_t endedPid = 0;
  char stateAtEnd = '?';
  Command cmd;
  cmd.argv = {"true"};
  cmd.wait = false;
  cmd.onEnd = [&](pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    std::lock_guard guard(lock);
    // The state follows the command name's closing parenthesis.
    const size_t close = line.rfind(')');
    if (close != std::string::npos && close + 2 < line.size()) stateAtEnd = line[close + 2];
    endedPid = pid;
    told.notify_all();
  };
  CommandResult r = runCommand(cmd);
  ASSERT_TRUE(r.started);
  {
    std::unique_lock guard(lock);
    ASSERT_TRUE(told.wait_for(guard, std::chrono::seconds(20), [&] { return endedPid != 0; }));
  }
  EXPECT_EQ(endedPid, r.pid);
  EXPECT_EQ(stateAtEnd, 'Z');
  EXPECT_TRUE(waitFor([&] { return !listed(r.pid); }));
}

TEST(ProgramRunner, ExecWaitsPrintsTheStatusAndAnswersZeroOnlyForSuccess) {
  testing::internal::CaptureStdout();
  EXPECT_EQ(HAL_Exec("/bin/true", {"true"}, true), 0);
  EXPECT_EQ(HAL_ExecArgv({"/bin/sh", "-c", "exit 3"}, true), -1);
  EXPECT_EQ(HAL_ExecArgv({"/bin/sh", "-c", "kill -KILL $$"}, true), -1);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("/bin/true WEXITSTATUS 0 WIFEXITED 1 [status 0]\n"), std::string::npos) << out;
  EXPECT_NE(out.find("/bin/sh WEXITSTATUS 3 WIFEXITED 1 [status 768]\n"), std::string::npos) << out;
  EXPECT_NE(out.find("/bin/sh WEXITSTATUS 0 WIFEXITED 0 [status 9]\n"), std::string::npos) << out;

  // A missing program: the parent goes on, and no second copy of it runs.
  EXPECT_EQ(HAL_Exec("/no/such/program", {"x"}, false), 0);
  EXPECT_EQ(HAL_Exec("/no/such/program", {"x"}, true), -1);
  EXPECT_EQ(vantor::test::childProcesses(), 0);
}

TEST(ProgramRunner, ExecGivesTheProgramAnEmptyEnvironment) {
  testing::internal::CaptureStdout();
  EXPECT_EQ(HAL_ExecArgv({"/usr/bin/env"}, true), 0);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "/usr/bin/env WEXITSTATUS 0 WIFEXITED 1 [status 0]\n");
}

TEST(ProgramRunner, TestsCanReplaceTheRunner) {
  std::vector<std::vector<std::string>> seen;
  {
    ScopedCommandRunner fake([&](const Command& cmd) {
      seen.push_back(cmd.argv);
      CommandResult r;
      r.started = true;
      r.exited = true;
      r.exitCode = 4;
      return r;
    });
    EXPECT_EQ(HAL_OS_System({"date", "-s", "2024-01-01 00:00:00"}), 4);
  }
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0], (std::vector<std::string>{"date", "-s", "2024-01-01 00:00:00"}));
  EXPECT_EQ(HAL_OS_System({"false"}), 1);  // the real runner is back
}

// The system object sits below the platform layer: it runs programs only
// through the executor the platform's start gives it, which tells a program
// that never started (-1) from any exit status.
TEST(ProgramRunner, ConsoleExecRunsThroughThePlatformsExecutor) {
  ZAVT::sConsole::SetCommandExecutor(nullptr);
  EXPECT_EQ(ZAVT::sConsole::Exec({"true"}), -1);
  ASSERT_EQ(PLT_Init_LowLevel(), 0);

  std::vector<std::vector<std::string>> seen;
  {
    ScopedCommandRunner fake([&](const Command& cmd) {
      seen.push_back(cmd.argv);
      CommandResult r;
      r.started = cmd.argv[0] != "missing";
      r.exited = r.started;
      r.exitCode = r.started ? 3 : -1;
      return r;
    });
    EXPECT_EQ(ZAVT::sConsole::Exec({"prog", "a b", "$(touch x)"}), 3);
    EXPECT_EQ(ZAVT::sConsole::Exec({"missing"}), -1);
  }
  EXPECT_EQ(seen, (std::vector<std::vector<std::string>>{{"prog", "a b", "$(touch x)"},
                                                        {"missing"}}));
  // The real runner.
  EXPECT_EQ(ZAVT::sConsole::Exec({"false"}), 1);
  EXPECT_EQ(ZAVT::sConsole::Exec({"/nonexistent/program"}), -1);
  EXPECT_EQ(ZAVT::sConsole::Exec({}), -1);
}

TEST(ProgramRunner, FileIsExecutableByItsOwnerBit) {
  std::string dir = vantor::test::freshDir("runner_exec");
  std::string file = dir + "/f";
  std::ofstream(file) << "x";
  chmod(file.c_str(), 0644);
  EXPECT_EQ(HAL_OS_FileIsExecutable(file.c_str()), 0);
  chmod(file.c_str(), 0744);
  EXPECT_EQ(HAL_OS_FileIsExecutable(file.c_str()), 1);
  chmod(file.c_str(), 0655);  // execute for others only
  EXPECT_EQ(HAL_OS_FileIsExecutable(file.c_str()), 0);
  EXPECT_EQ(HAL_OS_FileIsExecutable((dir + "/missing").c_str()), 0);
  EXPECT_EQ(HAL_OS_FileIsExecutable(nullptr), 0);
}

}  // namespace
