// Resynchronisation requests against the test PostgreSQL and the hub
// simulator: the hub commands each mode sends, the states the rows end in,
// the retries when the hub or a statement fails.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "hub-sdk/kordex_cmd.h"
#include "hub-sdk/kordex_erase_commands.h"
#include "hub-sdk/kordex_link.h"
#include "hub_access_commands.h"
#include "hub_simulator.h"
#include "support/free_port.h"
#include "support/pg_test.h"
#include "support/test_support.h"
#include "support/test_thread.h"
#include "utils/cBD.h"
#include "vantor-server/server/vantor_server.h"
#include "vantor-server/support/server_test_support.h"
#include "zavt/settings.h"
#include "zavt/zavt_vantor.h"

namespace {

using vantor::test::LogCapture;
using vantor::test::PgDatabase;
using vantor::test::runSql;
using vantor::test::sqlValue;
using vantor::test::StatusJournal;

// Users: every code and type the modes treat differently, with hub ids.
constexpr const char* kUsers =
    "INSERT INTO tblusuarios (id, tipo, nome, sinc, id_controladora, sinc_option, sinc_error) "
    "VALUES "
    "(1, 1, 'p1', '1', 11, 0, 'x'), (2, 1, 'p4', '4', 12, 0, 'x'), (3, 1, 'p0', '0', 13, 0, 'x'),"
    "(4, 1, 'p9', '9', 14, 0, 'x'), (5, 1, 'pn', NULL, 15, 0, 'x'), (6, 2, 'v1', '1', 16, 0, 'x'),"
    "(7, 2, 'v4', '4', 17, 0, 'x'), (8, 4, 'c1', '1', 18, 0, 'x'), (9, 4, 'c4', '4', 19, 0, 'x'),"
    "(10, 1, 'p2', '2', 20, 0, 'x'), (11, 1, 'p6', '6', 21, 0, 'x'), (12, 2, 'v6', '6', 22, 0, 'x'),"
    "(13, 1, 'pD', 'D', 23, 0, 'x'), (14, 1, 'p5', '5', 24, 0, 'x'), (15, 3, 'o1', '1', 25, 0, 'x'),"
    "(16, 1, 'p7', '7', 0, 0, 'x'),"
    "(30, 1, 'USO SISTEMA', '1', 30, 0, ''), (31, 1, '#USO SISTEMA#', '0', 31, 0, '');";

// Media of those users.
constexpr const char* kMedia =
    "INSERT INTO tblmidias (id, user_id, tipo, sinc, id_controladora, user_id_ct, ns32_0, ns32_1,"
    " ns26c, ns32_0c, ns32_1c, sinc_option, sinc_error) VALUES "
    "(101, 1, 1, '1', 201, 11, 7, 7, 7, 7, 7, 0, 'x'), (102, 3, 1, '0', 202, 13, 7, 7, 7, 7, 7, 0, 'x'),"
    "(103, 4, 1, '9', 203, 14, 7, 7, 7, 7, 7, 0, 'x'), (104, 5, 1, NULL, 204, 15, 7, 7, 7, 7, 7, 0, 'x'),"
    "(105, 1, 1, '2', 205, 11, 7, 7, 7, 7, 7, 0, 'x'), (106, 1, 1, '6', 206, 11, 7, 7, 7, 7, 7, 0, 'x'),"
    "(107, 1, 5, '1', 207, 11, 7, 7, 7, 7, 7, 0, 'x'), (108, 1, 12, 'D', 208, 11, 7, 7, 7, 7, 7, 0, 'x'),"
    "(109, 14, 1, '5', 209, 24, 7, 7, 7, 7, 7, 0, 'x'), (110, 1, 1, 'E', 210, 11, 7, 7, 7, 7, 7, 0, 'x'),"
    "(111, 13, 1, 'D', 211, 23, 7, 7, 7, 7, 7, 0, 'x'),"
    // A card on the hub of a person marked to leave it.
    "(112, 11, 1, '1', 212, 21, 7, 7, 7, 7, 7, 0, 'x');";

// id -> "sinc/id_controladora" (sinc "-" for NULL).
std::map<int, std::string> userStates(const std::string& conn) {
  auto rows = runSql(conn,
                     "SELECT id, coalesce(sinc,'-') || '/' || id_controladora FROM tblusuarios");
  std::map<int, std::string> out;
  for (size_t i = 0; i < rows.rows.size(); ++i) out[std::stoi(rows.at(i, 0))] = rows.at(i, 1);
  return out;
}

// id -> "sinc/id_controladora/user_id_ct/ns32_0,ns32_1,ns26c,ns32_0c,ns32_1c".
std::map<int, std::string> mediaStates(const std::string& conn) {
  auto rows = runSql(conn,
                     "SELECT id, coalesce(sinc,'-') || '/' || id_controladora || '/' || user_id_ct"
                     " || '/' || concat_ws(',', ns32_0, ns32_1, ns26c, ns32_0c, ns32_1c)"
                     " FROM tblmidias");
  std::map<int, std::string> out;
  for (size_t i = 0; i < rows.rows.size(); ++i) out[std::stoi(rows.at(i, 0))] = rows.at(i, 1);
  return out;
}

// Erase commands the hub received: selector and id.
struct Erase {
  int selector;
  int32_t id;
  bool operator==(const Erase&) const = default;
};

void PrintTo(const Erase& e, std::ostream* os) { *os << "{" << e.selector << ", " << e.id << "}"; }

class ResyncTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    db_ = std::make_unique<PgDatabase>("resync");
    ASSERT_TRUE(db_->ok());
    hubsim::SimulatorOptions options;
    options.dir = vantor::test::freshDir(std::string("hub-resync-") + info->name());
    hub_ = std::make_unique<hubsim::HubSimulator>(options);
    std::string error;
    ASSERT_TRUE(hub_->start(&error)) << error;
    hubsim::InstallAccessCommands(*hub_);

