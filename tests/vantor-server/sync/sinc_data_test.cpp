// The synchronisation pass and the data step against the test PostgreSQL and
// the hub simulator: the main paths, a table of faults each closed by the
// end-to-end invariant, the data step's switches, and the reset of users in
// states 4 and 7.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <future>
#include <regex>
#include <string>
#include <vector>

#include "hub-sdk/kordex_command.h"
#include "hub-sdk/kordex_erase_commands.h"
#include "hub-sdk/kordex_sdk.h"
#include "hub_access_commands.h"
#include "support/free_port.h"
#include "support/manual_clock.h"
#include "support/scoped_state.h"
#include "support/sync_invariant.h"
#include "support/test_support.h"
#include "utils/cBD.h"
#include "vantor-server/server/cadences.h"
#include "vantor-server/server/vantor_server.h"
#include "vantor-server/support/server_test_support.h"
#include "vantor-server/support/sinc_fixture.h"
#include "vantor-server/sync/sinc_data.h"
#include "vantor-server/sync/sinc_pace.h"
#include "vantor-server/sync/sinc_steps.h"
#include "zavt/midia_cripto.h"
#include "zavt/options.h"
#include "zavt/settings.h"
#include "zavt/timer_service.h"
#include "zavt/zavt_vantor.h"

namespace {

using vantor::test::SincTest;
using vantor::test::SyncInvariantViolations;
using vantor::test::waitFor;

// The rows of a pass start on a 5 ms grid from the pass's start. A row whose
// work overran its slot is made up by the rows after it, but at most two
// start at once; what a longer stall lags beyond that is lost, never sent in
// a burst. A new pass starts a new grid.
TEST(SincPacing, RowsKeepTheGridAndMakeUpAnOverrunWithoutABurst) {
  struct Row {
    int workMs;         // the previous row's work, before the pause
    bool newPass;       // a new grid starts before the pause
    int64_t expectedMs; // when the row starts, from the first pass's start
  };
  const struct {
    const char* name;
    std::vector<Row> rows;
  } cases[] = {
      {"on the grid", {{0, true, 0}, {3, false, 5}, {0, false, 10}, {5, false, 15}}},
      {"an overrun within a slot is made up",
       {{0, true, 0}, {3, false, 5}, {8, false, 13}, {0, false, 15}, {1, false, 20},
        {0, false, 25}}},
      {"a stall: two rows at once, then the grid",
       {{0, true, 0}, {40, false, 40}, {0, false, 40}, {0, false, 45}, {0, false, 50}}},
      {"a new pass starts at once",
       {{0, true, 0}, {0, false, 5}, {1, true, 6}, {0, false, 11}}},
  };
  vantor::test::ManualClock clock;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    clock.advanceMs(1000);  // far from the rows of the case before
    const int64_t start = clock.nowMs();
    for (const Row& row : c.rows) {
      clock.advanceMs(row.workMs);
      if (row.newPass) SincPaceRestart();
      cVantorServer::Yield(1);
      EXPECT_EQ(clock.nowMs() - start, row.expectedMs);
    }
  }
}

class SincDataTest : public SincTest {
 protected:
  // One pass, cut short, while the hub drops every erase of the counter
  // `selector`.
  void passWithCounterEraseDropped(uint8_t selector) {
    const uint64_t ruleId = dropHubCommand('E', '1', selector);
    EXPECT_FALSE(pass());
    hub_->removeRule(ruleId);
  }
  // Every main path at once.
  void seedMainPaths() {
    addUser(1, 1, "0", 0, "Ana");  // new person with two cards
    addCard(10, 1, "0", 1001);
    addCard(11, 1, "0", 1002);
    putHubUser(30);  // person on the hub losing a card
    addUser(2, 1, "1", 30);
    putHubMedia(31, 30);
    addCard(12, 2, "2", 1003, 31);
    putHubUser(32);  // visitor whose card ends
    addUser(3, 2, "1", 32);
    putHubMedia(33, 32);
    addCard(13, 3, "2", 1004, 33);
    putHubUser(34);  // person removed from the hub, row kept
    addUser(4, 1, "6", 34);
    putHubMedia(35, 34);
    addCard(14, 4, "1", 1005, 35);
    putHubMedia(36, 30);  // a card removed, row kept
    addCard(15, 2, "6", 1006, 36);
    putHubUser(38);  // a person removed and deleted
    addUser(5, 1, "2", 38);
  }
};

