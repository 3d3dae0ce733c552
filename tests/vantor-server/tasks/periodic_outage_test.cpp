// The task runner's periodic checks while the database is down, on the
// manual clock, against a cluster of the test's own that is stopped and
// started again: every road that fails tells each of its reasons once, and
// once more when the database answers again.
#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "support/log_capture.h"
#include "support/manual_clock.h"
#include "support/ntp_responder.h"
#include "support/pg_test.h"
#include "support/test_support.h"
#include "vantor-server/server/vantor_server.h"
#include "vantor-server/support/server_test_support.h"

namespace {

using vantor::test::LogCapture;

constexpr int64_t kMinuteMs = 60 * 1000;
// More than the longest group's period: every group is due on each pass.
constexpr int64_t kEveryGroupDueMs = 16 * kMinuteMs;
constexpr int kRunsWhileDown = 10;

// The roads of the task runner and its checks that the database's absence
// fails, as the outage report names them.
const char* const kRoads[] = {
    "DoTasks",                                       // the runner's due rows
    "Task_Check_SincData_4_OR_7",                    // 30 s
    "VANTOR_checkMidiaValidade",                     //
    "VANTOR_checkMidia_Duplicated_IdController",     //
    "CheckVantorBotEvents",                          // 90 s
    "CheckVantorFacialMidiaId",                      // 15 min
    "Database_CloseIdleConnections",                 //
    "tblMidiasUpgrade",                              // 10 min
    "VANTOR_CheckTable_contacts",                    //
    "VANTOR_checkVisitantes",                        //
    "VANTOR_checkVisitantes_BaixaAutomaticaVisita",  //
    "VANTOR_checkOldSystemLogs",                     //
    "checkOrphanMedia",                              //
    "CheckVantorInvalidDateEvents",                  //
};

// A line as outages compare reasons: every run of digits stands for any.
std::string shape(const std::string& line) {
  std::string out;
  bool inNumber = false;
  for (const char c : line) {
    const bool digit = std::isdigit(static_cast<unsigned char>(c)) != 0;
    if (!digit) out += c;
    else if (!inNumber) out += '#';
    inNumber = digit;
  }
  return out;
}

// The road of a line of the outage report ("clienteid: 7 <road>: ..."), the
// longest that fits; "" when none does.
std::string roadOf(const std::string& line) {
  std::string found;
  for (const char* road : kRoads) {
    const std::string prefix = std::string("clienteid: 7 ") + road + ": ";
    if (line.rfind(prefix, 0) == 0 && prefix.size() > found.size()) found = road;
  }
  return found;
}

TEST(PeriodicChecksOutage, TenRunsOfEachGroupTellEachReasonOnceAndTheReturnOnce) {
  vantor::test::ManualClock clock;
  vantor::test::PrivateCluster pg(vantor::test::freshDir("periodic-outage-pg"));
  ASSERT_TRUE(pg.started());
  const std::string conn = vantor::test::createDatabase(
      "periodic_outage", vantor::test::PgContent::kTemplate, pg.stateDir());
  ASSERT_FALSE(conn.empty());
  vantor::test::setTimeZone("UTC");
  vantor::test::resetServerSettings("periodic_outage", conn);
  vantor::test::NtpResponder ntp(0);
  vantor::test::useNetworkTimeForChecks(ntp.address());
  cVantorServer server(7);
  ASSERT_EQ(server.RunOneTimeStartupTasks(), 0);
  // A media upgrade still to be done: the 10-minute group runs it too.
  server.migration.pendingMediaUpgrade = kPendingSet;

  ASSERT_TRUE(pg.halt());
  LogCapture log;
  for (int run = 0; run < kRunsWhileDown; ++run) {
    clock.advanceMs(kEveryGroupDueMs);
    server.DoTasks();
  }
  EXPECT_EQ(log.count("verificacoes de 10min", spdlog::level::debug),
            static_cast<size_t>(kRunsWhileDown));
  // The status says why the runner has nothing to work with.
  EXPECT_EQ(server.task.Get("ret"), 40) << server.task.ToJson();
  EXPECT_EQ(server.task.Get("func"), "DoTasks");
  EXPECT_EQ(server.task.Get("desc").get<std::string>().rfind(
                "Sem conexão com o banco de dados: connection to server at", 0),
            0u)
      << server.task.ToJson();

  // Every line at warning or above is a road's, each of its reasons once.
  const std::vector<std::string> down = log.linesAtLeast(spdlog::level::warn);
  std::map<std::string, int> told;
  std::set<std::string> shapes;
  for (const std::string& line : down) {
    const std::string road = roadOf(line);
    EXPECT_NE(road, "") << "not a road of the outage report: " << line;
    EXPECT_TRUE(shapes.insert(shape(line)).second) << "told twice: " << line;
    ++told[road];
  }
  for (const char* road : kRoads) EXPECT_GE(told[road], 1) << road;

  // Back: one pass tells each road's end once, and nothing fails.
  ASSERT_TRUE(pg.resume());
  LogCapture back;
  clock.advanceMs(kEveryGroupDueMs);
  server.DoTasks();
  EXPECT_EQ(back.linesAtLeast(spdlog::level::warn), std::vector<std::string>{});
  std::map<std::string, int> returned;
  for (const std::string& line : back.linesAt(spdlog::level::info))
    if (line.find("; fora por ") != std::string::npos) ++returned[roadOf(line)];
  for (const char* road : kRoads) EXPECT_EQ(returned[road], 1) << road;
  EXPECT_EQ(returned.count(""), 0u) << back.text();
  EXPECT_EQ(server.migration.pendingMediaUpgrade.load(), kPendingDone);

  // And stays quiet: a second pass tells nothing more.
  LogCapture after;
  clock.advanceMs(kEveryGroupDueMs);
  server.DoTasks();
  EXPECT_EQ(after.linesAtLeast(spdlog::level::info), std::vector<std::string>{});
  server.taskRunner.taskConnection.reset();
}

}  // namespace