    vantor::test::resetServerSettings(info->name(), db_->conn());
    auto& settings = vantor::Settings::instance();
    settings.set("hub_address", hub_->hubAddress());
    settings.set("hub_ca_file", hub_->caFile());
    server_ = std::make_unique<cVantorServer>(7);
    // Real network time: a loaded machine must not turn an answer into none.
    KORDEX_SDK_SetTimeOutSec(hubHandle(), 30);

    cBD config(db_->c_str(), "test");
    ASSERT_EQ(config.CheckTableConfig(), 0);
    ASSERT_TRUE(runSql(db_->conn(), kUsers).ok);
    ASSERT_TRUE(runSql(db_->conn(), kMedia).ok);
  }

  cKORDEX_CMD* hubHandle() { return server_->config->HubHandle(); }
  const std::string& conn() { return db_->conn(); }

  void addMarker(int id, char code, const char* vagas) {
    auto r = runSql(conn(), "INSERT INTO tblusuarios (id, tipo, nome, sinc, vagas) VALUES (" +
                                std::to_string(id) + ", 1, 'marca', '" + std::string(1, code) +
                                "', " + vagas + ")");
    ASSERT_TRUE(r.ok) << r.error;
  }

  std::vector<Erase> erases() {
    std::vector<Erase> out;
    for (const auto& e : hub_->journal().entries())
      if (e.packet.group == 'E' && e.packet.command == '1')
        out.push_back({e.packet.selector, e.packet.argument});
    return out;
  }

  std::string configSinc() {
    return sqlValue(conn(), "SELECT trim(value) FROM tblconfig WHERE trim(section)='system' AND "
                            "trim(key)='sinc'");
  }

  // Rows that are neither deleted nor removed from the hub and still hold a
  // hub id.
  std::string liveRowsWithHubIds() {
    return sqlValue(conn(),
                    "SELECT (SELECT count(*) FROM tblusuarios WHERE id_controladora<>0 AND "
                    "coalesce(sinc,'') NOT IN ('D','7')) + (SELECT count(*) FROM tblmidias WHERE "
                    "(id_controladora<>0 OR user_id_ct<>0) AND coalesce(sinc,'') NOT IN ('D','7'))");
  }

  std::unique_ptr<PgDatabase> db_;
  std::unique_ptr<hubsim::HubSimulator> hub_;
  std::unique_ptr<cVantorServer> server_;
};