TEST_F(SincDataTest, MainPathsReachTheHubAndTheNextPassIsIdle) {
  {
    cBD setup(db_->c_str(), "setup");
    ASSERT_EQ(setup.CheckTableConfig(), 0);
  }
  seedMainPaths();
  EXPECT_FALSE(pass());
  EXPECT_EQ(server_->sinc.Get("line"), 1036);
  // A complete pass waits 5 s before the next one (what was loaded, not
  // what is left of it: the countdown runs on while the test reads).
  EXPECT_EQ(server_->syncPass.TimerSincData.lastLoad(), 5000u);

  // Sent: the user and its cards with the hub's ids.
  const std::string ana = value("SELECT id_controladora FROM tblusuarios WHERE id=1");
  EXPECT_EQ(value("SELECT sinc FROM tblusuarios WHERE id=1"), "1");
  ASSERT_TRUE(hub_->records().user(std::stoul(ana)).has_value());
  EXPECT_EQ(value("SELECT string_agg(sinc,',' ORDER BY id) FROM tblmidias WHERE user_id=1"), "1,1");
  EXPECT_EQ(value("SELECT count(DISTINCT id_controladora) FROM tblmidias WHERE user_id=1 AND "
                  "user_id_ct=" + ana),
            "2");
  // Removed: card of a person 'D', visitor card row gone, '6' -> '7'.
  EXPECT_EQ(value("SELECT concat_ws(',',sinc,id_controladora) FROM tblmidias WHERE id=12"), "D,0");
  EXPECT_EQ(value("SELECT count(*) FROM tblmidias WHERE id=13"), "0");
  EXPECT_EQ(value("SELECT concat_ws(',',sinc,id_controladora) FROM tblusuarios WHERE id=4"), "7,0");
  EXPECT_EQ(value("SELECT concat_ws(',',sinc,id_controladora) FROM tblmidias WHERE id=14"), "D,0");
  EXPECT_EQ(value("SELECT concat_ws(',',sinc,id_controladora) FROM tblmidias WHERE id=15"), "7,0");
  EXPECT_EQ(value("SELECT sinc FROM tblusuarios WHERE id=5"), "D");
  for (uint32_t gone : {31u, 33u, 35u, 36u}) EXPECT_FALSE(hub_->records().media(gone)) << gone;
  for (uint32_t gone : {34u, 38u}) EXPECT_FALSE(hub_->records().user(gone)) << gone;
  expectInvariant();

  // Nothing left: the idle pass sends nothing and says so.
  const size_t exchanges = hub_->journal().size();
  EXPECT_TRUE(pass());
  EXPECT_EQ(hub_->journal().size(), exchanges);
  EXPECT_EQ(value("SELECT trim(value) FROM tblconfig WHERE trim(section)='system' AND trim(key)='sinc'"), "0");
}

TEST_F(SincDataTest, WhatCannotBeSentDoesNotKeepThePassBusy) {
  addUser(1, 1, "0", 0, "Sem midia");  // only a medium that is never sent
  addCard(10, 1, "0", 5, 0, 255);
  addUser(2, 4, "5", 0, "Unidade");  // no medium at all
  EXPECT_TRUE(pass());

  // An id out of range is no id: the row is sent again.
  putHubUser(40);
  addUser(3, 1, "1", 40, "Bia");
  addCard(11, 3, "1", 77, 250001);
  addCard(12, 3, "1", 78, 250000);
  putHubMedia(250000, 40);
  sql("UPDATE tblmidias SET ns32_1c=0 WHERE id=12");
  EXPECT_FALSE(pass());
  EXPECT_EQ(value("SELECT sinc FROM tblmidias WHERE id=11"), "1");
  EXPECT_NE(value("SELECT id_controladora FROM tblmidias WHERE id=11"), "250001");
  EXPECT_EQ(value("SELECT id_controladora FROM tblmidias WHERE id=12"), "250000");
  EXPECT_TRUE(pass());
}

