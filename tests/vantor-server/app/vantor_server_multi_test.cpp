// The multi-client container: adding servers, slots, and which worker acts
// on a server.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/pg_test.h"
#include "support/test_support.h"
#include "vantor-server/server/vantor_server.h"
#include "vantor-server/server/vantor_server_multi.h"
#include "vantor-server/support/server_test_support.h"
#include "zavt/settings.h"
#include "zavt/timer_service.h"
#include "zavt/u_thread.h"

namespace {

using vantor::test::LogCapture;
using vantor::test::PgDatabase;
using vantor::test::StatusJournal;

class ServerMultiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    vantor::test::setTimeZone("UTC");  // the clock check asks no time source
    ASSERT_TRUE(HAL_Timer_StartTick());
    ASSERT_TRUE(db_.ok());
    vantor::test::resetServerSettings(
        ::testing::UnitTest::GetInstance()->current_test_info()->name(), db_.conn());
  }
  // The container keeps its servers for the life of the process; a test
  // gives them back itself.
  void TearDown() override {
    for (cVantorServer* server : multi.Servers()) delete server;
  }
  PgDatabase db_{"server_multi"};
  cVantorServerMulti multi;
};

TEST(ServerMultiSlots, SlotsAreGivenInTurn) {
  cVantorServerMulti multi;
  std::vector<int32_t> slots;
  for (int i = 0; i < 18; ++i) slots.push_back(multi.TakeSlot());
  for (int i = 0; i < 16; ++i) EXPECT_EQ(slots[i], i);
  EXPECT_EQ(slots[16], 0);  // the 17th server
  EXPECT_EQ(slots[17], 1);  // the 18th
}

TEST_F(ServerMultiTest, AddServerStartsEachClientOnceInTurn) {
  vantor::Settings::instance().set("client_id", "31");
  LogCapture log;

  EXPECT_EQ(multi.AddServer(0), 0);
  ASSERT_EQ(multi.Servers().size(), 1u);
  cVantorServer* first = multi.Servers()[0];
  EXPECT_EQ(first->clientId, 31);
  EXPECT_EQ(first->slot, 0);
  EXPECT_EQ(first->sinc.Get("line"), 1767);  // started on the calling thread
  EXPECT_EQ(multi.FindServer(0), first);
  EXPECT_EQ(multi.FindServer(31), first);
  const size_t built = log.count("kordexip");

  // The same client again, by its id or as the default: nothing is built.
  EXPECT_EQ(multi.AddServer(31), 0);
  EXPECT_EQ(multi.AddServer(0), 0);
  EXPECT_EQ(multi.Servers().size(), 1u);
  EXPECT_EQ(log.count("kordexip"), built);

  EXPECT_EQ(multi.AddServer(32), 0);
  ASSERT_EQ(multi.Servers().size(), 2u);
  EXPECT_EQ(multi.Servers()[1]->slot, 1);
  EXPECT_EQ(multi.FindServer(32), multi.Servers()[1]);
  EXPECT_EQ(multi.FindServer(33), nullptr);
}

TEST_F(ServerMultiTest, The17thServerGetsSlot0AndThe18thSlot1) {
  for (int32_t id = 101; id <= 118; ++id) multi.AddServer(id);
  const auto servers = multi.Servers();
  ASSERT_EQ(servers.size(), 18u);
  for (size_t i = 0; i < 16; ++i) EXPECT_EQ(servers[i]->slot, static_cast<int32_t>(i));
  EXPECT_EQ(servers[16]->clientId, 117);
  EXPECT_EQ(servers[16]->slot, 0);
  EXPECT_EQ(servers[17]->slot, 1);
}