TEST_F(ResyncTest, WithoutMarkersNothingHappens) {
  LogCapture log;
  const auto users = userStates(conn());
  EXPECT_EQ(server_->tkSincBdCommand_CheckResinc(), 0);
  EXPECT_TRUE(log.contains("clienteid: 7"));
  EXPECT_TRUE(erases().empty());
  EXPECT_EQ(userStates(conn()), users);
  EXPECT_EQ(server_->running.resync.load(), 0);
  EXPECT_EQ(server_->tick.lastResyncMode.load(), 0);
}

// The option word of the marker protects the counters of its bits; the
// hub's synchronisation database is always cleared first.
TEST_F(ResyncTest, PartialModeErasesTheCountersTheOptionWordDoesNotProtect) {
  struct Case {
    const char* vagas;
    std::vector<int> selectors;  // after the clear-database command (1)
  };
  const std::vector<Case> cases = {
      {"NULL", {KORDEX_ERASE_GROUP_COUNTER, KORDEX_ERASE_MEDIA_COUNTER, KORDEX_ERASE_USER_COUNTER,
                KORDEX_ERASE_SLAVE_COUNTER, KORDEX_ERASE_VACANCY_COUNTER, KORDEX_ERASE_PASS_BACK}},
      {"63", {}},
      {"5", {KORDEX_ERASE_GROUP_COUNTER, KORDEX_ERASE_SLAVE_COUNTER, KORDEX_ERASE_VACANCY_COUNTER,
             KORDEX_ERASE_PASS_BACK}},
      {"42", {KORDEX_ERASE_MEDIA_COUNTER, KORDEX_ERASE_USER_COUNTER, KORDEX_ERASE_SLAVE_COUNTER}},
  };
  int id = 40;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.vagas);
    hub_->journal().clear();
    addMarker(++id, '8', c.vagas);
    ASSERT_EQ(server_->tkSincBdCommand_CheckResinc(), 0);
    std::vector<Erase> expected = {{KORDEX_ERASE_SINC_DB, 0}};
    for (int s : c.selectors) expected.push_back({s, -1});
    auto sent = erases();
    // The clear-database packet carries no id.
    if (!sent.empty() && sent[0].selector == KORDEX_ERASE_SINC_DB) sent[0].id = 0;
    EXPECT_EQ(sent, expected);
    if (!c.selectors.empty() && c.selectors.back() == KORDEX_ERASE_PASS_BACK) {
      EXPECT_EQ(hub_->journal().entries().back().packet.payload.substr(0, 4),
                std::string(4, '\xff'));  // both pass-back ids are -1
    }
    EXPECT_EQ(sqlValue(conn(), "SELECT count(*) FROM tblusuarios WHERE sinc IN ('3','8')"), "0");
  }
}