// People and their cards go to the hub batch by batch, the first batch
// holding one person: the first card follows the first person at once, and
// no card goes before its owner.
TEST_F(SincDataTest, TheFirstCardFollowsTheFirstPersonAndNoCardItsOwner) {
  for (int id = 1; id <= 3; ++id) {
    addUser(id, 1, "0", 0, "Pessoa " + std::to_string(id));
    addCard(10 + id, id, "0", 1000 + id);
  }
  EXPECT_FALSE(pass());
  std::string order;
  for (const hubsim::JournalEntry& e : hub_->journal().entries()) {
    if (e.packet.valid && e.packet.command == '1' &&
        (e.packet.group == 'U' || e.packet.group == 'M'))
      order += e.packet.group;
  }
  EXPECT_EQ(order, "UMUUMM");
  EXPECT_EQ(hub_->records().allMedia().size(), 3u);
  // The cards of people sent in the same pass count in its total: the
  // progress ends at 100 % with all three cards counted.
  EXPECT_EQ(server_->syncPass.syncDone.load(), server_->syncPass.syncTotal.load());
  EXPECT_STREQ(server_->syncPass.syncText, "Sincronizando mídias: 100.00/100.00 [2 / 3]");
  expectInvariant();
}

// On the manual clock every row's own work takes no time, so the rows
// reach the hub on the pass's 5 ms grid. The hub answers the first card
// busy: the SDK asks again after its pause, and that card reaches the hub
// at the pause's end. Two rows then make up for it at once (three within 5
// ms, counting the card) and the rest keep the grid from there.
TEST_F(SincDataTest, RowsReachTheHubOnTheGridAndAStallIsNotMadeUpInABurst) {
  for (int id = 1; id <= 4; ++id) {
    addUser(id, 1, "0", 0, "Pessoa " + std::to_string(id));
    addCard(10 + id, id, "0", 1000 + id);
  }
  hubsim::FaultRule busy;
  busy.kind = hubsim::FaultKind::busy;
  busy.times = 1;
  busy.match.group = 'M';
  busy.match.command = '1';
  hub_->addRule(busy);
  vantor::test::ManualClock clock;

  EXPECT_FALSE(pass());
  std::vector<int64_t> rows;  // when each user or card reached the hub
  for (const hubsim::JournalEntry& e : hub_->journal().entries()) {
    if (e.packet.valid && e.packet.command == '1' &&
        (e.packet.group == 'U' || e.packet.group == 'M') && e.httpStatus == 200)
      rows.push_back(e.nominalMs);
  }
  ASSERT_EQ(rows.size(), 8u);
  const int64_t stall = KORDEX_BUSY_RETRY_PAUSE_MS;
  std::vector<int64_t> fromFirst;
  for (int64_t t : rows) fromFirst.push_back(t - rows.front());
  // The first person; its card after the pause; three people, two of them
  // making up for it; their cards on the grid.
  EXPECT_EQ(fromFirst, (std::vector<int64_t>{0, 5 + stall, 5 + stall, 5 + stall, 10 + stall,
                                             15 + stall, 20 + stall, 25 + stall}));
  size_t most = 0;
  for (size_t i = 0; i < rows.size(); ++i) {
    size_t within = 0;
    for (int64_t t : rows) within += t >= rows[i] && t < rows[i] + 5 ? 1 : 0;
    most = std::max(most, within);
  }
  EXPECT_EQ(most, 1u + vantor::cadence::kHubRowCatchUpRows);
  expectInvariant();
}

