// The task and report workers of the container, started for real: their
// threads never end, so the body runs in a process of its own, on the manual
// clock, and the parent reads its verdict from its exit code.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "platform/platform_init.h"
#include "platform/program_runner.h"
#include "support/child_process.h"
#include "support/log_capture.h"
#include "support/manual_clock.h"
#include "support/pg_test.h"
#include "vantor-server/server/vantor_server.h"
#include "vantor-server/server/vantor_server_multi.h"
#include "vantor-server/support/server_test_support.h"
#include "zavt/settings.h"
#include "zavt/time_seam.h"

namespace {

using vantor::platform::Command;
using vantor::platform::CommandResult;

constexpr int kWorkersClient = 91;

// One server in slot 0, its one-time work done; the log counts the task
// runner's passes (the line each pass ends with). The workers are started;
// then, with the clock moved step by step: the slot-0 task worker runs the
// runner once per 10 s (after its 10 ms before the server), and the workers
// of the other slots wait without a pass (only the three of slot 0 pause on
// the clock). The report programs named in the settings were ended before
// any worker started.
TEST(TaskWorkersChild, DISABLED_OneServerInSlot0) {
  const char* conn = std::getenv("VANTOR_TEST_WORKERS_CONNINFO");
  ASSERT_TRUE(conn != nullptr) << "started by TaskWorkers tests only";
  vantor::test::setTimeZone("UTC");
  ASSERT_EQ(PLT_Init_LowLevel(), 0);
  vantor::test::resetServerSettings("task_workers_child", conn);
  auto& settings = vantor::Settings::instance();
  settings.set("client_id", std::to_string(kWorkersClient));
  settings.set("report_programs_kill", "relatorio-a, relatorio-b");

  std::mutex commandsLock;
  std::vector<std::vector<std::string>> commands;
  vantor::platform::ScopedCommandRunner runner([&](const Command& cmd) {
    std::lock_guard hold(commandsLock);
    commands.push_back(cmd.argv);
    CommandResult r;
    r.started = true;
    r.exited = true;
    r.exitCode = 1;  // nothing found
    return r;
  });

  vantor::test::ManualClock clock;
  auto* multi = new cVantorServerMulti;  // its workers outlive this body
  ASSERT_EQ(multi->AddServer(kWorkersClient), 0);
  cVantorServer* server = multi->FindServer(kWorkersClient);
  ASSERT_NE(server, nullptr);
  ASSERT_EQ(server->slot, 0);
  server->startupSteps.pendingStartup = kPendingDone;
  ASSERT_EQ(server->RunOneTimeStartupTasks(), 0);
  vantor::test::LogCapture log;
  const auto passes = [&] { return static_cast<int>(log.count("Tasks...")); };

  multi->DB_TASKS_Init_MultiServer();
  {
    std::lock_guard hold(commandsLock);
    std::vector<std::vector<std::string>> kills;
    for (const auto& argv : commands)
      if (!argv.empty() && argv[0] == "killall") kills.push_back(argv);
    EXPECT_EQ(kills, (std::vector<std::vector<std::string>>{{"killall", "--", "relatorio-a"},
                                                            {"killall", "-9", "--", "relatorio-a"},
                                                            {"killall", "--", "relatorio-b"},
                                                            {"killall", "-9", "--", "relatorio-b"}}));
  }

  // Every worker of slot 0 is at a pause, and no other.
  const auto settle = [&] {
    EXPECT_TRUE(clock.waitForPauses(3));
    EXPECT_EQ(vantor::timeseam::waitingPauses(), 3);
  };
  settle();
  EXPECT_EQ(passes(), 0);
  clock.advanceMs(10);
  settle();
  EXPECT_EQ(passes(), 1);
  for (int pass = 2; pass <= 3; ++pass) {
    clock.advanceMs(9999);  // the pause after the pass has 1 ms to go
    settle();
    EXPECT_EQ(passes(), pass - 1);
    clock.advanceMs(1);  // over: the pause before the server begins
    settle();
    EXPECT_EQ(passes(), pass - 1);
    clock.advanceMs(10);
    settle();
    EXPECT_EQ(passes(), pass);
  }

  std::printf("task runner passes: %d\n", passes());
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(::testing::Test::HasFailure() ? 1 : 0);
}

TEST(TaskWorkers, OneServerInSlot0IsRunEveryTenSecondsByItsSlotsWorkerOnly) {
  vantor::test::PgDatabase db("task_workers");
  ASSERT_TRUE(db.ok());
  vantor::test::ChildProcess child;
  std::string error;
  ASSERT_TRUE(vantor::test::startTestBody(child, "TaskWorkersChild.DISABLED_OneServerInSlot0",
                                          {"VANTOR_TEST_WORKERS_CONNINFO=" + db.conn(),
                                           "ASAN_OPTIONS=detect_leaks=0"},
                                          &error))
      << error;
  EXPECT_EQ(child.wait(std::chrono::seconds(180)), 0) << child.out() << child.err();
  // The body went to its end.
  EXPECT_NE(child.out().find("task runner passes: 3\n"), std::string::npos) << child.out();
}

}  // namespace