TEST_F(ResyncTest, PartialModeMarksRowsToBeSentAgainAndKeepsTheirHubIds) {
  addMarker(40, '8', "NULL");
  addMarker(41, '3', "NULL");  // a marker of the other kind goes too
  // The first row returned decides: in a fresh table, the first inserted.
  LogCapture log;
  StatusJournal journal(*server_);

  ASSERT_EQ(server_->tkSincBdCommand_CheckResinc(), 0);

  // Deleted rows gave their hub ids back: the schema check that ends the
  // mode runs the duplicate check.
  const std::map<int, std::string> users = {
      {1, "0/11"},  {2, "0/12"},  {3, "0/13"},  {4, "0/14"},  {5, "0/15"},  {6, "4/16"},
      {7, "4/17"},  {8, "0/18"},  {9, "4/19"},  {10, "2/20"}, {11, "6/21"}, {12, "6/22"},
      {13, "D/0"},  {14, "5/24"}, {15, "0/25"}, {16, "7/0"}};
  EXPECT_EQ(userStates(conn()), users);
  const std::map<int, std::string> media = {
      {101, "0/201/11/7,7,7,7,7"}, {102, "0/202/13/7,7,7,7,7"}, {103, "0/203/14/7,7,7,7,7"},
      {104, "0/204/15/7,7,7,7,7"}, {105, "2/205/11/7,7,7,7,7"}, {106, "6/206/11/7,7,7,7,7"},
      // The media upgrade of that schema check links 109 to its person:
      // to send ('0', as '5' was).
      {107, "0/207/11/7,7,7,7,7"}, {108, "D/0/11/7,7,7,7,7"},   {109, "0/209/24/7,7,7,7,7"},
      {110, "E/210/11/7,7,7,7,7"}, {111, "D/0/23/7,7,7,7,7"},
      // Never sent again under a person leaving the hub: removed by its id.
      {112, "2/212/21/7,7,7,7,7"}};
  EXPECT_EQ(mediaStates(conn()), media);
  EXPECT_EQ(sqlValue(conn(), "SELECT count(*) FROM tblusuarios WHERE sinc_option<>-1 OR "
                             "sinc_option IS NULL OR sinc_error<>''"),
            "0");
  EXPECT_EQ(sqlValue(conn(), "SELECT count(*) FROM tblmidias WHERE sinc_option<>-1 OR "
                             "sinc_option IS NULL OR sinc_error<>''"),
            "0");
  EXPECT_EQ(configSinc(), "8");
  EXPECT_EQ(server_->tick.lastResyncMode.load(), 8);
  // The mode ends with the schema check, which ran to its end.
  EXPECT_EQ(server_->startupSteps.pendingTableCheck.load(), kPendingDone);
  EXPECT_EQ(server_->running.resync.load(), 0);
  EXPECT_FALSE(log.contains("Resinc mode 8 error"));
  // Only the partial mode ran: no erase-all.
  for (const Erase& e : erases()) EXPECT_NE(e.selector, KORDEX_ERASE_ALL);
  EXPECT_EQ(server_->sinc.Get("func"), "tkSincBdCommand_Sinc08");
  EXPECT_EQ(server_->sinc.Get("line"), 80);
  EXPECT_EQ(server_->sinc.Get("desc"), "Resinc. (8)");
}

// The hub does not answer: the check stays in the mode, retrying, until
// the hub is back; the marker waits for it.
TEST_F(ResyncTest, PartialModeRetriesWhileTheHubIsUnreachable) {
  addMarker(40, '8', "63");
  cKORDEX_CMD* handle = hubHandle();
  handle->commandPort = static_cast<uint16_t>(hub_->linkPort());
  handle->controller->transmit.transport = 0;
  handle->controller->reconnect = 1;
  KORDEX_SDK_SetWaitConnectionTimeOut(handle, 300000);
  ASSERT_TRUE(hub_->setListening(false));
  KORDEX_StartLinkThread(handle, true);
  LogCapture log;

  std::atomic<int> result{-1};
  // Ended early, the test lets the hub listen again: the next attempt ends
  // the check.
  vantor::test::TestThread check([&] { result = server_->tkSincBdCommand_CheckResinc(); },
                                 [&] { hub_->setListening(true); });
  const bool retried =
      vantor::test::waitFor([&] { return log.count("Resinc mode 8 error") >= 3; });
  EXPECT_TRUE(retried);
  // Told once for all the retries.
  EXPECT_EQ(log.countAtLeast("", spdlog::level::warn), 1u) << ::testing::PrintToString(log.lines());
  EXPECT_EQ(log.count("clienteid: 7 ressincronização: modo 8: Erro ao conectaro ao KORDEX",
                      spdlog::level::err),
            1u);
  const auto kordex = server_->kordex.Copy();
  EXPECT_EQ(kordex.at("ret"), 39);
  EXPECT_EQ(kordex.at("line"), 106);
  EXPECT_EQ(kordex.at("func"), "tkSincBdCommand_Sinc08");
  EXPECT_EQ(kordex.at("desc"), "Erro ao conectaro ao KORDEX");
  EXPECT_EQ(server_->running.resync.load(), 1);
  EXPECT_EQ(sqlValue(conn(), "SELECT count(*) FROM tblusuarios WHERE sinc='8'"), "1");

  ASSERT_TRUE(hub_->setListening(true));
  EXPECT_TRUE(vantor::test::waitFor([&] { return result.load() != -1; }, std::chrono::seconds(180)));
  check.join();
  EXPECT_EQ(result.load(), 0);
  EXPECT_EQ(server_->running.resync.load(), 0);
  EXPECT_EQ(server_->tick.lastResyncMode.load(), 8);
  EXPECT_EQ(log.count("clienteid: 7 ressincronização: funciona de novo; fora por ",
                      spdlog::level::info),
            1u);
  EXPECT_EQ(sqlValue(conn(), "SELECT count(*) FROM tblusuarios WHERE sinc='8'"), "0");
  ASSERT_FALSE(erases().empty());
  EXPECT_EQ(erases().front().selector, KORDEX_ERASE_SINC_DB);
}