// A card written in clear is encoded with its batch before it is read for
// the hub, also one whose encoded columns hold 0 (read as they are, they
// would send another number); the rest of the table is encoded once the
// pass has ended.
TEST_F(SincDataTest, CardsInClearReachTheHubWithTheirNumbersAndAreStoredEncoded) {
  addUser(1, 1, "0", 0, "Ana");
  addCard(11, 1, "0", 1001);
  addCard(12, 1, "0", 0x12345678);
  sql("UPDATE tblmidias SET ns32_0c=0, ns32_1c=0 WHERE id=12");
  addUser(2, 1, "D", 0, "Bia");
  addCard(13, 2, "D", 1003);  // never sent

  EXPECT_FALSE(pass());
  std::vector<uint32_t> numbers;
  for (const hubsim::HubMedia& m : hub_->records().allMedia()) numbers.push_back(m.first);
  std::sort(numbers.begin(), numbers.end());
  EXPECT_EQ(numbers, (std::vector<uint32_t>{1001, 0x12345678}));
  for (const auto& [id, number] : {std::pair{11, 1001u}, {12, 0x12345678u}, {13, 1003u}}) {
    const auto encoded = [](uint32_t v) {
      return std::to_string(static_cast<int32_t>(MIDIA_Cripto(v)));
    };
    EXPECT_EQ(value("SELECT concat_ws(',',ns32_0,ns32_1,ns32_0c,ns32_1c,ns26c) FROM tblmidias "
                    "WHERE id=" + std::to_string(id)),
              "0,0," + encoded(number) + "," + encoded(0) + "," + encoded(number & 0xFFFFFF))
        << id;
  }
  expectInvariant();
}

// A user's new hub id re-sends only the media still meant for the hub.
TEST_F(SincDataTest, NewUserIdResendsOnlyItsLiveMedia) {
  addUser(1, 1, "5", 0, "Caio");
  addCard(10, 1, "1", 1);
  addCard(11, 1, "9", 2);
  addCard(12, 1, "E", 3);
  addCard(13, 1, "7", 4);
  addCard(14, 1, "D", 5);
  ASSERT_TRUE(settle());
  EXPECT_EQ(value("SELECT string_agg(sinc,',' ORDER BY id) FROM tblmidias"), "1,1,E,7,D");
  EXPECT_EQ(hub_->records().allMedia().size(), 2u);
  expectInvariant();
}