// While start-up is pending only worker A of the server's slot calls it;
// afterwards only workers B and C of its slot.
TEST_F(ServerMultiTest, EachWorkerActsOnlyOnItsServersInTheirState) {
  multi.AddServer(41);  // slot 0
  multi.AddServer(42);  // slot 1
  cVantorServer* mine = multi.FindServer(41);
  cVantorServer* other = multi.FindServer(42);
  ASSERT_NE(mine, nullptr);
  ASSERT_NE(other, nullptr);
  // The start-up looks at the task tables once the server has run 5 s.
  ZAVT::sThread::Sleep(5000);
  StatusJournal otherJournal(*other);

  {
    StatusJournal journal(*mine);
    LogCapture log;
    multi.SincBdCommandPass(0);
    multi.SincEventsHistoryPass(0);
    multi.SincCheckPass(1);  // the other slot's worker A starts only its own server
    EXPECT_TRUE(journal.writes().empty());
    EXPECT_FALSE(log.contains("clienteid: 41"));
    EXPECT_EQ(mine->startupSteps.pendingStartup.load(), 3);
    EXPECT_EQ(other->startupSteps.pendingStartup.load(), 0);
  }
  const size_t otherWrites = otherJournal.writes().size();

  {
    StatusJournal journal(*mine);
    multi.SincCheckPass(0);
    ASSERT_FALSE(journal.writes().empty());
    const std::set<std::string> startUpSteps = {
        "Sinc_CheckAndExecute", "StartSincData", "DB_TASKS_Init", "DB_TASKS_CheckTable",
        "VANTOR_checkMidia_Duplicated_IdController_01", "VANTOR_checkMidia_Duplicated_MediaType",
        "tblMidiasUpgrade", "tblMidiasUpgrade_Criar_MPID", "tblMidiasUpgrade_Criar_MVeicID"};
    // After the start-up maintenance (tested on its own), only the steps of
    // the sequence.
    bool sequence = false;
    for (const auto& w : journal.writes()) {
      sequence = sequence || w.func() == "Sinc_CheckAndExecute";
      if (sequence) {
        EXPECT_EQ(startUpSteps.count(w.func()), 1u) << w.func();
      }
    }
    EXPECT_TRUE(sequence);
    EXPECT_EQ(mine->startupSteps.pendingMaintenance.load(), kPendingDone);
    EXPECT_EQ(mine->startupSteps.pendingStartup.load(), 0);
  }

  {
    StatusJournal journal(*mine);
    LogCapture log;
    multi.SincCheckPass(0);
    EXPECT_TRUE(journal.writes().empty());

    multi.SincBdCommandPass(0);
    bool ticked = false;
    for (const auto& w : journal.writes()) {
      EXPECT_NE(w.func(), "Sinc_CheckAndExecute");
      ticked = ticked || (w.func() == "tkSincBdCommand" && w.line() == 1173);
    }
    EXPECT_TRUE(ticked);
    EXPECT_EQ(mine->startupSteps.pendingOneTimeTasks.load(), 0);  // the tick ran the one-time tasks

    multi.SincEventsHistoryPass(0);
    EXPECT_TRUE(log.contains("clienteid: 41"));  // history tick of worker C
    EXPECT_FALSE(log.contains("Aguardando one time startup"));
    EXPECT_EQ(mine->startupSteps.oneTimeTasksGate.runs(), 1);
  }

  // Slot 0's workers never touched the server of slot 1.
  EXPECT_EQ(otherJournal.writes().size(), otherWrites);
  EXPECT_EQ(other->startupSteps.oneTimeTasksGate.runs(), 0);
}

// Worker C finding the one-time tasks running on worker B waits for them
// and leaves the history tick for its next pass.
TEST_F(ServerMultiTest, WorkerCWaitsWhileTheTickRunsTheOneTimeTasks) {
  multi.AddServer(51);
  cVantorServer* server = multi.FindServer(51);
  ASSERT_NE(server, nullptr);
  server->startupSteps.pendingStartup = 0;
  LogCapture log;

  server->startupSteps.oneTimeTasksGate.Run(server->startupSteps.pendingOneTimeTasks, [&] {
    multi.SincEventsHistoryPass(0);
    server->startupSteps.pendingOneTimeTasks = 0;
    return 0;
  });
  EXPECT_TRUE(log.contains("Aguardando one time startup"));
  EXPECT_FALSE(log.contains("clienteid: 51"));
  multi.SincEventsHistoryPass(0);
  EXPECT_TRUE(log.contains("clienteid: 51"));
  EXPECT_EQ(server->startupSteps.oneTimeTasksGate.runs(), 1);
}