TEST_F(ResyncTest, MarkerQueryFailureIsReportedAndPaused) {
  vantor::Settings::instance().set(
      "db_conninfo", "host=127.0.0.1 port=" + std::to_string(vantor::test::unusedTcpPort()) +
                         " dbname=nada user=nada connect_timeout=5");
  cVantorServer server(8);
  LogCapture log;
  EXPECT_EQ(server.tkSincBdCommand_CheckResinc(), 1);
  const auto sinc = server.sinc.Copy();
  EXPECT_EQ(sinc.at("ret"), 40);
  EXPECT_EQ(sinc.at("line"), 988);
  EXPECT_EQ(sinc.at("func"), "tkSincBdCommand_CheckResinc");
  // With the database's reason, without the line break libpq ends it with.
  const std::string desc = sinc.at("desc");
  EXPECT_EQ(desc.rfind("Falha conectando ao banco de dados: connection to server at", 0), 0u)
      << desc;
  EXPECT_NE(desc.back(), '\n');
  EXPECT_TRUE(log.contains("clienteid: 8 sincronismo: banco de dados: ", spdlog::level::err));
  EXPECT_EQ(server.running.resync.load(), 0);
}

TEST_F(ResyncTest, FullModeErasesTheHubAndLeavesNoLiveRowWithAHubId) {
  addMarker(40, '3', "NULL");
  addMarker(41, '8', "63");
  hubsim::HubUser u;
  u.id = 11;
  u.text = "p1";
  hub_->records().putUser(u);
  server_->syncPass.errorRepeats = 2;  // left by a pass; not this mode's business
  StatusJournal journal(*server_);
  LogCapture log;

  ASSERT_EQ(server_->tkSincBdCommand_CheckResinc(), 0);

  ASSERT_FALSE(erases().empty());
  EXPECT_EQ(erases().front().selector, KORDEX_ERASE_ALL);
  EXPECT_TRUE(hub_->records().users().empty());
  // No row holds a hub id: deleted rows gave theirs back in the schema
  // check that ends the mode (its duplicate check).
  const std::map<int, std::string> users = {
      {1, "0/0"},   {2, "0/0"},   {3, "0/0"},  {4, "0/0"},   {5, "0/0"},  {6, "4/0"},
      {7, "4/0"},   {8, "0/0"},   {9, "4/0"},  {10, "D/0"}, {11, "7/0"}, {12, "7/0"},
      {13, "D/0"},  {14, "5/0"},  {15, "0/0"}, {16, "7/0"}};
  EXPECT_EQ(userStates(conn()), users);
  const std::map<int, std::string> media = {
      {101, "0/0/0/7,7,7,7,7"},    {102, "0/0/0/7,7,7,7,7"}, {103, "0/0/0/7,7,7,7,7"},
      {104, "0/0/0/7,7,7,7,7"},    {105, "D/0/11/7,7,7,7,7"}, {106, "7/0/11/7,7,7,7,7"},
      {107, "0/0/0/0,0,0,0,0"},    {108, "D/0/0/0,0,0,0,0"},  {109, "0/0/0/7,7,7,7,7"},
      {110, "E/0/0/7,7,7,7,7"},    {111, "D/0/23/7,7,7,7,7"},
      // The card of a person removed from the erased hub is gone for good.
      {112, "D/0/0/7,7,7,7,7"}};
  EXPECT_EQ(mediaStates(conn()), media);
  EXPECT_EQ(liveRowsWithHubIds(), "0");
  EXPECT_EQ(sqlValue(conn(), "SELECT count(*) FROM tblmidias WHERE sinc_option<>-1 OR "
                             "sinc_option IS NULL OR sinc_error<>''"),
            "0");
  EXPECT_EQ(configSinc(), "3");
  EXPECT_EQ(server_->tick.lastResyncMode.load(), 3);
  // The mode ends with the schema check, which ran to its end.
  EXPECT_EQ(server_->startupSteps.pendingTableCheck.load(), kPendingDone);
  EXPECT_EQ(server_->syncPass.errorRepeats.load(), 2);
  EXPECT_EQ(server_->running.resync.load(), 0);

  const std::vector<std::string> expected = {
      "sinc:382", "sinc:425", "sinc:467", "sinc:506", "sinc:550", "sinc:595", "sinc:638",
      "sinc:681", "sinc:722", "sinc:763", "sinc:806", "sinc:845", "sinc:914", "sinc:944"};
  std::vector<std::string> sinc;
  for (const auto& r : journal.records())
    if (r.rfind("sinc:", 0) == 0) sinc.push_back(r);
  EXPECT_EQ(sinc, expected);
  EXPECT_EQ(server_->sinc.Get("desc"), "Resinc. (3) 937");
  // The text's line break is written escaped: one message, one log line.
  EXPECT_TRUE(log.contains("Resinc. (3)\\r\\n460"));
}