struct FaultCase {
  const char* name;
  // Sets the fault up before the first pass; returns what heals it.
  std::function<std::function<void()>(SincDataTest&, hubsim::HubSimulator&)> apply;
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

class SincFaultTest : public SincDataTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(SincFaultTest, EndsWithTheHubAndTheDatabaseInStep) {
  seedMainPaths();
  addUser(6, 1, "0", 0, "Dora");
  addCard(16, 6, "0", 2001);
  addCard(17, 6, "0", 2002);
  auto heal = GetParam().apply(*this, *hub_);
  KORDEX_SDK_SetTimeOutSec(server_->config->HubHandle(), 2);
  for (int i = 0; i < 3; ++i) pass();  // under the fault
  heal();
  KORDEX_SDK_SetTimeOutSec(server_->config->HubHandle(), 30);
  ASSERT_TRUE(settle());
  expectInvariant();
  EXPECT_EQ(value("SELECT count(*) FROM tblmidias WHERE user_id IN (1,6) AND sinc='1'"), "4");
}

INSTANTIATE_TEST_SUITE_P(
    Faults, SincFaultTest,
    ::testing::Values(
        FaultCase{"HubDown",
                  [](SincDataTest&, hubsim::HubSimulator& hub) -> std::function<void()> {
                    hub.setListening(false);
                    return [&hub] { hub.setListening(true); };
                  }},
        FaultCase{"BusyThreeTimes",
                  [](SincDataTest&, hubsim::HubSimulator& hub) -> std::function<void()> {
                    hub.setBusy(3);
                    return [] {};
                  }},
        FaultCase{"OneMarkFailsOnce",
                  [](SincDataTest& t, hubsim::HubSimulator&) -> std::function<void()> {
                    // A sequence, since the failing statement takes back any row.
                    t.sql("CREATE SEQUENCE fail_once;"
                          "CREATE FUNCTION fail_once() RETURNS trigger LANGUAGE plpgsql AS $$ "
                          "BEGIN IF NEW.sinc='1' AND NEW.id=16 AND nextval('fail_once')=1 THEN "
                          "RAISE EXCEPTION 'mark refused once'; END IF; RETURN NEW; END $$;"
                          "CREATE TRIGGER fail_once BEFORE UPDATE ON tblmidias FOR EACH ROW "
                          "EXECUTE FUNCTION fail_once();");
                    return [] {};
                  }},
        FaultCase{"MediumRefusedForEverWithRowsBehind",
                  [](SincDataTest& t, hubsim::HubSimulator&) -> std::function<void()> {
                    // A template medium without a template, oldest of all.
                    t.addCard(18, 6, "0", 0, 0, 5);
                    t.sql("UPDATE tblmidias SET data_edicao=now()-interval '1 day' WHERE id=18");
                    // A person whose name the hub cannot hold, before Dora.
                    t.addUser(7, 1, "0", 0, std::string(60, 'N'));
                    t.addCard(19, 7, "0", 3001);
                    t.addUser(8, 1, "0", 0, "Gil");
                    t.addCard(20, 8, "0", 3002);
                    return [] {};
                  }}),
    [](const ::testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });

// A hub that does not answer is not a refusal of a row: the pass stops at
// once, says why, and waits longer before the next one.
TEST_F(SincDataTest, HubThatDoesNotAnswerCutsThePassShort) {
  addUser(1, 1, "0", 0, "Ana");
  addCard(10, 1, "0", 1);
  addUser(2, 1, "0", 0, "Bia");
  addCard(11, 2, "0", 2);
  hub_->setListening(false);
  KORDEX_SDK_SetTimeOutSec(server_->config->HubHandle(), 2);
  EXPECT_FALSE(pass());
  EXPECT_EQ(server_->sinc.Get("line"), 1060);
  EXPECT_EQ(server_->sinc.Get("desc").get<std::string>().rfind("cKORDEX:[2] ", 0), 0u);
  // A cut pass waits longer than a complete one (5 s) before the next.
  EXPECT_EQ(server_->syncPass.TimerSincData.lastLoad(), 10000u);
  EXPECT_EQ(value("SELECT count(*) FROM tblusuarios WHERE sinc='0' AND sinc_error IS NULL"), "2");
}

TEST_F(SincDataTest, ContentRefusalsLeaveTheirReasonAndNothingElseWaits) {
  addUser(1, 1, "0", 0, std::string(60, 'N'));
  addCard(10, 1, "0", 1);
  addUser(2, 1, "0", 0, "Eva");
  addCard(11, 2, "0", 0, 0, 5);  // no template: too short for the hub
  sql("UPDATE tblmidias SET data_edicao=now()-interval '1 day' WHERE id=11");
  addCard(12, 2, "0", 2);
  EXPECT_FALSE(pass());
  EXPECT_EQ(server_->sinc.Get("line"), 1036);
  EXPECT_EQ(value("SELECT sinc FROM tblusuarios WHERE id=1"), "0");
  EXPECT_NE(value("SELECT sinc_error FROM tblusuarios WHERE id=1"), "");
  EXPECT_EQ(value("SELECT sinc FROM tblusuarios WHERE id=2"), "1");
  EXPECT_EQ(value("SELECT sinc FROM tblmidias WHERE id=11"), "E");
  EXPECT_EQ(value("SELECT sinc FROM tblmidias WHERE id=12"), "1");
  expectInvariant();
}

// A counter the hub fails to erase after a user's write: the reason reaches
// the log and the record, and the next pass writes the user again and
// erases again.
TEST_F(SincDataTest, AFailedCounterEraseIsReportedAndTheUserWrittenAgain) {
  addUser(1, 1, "0", 0, "Ana");
  addCard(10, 1, "0", 1);
  vantor::test::LogCapture log;
  vantor::test::StatusJournal journal(*server_);

  passWithCounterEraseDropped(KORDEX_ERASE_USER_COUNTER);
  // The hub that did not answer is in the log, the counter in the record.
  EXPECT_TRUE(log.contains("clienteid: 7 controladora: ", spdlog::level::err));
  bool recorded = false;
  for (const auto& w : journal.writes())
    recorded = recorded || (w.channel == "sinc" && w.line() == 583 &&
                            w.desc().find("EraseUserCounter") != std::string::npos);
  EXPECT_TRUE(recorded);
  EXPECT_EQ(value("SELECT concat_ws(',',sinc,id_controladora) FROM tblusuarios WHERE id=1"), "0,1");

  ASSERT_TRUE(settle());
  int userWrites = 0;
  int userCounterErases = 0;
  for (const hubsim::JournalEntry& e : hub_->journal().entries()) {
    if (!e.packet.valid) continue;
    userWrites += e.packet.group == 'U' && e.packet.command == '1';
    userCounterErases += e.packet.group == 'E' && e.packet.selector == KORDEX_ERASE_USER_COUNTER;
  }
  EXPECT_EQ(userWrites, 2);
  EXPECT_GE(userCounterErases, 2);
  EXPECT_TRUE(hub_->records().user(1).has_value());
  EXPECT_EQ(value("SELECT sinc FROM tblmidias WHERE id=10"), "1");
  expectInvariant();
}

// The same after a card's write: the reason the counter erase failed with
// reaches the log and the "kordex" record, and the next pass writes the card
// again in place and erases its counter.
TEST_F(SincDataTest, AFailedMediaCounterEraseIsReportedWithItsReasonAndTheCardWrittenAgain) {
  vantor::test::ManualClock clock;
  putHubUser(30);
  addUser(1, 1, "1", 30);
  addCard(10, 1, "0", 1);
  vantor::test::LogCapture log;
  vantor::test::StatusJournal journal(*server_);

  passWithCounterEraseDropped(KORDEX_ERASE_MEDIA_COUNTER);
  ASSERT_EQ(hub_->records().allMedia().size(), 1u);
  const std::string hubId = std::to_string(hub_->records().allMedia()[0].id);
  const std::string reason = "MediaAdd: " + hubId + " ERROR EraseMediaCounter: ErrDesc: " +
                             std::to_string(KORDEX_SDK_RESULT_NO_ANSWER) + " " +
                             u_Error_Description(KORDEX_SDK_RESULT_NO_ANSWER);
  EXPECT_TRUE(log.contains("clienteid: 7 SincData_MediaAdd: midia 10: " + reason,
                           spdlog::level::err))
      << log.text();
  bool recorded = false;
  for (const auto& w : journal.writes())
    recorded = recorded || (w.channel == "kordex" && w.line() == 647 && w.desc() == reason);
  EXPECT_TRUE(recorded);
  EXPECT_EQ(value("SELECT concat_ws(',',sinc,id_controladora) FROM tblmidias WHERE id=10"),
            "0," + hubId);

  ASSERT_TRUE(settle());
  int mediaCounterErases = 0;
  for (const hubsim::JournalEntry& e : hub_->journal().entries())
    mediaCounterErases += e.packet.valid && e.packet.group == 'E' &&
                          e.packet.selector == KORDEX_ERASE_MEDIA_COUNTER &&
                          e.httpStatus == 200;
  EXPECT_EQ(mediaCounterErases, 1);
  EXPECT_EQ(value("SELECT sinc FROM tblmidias WHERE id=10"), "1");
  expectInvariant();
}

// A revocation written while the hub holds the write: the row stays revoked,
// the record made for it leaves the hub, and the next pass finds it removed.
TEST_F(SincDataTest, RevocationDuringASlowHubWriteIsNeverOverwritten) {
  putHubUser(30);
  addUser(1, 1, "1", 30);
  addCard(10, 1, "0", 1);
  const uint64_t ruleId = holdHubCommand('M', '1');
  auto running = std::async(std::launch::async, [&] { return pass(); });
  ASSERT_TRUE(waitUntilHeld(ruleId));
  sql("UPDATE tblmidias SET sinc='2' WHERE id=10");
  hub_->removeRule(ruleId);
  running.get();
  ASSERT_TRUE(settle());
  EXPECT_EQ(value("SELECT concat_ws(',',sinc,id_controladora) FROM tblmidias WHERE id=10"), "D,0");
  EXPECT_TRUE(hub_->records().allMedia().empty());
  expectInvariant();
}

// The same for a user: removed on purpose while its first write is held by
// the hub, it never becomes '1', and its new hub record, whose id the row
// holds, leaves the hub with the removal.
TEST_F(SincDataTest, UserRemovedDuringItsFirstWriteStaysRemoved) {
  addUser(1, 1, "0", 0, "Gabi");
  addCard(10, 1, "0", 1);
  const uint64_t ruleId = holdHubCommand('U', '1');
  auto running = std::async(std::launch::async, [&] { return pass(); });
  ASSERT_TRUE(waitUntilHeld(ruleId));
  sql("UPDATE tblusuarios SET sinc='6' WHERE id=1");
  hub_->removeRule(ruleId);
  running.get();
  ASSERT_TRUE(settle());
  EXPECT_EQ(value("SELECT concat_ws(',',sinc,id_controladora) FROM tblusuarios WHERE id=1"), "7,0");
  EXPECT_TRUE(hub_->records().users().empty());
  expectInvariant();
}

// A count that fails is a database failure: told to the operator, and the
// pass ends as one cut short instead of reporting all done.
TEST_F(SincDataTest, AFailedCountIsADatabaseFailureNotAnIdlePass) {
  putHubUser(30);
  addUser(1, 1, "1", 30);
  addCard(10, 1, "0", 1);
  sql("ALTER TABLE tblusuarios RENAME COLUMN sinc_error TO sinc_error_fora");
  vantor::test::LogCapture log;
  EXPECT_FALSE(pass());
  EXPECT_TRUE(log.contains("clienteid: 7 SincData: Erro contando os usuários a sincronizar",
                           spdlog::level::err));
  EXPECT_EQ(server_->sinc.Get("ret"), 40);
  EXPECT_EQ(server_->sinc.Get("line"), 238);
  EXPECT_EQ(server_->syncPass.TimerSincData.lastLoad(), 10000u);
  EXPECT_FALSE(log.contains("Dados sincronizados"));
  sql("ALTER TABLE tblusuarios RENAME COLUMN sinc_error_fora TO sinc_error");
  ASSERT_TRUE(settle());
  expectInvariant();
}

TEST_F(SincDataTest, DataStepHonoursTheSwitchTheTimerAndALostDatabase) {
  cBD tick(db_->c_str(), "tick");
  {
    vantor::test::ScopedValue dataStepOff(options.dis_sinc_data, 1);
    EXPECT_EQ(SincBdData(server_.get(), &tick), 0);
    EXPECT_EQ(server_->sinc.Get("ret"), 41);
    EXPECT_EQ(server_->sinc.Get("line"), 1293);
    EXPECT_EQ(server_->sinc.Get("desc"), "O sincronismo de dados está desativado");
  }

  // Timer running: no pass, numbers still encoded.
  addUser(1, 1, "1", 0);
  addCard(10, 1, "0", 1234);
  server_->syncPass.TimerSincData = 600000;
  const int before = server_->syncPass.activityCount;
  EXPECT_EQ(SincBdData(server_.get(), &tick), 0);
  EXPECT_NE(server_->sinc.Get("line"), 1338);
  EXPECT_EQ(value("SELECT ns32_0 FROM tblmidias WHERE id=10"), "0");
  EXPECT_GT(server_->syncPass.activityCount, before);

  // Timer run out: the pass runs.
  server_->syncPass.TimerSincData = 0;
  EXPECT_EQ(SincBdData(server_.get(), &tick), 0);
  EXPECT_EQ(server_->sinc.Get("line"), 1036);

  // A database that does not answer.
  const auto cluster = vantor::test::readClusterEnv();
  ASSERT_TRUE(cluster.has_value());
  auto stopped = *cluster;
  stopped.port = std::to_string(vantor::test::unusedTcpPort());
  cBD lost(vantor::test::connectionText(stopped, "nowhere").c_str(), "tick");
  EXPECT_EQ(SincBdData(server_.get(), &lost), 1);
  EXPECT_EQ(server_->sinc.Get("ret"), 40);
  EXPECT_EQ(server_->sinc.Get("line"), 1317);
  // With the database's reason.
  const std::string desc = server_->sinc.Get("desc");
  EXPECT_EQ(desc.rfind("Não foi possível conectar ao banco de dados: connection to server at", 0),
            0u)
      << desc;
}

TEST_F(SincDataTest, UsersInFourAndSevenGoBackToTheQueue) {
  sql("INSERT INTO tblusuarios (tipo, nome, sinc) SELECT 1, 'u'||g, CASE WHEN g%2=0 THEN '4' "
      "ELSE '7' END FROM generate_series(1,450) g");
  server_->Task_Check_SincData_4_OR_7();
  EXPECT_EQ(value("SELECT count(*) FROM tblusuarios WHERE sinc='0'"), "450");
}

// The check runs every 30 seconds: a read or a write the database refuses
// is logged with its reason once while it lasts (never ending the
// process), and once when the check works again; nothing is changed
// meanwhile.
TEST_F(SincDataTest, AFailingResendOfUsersInFourOrSevenIsLoggedOnceWithItsReason) {
  const struct {
    const char* name;
    const char* breakIt;
    const char* mendIt;
    const char* reason;
  } cases[] = {
      {"the read", "ALTER TABLE tblusuarios RENAME COLUMN sinc TO sinc_gone",
       "ALTER TABLE tblusuarios RENAME COLUMN sinc_gone TO sinc", "sinc"},
      {"a write",
       "CREATE FUNCTION no_reset() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
       "RAISE EXCEPTION 'no reset'; END $$;"
       "CREATE TRIGGER no_reset BEFORE UPDATE ON tblusuarios FOR EACH ROW EXECUTE FUNCTION "
       "no_reset();",
       "DROP TRIGGER no_reset ON tblusuarios; DROP FUNCTION no_reset()", "no reset"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sql("DELETE FROM tblusuarios; INSERT INTO tblusuarios (tipo, nome, sinc) VALUES (1, 'a', '4'), "
        "(1, 'b', '7')");
    sql(c.breakIt);
    vantor::test::LogCapture log;
    server_->Task_Check_SincData_4_OR_7();
    server_->Task_Check_SincData_4_OR_7();
    EXPECT_EQ(log.count("clienteid: 7 Task_Check_SincData_4_OR_7: ", spdlog::level::err), 1u)
        << ::testing::PrintToString(log.lines());
    EXPECT_TRUE(log.contains(c.reason, spdlog::level::err));
    sql(c.mendIt);
    EXPECT_EQ(value("SELECT string_agg(sinc, ',' ORDER BY nome) FROM tblusuarios"), "4,7");

    server_->Task_Check_SincData_4_OR_7();
    EXPECT_TRUE(log.contains("clienteid: 7 Task_Check_SincData_4_OR_7: funciona de novo",
                             spdlog::level::info));
    EXPECT_EQ(value("SELECT string_agg(sinc, ',' ORDER BY nome) FROM tblusuarios"), "0,0");
  }
}

}  // namespace