// Workers B and C reaching pending one-time tasks together run them once.
TEST_F(ServerMultiTest, TheOneTimeTasksRunOnceUnderARaceOfBAndC) {
  multi.AddServer(61);
  cVantorServer* server = multi.FindServer(61);
  ASSERT_NE(server, nullptr);
  server->startupSteps.pendingStartup = 0;

  constexpr int kRounds = 20;
  for (int round = 0; round < kRounds; ++round) {
    server->startupSteps.pendingOneTimeTasks = 3;
    std::atomic<bool> go{false};
    std::thread b([&] {
      while (!go.load()) std::this_thread::yield();
      server->tkSincBdCommand();
    });
    std::thread c([&] {
      while (!go.load()) std::this_thread::yield();
      multi.SincEventsHistoryPass(0);
    });
    go = true;
    b.join();
    c.join();
    ASSERT_EQ(server->startupSteps.oneTimeTasksGate.runs(), round + 1) << "round " << round;
    ASSERT_EQ(server->startupSteps.pendingOneTimeTasks.load(), 0);
  }
}

}  // namespace

namespace {

// An idle server's passes are routine: they write no line at info level or
// above (those are kept for state changes and failures), so the log keeps
// days of those instead of hours of routine.
TEST_F(ServerMultiTest, AnIdleServersPassesWriteNoInfoLine) {
  multi.AddServer(71);
  cVantorServer* server = multi.FindServer(71);
  ASSERT_NE(server, nullptr);
  // Start-up and the first passes may report what they found and did. A
  // start-up that does not end says where it stopped.
  {
    LogCapture startup;
    multi.SincCheckPass(0);
    std::string said;
    for (const std::string& line : startup.lines()) said += line + "\n";
    ASSERT_EQ(server->startupSteps.pendingStartup.load(), 0)
        << "sinc: " << server->sinc.ToJson().dump() << "\ntask: " << server->task.ToJson().dump()
        << "\nlog:\n" << said;
  }
  for (int pass = 0; pass < 2; ++pass) {
    multi.SincBdCommandPass(0);
    multi.SincEventsHistoryPass(0);
  }

  LogCapture log;
  // The resynchronisation check runs on the tick every 15 s (scaled).
  server->tick.tcheckConn = 0;
  for (int pass = 0; pass < 3; ++pass) {
    multi.SincBdCommandPass(0);
    multi.SincEventsHistoryPass(0);
  }
  const auto lines = log.lines();
  EXPECT_FALSE(lines.empty());  // the routine is still there, at debug level
  for (const std::string& line : lines)
    EXPECT_FALSE(log.contains(line, spdlog::level::info) ||
                 log.contains(line, spdlog::level::warn) ||
                 log.contains(line, spdlog::level::err))
        << line;
}

}  // namespace

namespace {

// The workers of a slot with no server wait until one is started in it; a
// server of another slot does not wake them for good.
TEST_F(ServerMultiTest, WorkersOfAnEmptySlotWaitUntilAServerIsAddedToIt) {
  std::atomic<bool> returned{false};
  std::thread worker([&] {
    multi.WaitForServerInSlot(1);
    returned = true;
  });
  multi.AddServer(51);  // slot 0
  EXPECT_FALSE(returned.load());
  multi.AddServer(52);  // slot 1
  EXPECT_TRUE(vantor::test::waitFor([&] { return returned.load(); }));
  worker.join();
  // With a server in the slot, the wait returns at once.
  multi.WaitForServerInSlot(0);
}

}  // namespace