TEST_F(ResyncTest, FullModeReportsAnUnreachableHubWithoutTouchingRows) {
  addMarker(40, '3', "NULL");
  const auto users = userStates(conn());
  ASSERT_TRUE(hub_->setListening(false));
  LogCapture log;
  EXPECT_NE(server_->tkSincBdCommand_Sinc03(), 0);
  EXPECT_EQ(userStates(conn()), users);
  EXPECT_EQ(server_->tick.lastResyncMode.load(), 0);
  // The hub that did not take the erase is told, with the client id.
  EXPECT_TRUE(log.contains("clienteid: 7 controladora: ", spdlog::level::err));
}

// A statement that keeps failing is never passed over: the attempt starts
// again, and after five failed attempts the mode gives up with the marker
// in place; the check runs it again later.
TEST_F(ResyncTest, FullModeNeverPassesOverAFailingStatement) {
  addMarker(40, '3', "NULL");
  ASSERT_TRUE(runSql(conn(),
                     "CREATE FUNCTION falha() RETURNS trigger AS $$ BEGIN "
                     "RAISE EXCEPTION 'midias bloqueadas'; END $$ LANGUAGE plpgsql;"
                     "CREATE TRIGGER falha BEFORE UPDATE ON tblmidias "
                     "FOR EACH STATEMENT EXECUTE FUNCTION falha();")
                  .ok);
  server_->syncPass.errorRepeats = 3;  // a pass's count must not shorten the tolerance
  StatusJournal journal(*server_);
  LogCapture log;

  EXPECT_EQ(server_->tkSincBdCommand_Sinc03(), 1);

  // Each reason once, however often it came back.
  EXPECT_EQ(log.countAtLeast("midias bloqueadas", spdlog::level::err), 1u);
  EXPECT_EQ(log.count("clienteid: 7 ressincronização: modo 3: Resinc. (3) Error 922",
                      spdlog::level::err),
            1u);
  EXPECT_EQ(log.count("clienteid: 7 ressincronização: modo 3: TENTATIVAS ESGOTADAS",
                      spdlog::level::err),
            1u);
  // Four failures of step 2 per counted attempt, five attempts.
  size_t failures = 0;
  size_t attemptsFailed = 0;
  for (const auto& w : journal.writes()) {
    if (w.line() == 481) {
      ++failures;
      EXPECT_EQ(w.ret(), 40);
      EXPECT_NE(w.desc().find("midias bloqueadas"), std::string::npos) << w.desc();
    }
    if (w.line() == 928) ++attemptsFailed;
  }
  EXPECT_EQ(failures, 20u);
  EXPECT_EQ(attemptsFailed, 5u);
  // Nothing after step 2 ran: the marker and the users' options are as they were.
  EXPECT_EQ(sqlValue(conn(), "SELECT count(*) FROM tblusuarios WHERE sinc='3'"), "1");
  EXPECT_EQ(sqlValue(conn(), "SELECT sinc_option FROM tblusuarios WHERE id=1"), "0");
  EXPECT_EQ(sqlValue(conn(), "SELECT sinc FROM tblusuarios WHERE id=10"), "D");  // step 1 ran
  EXPECT_EQ(server_->syncPass.errorRepeats.load(), 3);
  EXPECT_EQ(server_->tick.lastResyncMode.load(), 0);
  EXPECT_EQ(server_->sinc.Get("line"), 944);
}

// The deletion of the system rows fails sixteen times (four counted
// attempts); the fifth attempt succeeds, and so does the mode.
TEST_F(ResyncTest, FullModeSucceedsWhenItsFifthAttemptDoes) {
  addMarker(40, '3', "NULL");
  ASSERT_TRUE(runSql(conn(),
                     "CREATE SEQUENCE falhas;"
                     "CREATE FUNCTION falha() RETURNS trigger AS $$ BEGIN "
                     "IF nextval('falhas') <= 16 THEN RAISE EXCEPTION 'sistema preso'; END IF; "
                     "RETURN OLD; END $$ LANGUAGE plpgsql;"
                     "CREATE TRIGGER falha BEFORE DELETE ON tblusuarios FOR EACH ROW "
                     "WHEN (OLD.nome = 'USO SISTEMA') EXECUTE FUNCTION falha();")
                  .ok);
  StatusJournal journal(*server_);
  LogCapture log;

  EXPECT_EQ(server_->tkSincBdCommand_Sinc03(), 0);

  size_t attemptsFailed = 0;
  size_t attemptsEnded = 0;
  for (const auto& w : journal.writes()) {
    if (w.line() == 928) ++attemptsFailed;
    if (w.line() == 914) ++attemptsEnded;
  }
  EXPECT_EQ(attemptsFailed, 4u);
  EXPECT_EQ(attemptsEnded, 5u);
  EXPECT_FALSE(log.contains("TENTATIVAS ESGOTADAS"));
  EXPECT_EQ(sqlValue(conn(), "SELECT count(*) FROM tblusuarios WHERE nome LIKE '%USO SISTEMA%' "
                             "OR sinc IN ('3','8')"),
            "0");
  EXPECT_EQ(server_->tick.lastResyncMode.load(), 3);
  EXPECT_EQ(liveRowsWithHubIds(), "0");
}

// The schema check that ends the full mode meets a database that refuses,
// twice, the table one of its steps must make: the mode waits for the check
// to pass, and tells the operator once why it failed, with the step and the
// database's reason, at error. (The partial mode runs its check once: see
// resync_pass_test.cpp.)
TEST_F(ResyncTest, FullModeTellsAFailedSchemaCheckWithItsReasonAndRunsItAgain) {
  addMarker(40, '3', "NULL");
  ASSERT_TRUE(runSql(conn(), vantor::test::RefuseTableCreationSql("cpr_item", 2)).ok);
  LogCapture log;

  EXPECT_EQ(server_->tkSincBdCommand_CheckResinc(), 0);

  // Told once for both failures (the second at debug), with the reason.
  size_t told = 0;
  for (const std::string& line : log.linesAtLeast(spdlog::level::err)) {
    if (line.find("clienteid: 7 ressincronização: modo 3: ERRO 1042: CheckTable_cpr: ") ==
        std::string::npos)
      continue;
    ++told;
    EXPECT_NE(line.find("tabela recusada"), std::string::npos) << line;
  }
  EXPECT_EQ(told, 1u) << log.text();
  EXPECT_EQ(
      log.count("clienteid: 7 ressincronização: funciona de novo; fora por ", spdlog::level::info),
      1u);
  // The check ran again until it passed.
  EXPECT_EQ(sqlValue(conn(), "SELECT nextval('recusas')"), "4");
  EXPECT_EQ(server_->startupSteps.pendingTableCheck.load(), kPendingDone);
  EXPECT_EQ(sqlValue(conn(), "SELECT to_regclass('cpr_item') IS NOT NULL"), "t");
  EXPECT_EQ(server_->running.resync.load(), 0);
}

}  // namespace
