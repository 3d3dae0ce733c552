// The periodic checks of the task runner and the synchronisation pass on one
// database and one hub simulator, on the manual clock: whatever a check
// changes in a row reaches the hub, and no check undoes a revocation.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include "support/manual_clock.h"
#include "support/ntp_responder.h"
#include "support/test_support.h"
#include "vantor-server/server/vantor_server.h"
#include "vantor-server/support/server_test_support.h"
#include "vantor-server/support/sinc_fixture.h"
#include "zavt/midia_cripto.h"

namespace {

// The groups' periods, and one step of the stopwatch past each.
constexpr int64_t kPast30s = 31 * 1000;
constexpr int64_t kPast10min = 11 * 60 * 1000;

class ChecksAndPassTest : public vantor::test::SincTest {
 protected:
  void SetUp() override {
    SincTest::SetUp();
    vantor::test::useNetworkTimeForChecks(ntp_.address());
    // The server's start-up work, which starts the groups' stopwatches, on
    // the empty database.
    ASSERT_EQ(server_->RunOneTimeStartupTasks(), 0);
  }

  // A pass of the task runner `ms` later: the groups due then run.
  void checksAfter(int64_t ms) {
    clock_.advanceMs(ms);
    server_->DoTasks();
  }

  // Waits for `done` while moving the clock, so that a pass on another
  // thread gets through the pauses between its rows.
  bool driveUntil(const std::function<bool()>& done) {
    return vantor::test::waitFor([&] {
      if (done()) return true;
      clock_.advanceMs(1);
      return false;
    });
  }

  // True once a request has reached the hub rule `rule`.
  bool reached(uint64_t rule) {
    for (const auto& r : hub_->rules())
      if (r.id == rule && r.hits > 0) return true;
    return false;
  }

  // "sinc/hub id" of a medium.
  std::string medium(int id) {
    return value("SELECT COALESCE(sinc,'null')||'/'||id_controladora FROM tblmidias WHERE id=" +
                 std::to_string(id));
  }
  uint32_t hubIdOf(const std::string& table, int id) {
    return static_cast<uint32_t>(std::stoul(value("SELECT id_controladora FROM " + table +
                                                  " WHERE id=" + std::to_string(id))));
  }

  vantor::test::ManualClock clock_;
  vantor::test::NtpResponder ntp_{0};
};

// A card handed to another person: the new holder's card is written and the
// former holder's card, revoked with its row kept, leaves the hub. The
// duplicate check then sees one live card of that number and changes
// nothing; nor does it prefer a card the hub refused (no hub id) to a live
// one with its number. Neither revoked nor refused card goes back to the
// hub, and the live cards stay.
TEST_F(ChecksAndPassTest, TheDuplicateNumberCheckNeverBringsARevokedOrRefusedCardBack) {
  addUser(1006, 1, "0", 0, "Rui");
  addUser(1007, 1, "0", 0, "Eva");
  addCard(10061, 1006, "0", 7010061);
  addCard(10062, 1006, "0", 7010062);
  addCard(10071, 1007, "0", 7010071);
  addCard(10072, 1007, "0", 7010072);
  ASSERT_TRUE(settle());

  // In one transaction, as the operator's client does.
  sql("INSERT INTO tblmidias (id,user_id,tipo,sinc,ns32_0,ns32_1,grupos,data_edicao) VALUES "
      "(10993,1007,1,'0',7010061,0,'0;2',now()-interval '1 minute');"
      "UPDATE tblmidias SET sinc='6',data_edicao=now() WHERE id=10061");
  ASSERT_TRUE(settle());
  ASSERT_EQ(medium(10061), "7/0");
  // Refused by the hub after its last edit, which is the latest of its
  // number; its number encoded, as the pass left it.
  sql("INSERT INTO tblmidias (id,user_id,tipo,sinc,ns32_0,ns32_1,ns32_0c,ns32_1c,grupos,"
      "data_edicao) VALUES (10064,1006,1,'E',0,0," +
      std::to_string(static_cast<int32_t>(MIDIA_Cripto(7010071))) + "," +
      std::to_string(static_cast<int32_t>(MIDIA_Cripto(0))) + ",'0;1',now())");

  checksAfter(kPast30s);
  ASSERT_TRUE(settle());

  EXPECT_EQ(medium(10061), "7/0");
  EXPECT_EQ(medium(10064), "E/0");
  for (int live : {10062, 10071, 10072, 10993}) EXPECT_EQ(medium(live).substr(0, 2), "1/") << live;
  const auto handed = hub_->records().media(hubIdOf("tblmidias", 10993));
  ASSERT_TRUE(handed.has_value());
  EXPECT_EQ(handed->ownerId, hubIdOf("tblusuarios", 1007));
  EXPECT_EQ(handed->first, 7010061u);
  EXPECT_EQ(hub_->records().allMedia().size(), 4u);
  expectInvariant();
}

// Two live cards of one number: the check erases both hub records before it
// writes its repair, and the operator revokes the card it keeps while the
// hub holds an erase. The repair leaves that card revoked; the pass then
// finds it off the hub, and the other card is deleted.
TEST_F(ChecksAndPassTest, ACardRevokedWhileTheDuplicateCheckWorksStaysRevoked) {
  addUser(1006, 1, "0", 0, "Rui");
  addUser(1007, 1, "0", 0, "Eva");
  addCard(10061, 1006, "0", 7010061);
  addCard(10071, 1007, "0", 7010061);
  ASSERT_TRUE(settle());
  sql("UPDATE tblmidias SET data_edicao=now()-interval '1 minute' WHERE id=10061");
  const uint64_t held = holdHubCommand('M', '2');
  clock_.advanceMs(kPast30s);
  auto checking = std::async(std::launch::async, [&] { server_->DoTasks(); });
  ASSERT_TRUE(driveUntil([&] { return reached(held); }));
  sql("UPDATE tblmidias SET sinc='6',data_edicao=now() WHERE id=10071");
  hub_->removeRule(held);
  ASSERT_TRUE(driveUntil([&] {
    return checking.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
  }));
  checking.get();
  ASSERT_TRUE(settle());

  EXPECT_EQ(medium(10061), "D/0");
  EXPECT_EQ(medium(10071), "7/0");
  EXPECT_TRUE(hub_->records().allMedia().empty());
  expectInvariant();
}

// A person row deleted while the hub holds the person and two cards, and a
// card of another person given no owner (user_id 0) while on the hub: the
// 10-minute group marks the cards for removal and the pass takes them off
// the hub; the next run erases the deleted person's hub record (the person
// still on the hub keeps theirs) and deletes the cards' rows.
TEST_F(ChecksAndPassTest, CardsOfAPersonRowThatIsGoneLeaveTheHubWithItsRecord) {
  addUser(2008, 1, "0", 0, "Rui");
  addCard(20081, 2008, "0", 2008001);
  addCard(20082, 2008, "0", 2008002);
  addUser(2009, 1, "0", 0, "Eva");
  addCard(20091, 2009, "0", 2009001);
  addCard(20092, 2009, "0", 2009002);
  ASSERT_TRUE(settle());
  const uint32_t gone = hubIdOf("tblusuarios", 2008);
  const uint32_t stays = hubIdOf("tblusuarios", 2009);
  sql("DELETE FROM tblusuarios WHERE id=2008");
  sql("UPDATE tblmidias SET user_id=0 WHERE id=20092");

  for (int run = 0; run < 2; ++run) {
    checksAfter(kPast10min);
    ASSERT_TRUE(settle());
  }

  EXPECT_FALSE(hub_->records().user(gone).has_value());
  EXPECT_TRUE(hub_->records().user(stays).has_value());
  EXPECT_EQ(value("SELECT string_agg(id::text, ',' ORDER BY id) FROM tblmidias"), "20091");
  EXPECT_EQ(hub_->records().allMedia().size(), 1u);
  expectInvariant();
}

// A person's row deleted and a newcomer added in one transaction, as the
// operator's client does, while the hub holds the person and a card filed
// under them after they were written (their first card went to another
// person): the newcomer gets a hub id of its own, so the gone person's card
// never opens as the newcomer's. The 10-minute group takes the card and the
// record off the hub; the id is free again then, and the next newcomer gets
// it.
TEST_F(ChecksAndPassTest, ANewcomerNeverTakesTheHubIdOfAGonePersonWhoseCardIsOnTheHub) {
  for (int person : {13001, 13002, 13003}) {
    addUser(person, 1, "0", 0, "Pessoa " + std::to_string(person));
    addCard(person * 10 + 1, person, "0", static_cast<uint32_t>(7000000 + person * 10 + 1));
  }
  ASSERT_TRUE(settle());
  addCard(130012, 13001, "0", 7130012);
  ASSERT_TRUE(settle());
  sql("UPDATE tblmidias SET user_id=13002, sinc='5', data_edicao=now() WHERE id=130011");
  ASSERT_TRUE(settle());
  const uint32_t gone = hubIdOf("tblusuarios", 13001);
  const auto card = hub_->records().media(hubIdOf("tblmidias", 130012));
  ASSERT_TRUE(card.has_value());
  ASSERT_EQ(card->ownerId, gone);

  sql("DELETE FROM tblusuarios WHERE id=13001;"
      "INSERT INTO tblusuarios (id,tipo,nome,sobrenome,sinc) VALUES "
      "(13099,1,'Recem','Chegado','0');"
      "INSERT INTO tblmidias (id,user_id,tipo,sinc,ns32_0,ns32_1,grupos) VALUES "
      "(130991,13099,1,'0',7130991,0,'0;2')");
  ASSERT_TRUE(settle());

  const uint32_t newcomer = hubIdOf("tblusuarios", 13099);
  EXPECT_NE(newcomer, gone);
  std::vector<uint32_t> underNewcomer;
  for (const hubsim::HubMedia& m : hub_->records().allMedia())
    if (m.ownerId == newcomer) underNewcomer.push_back(m.id);
  EXPECT_EQ(underNewcomer, std::vector<uint32_t>{hubIdOf("tblmidias", 130991)});

  for (int run = 0; run < 2; ++run) {
    checksAfter(kPast10min);
    ASSERT_TRUE(settle());
  }
  EXPECT_FALSE(hub_->records().user(gone).has_value());
  EXPECT_FALSE(hub_->records().media(card->id).has_value());
  addUser(13098, 1, "0", 0, "Outro");
  addCard(130981, 13098, "0", 7130981);
  ASSERT_TRUE(settle());
  EXPECT_EQ(hubIdOf("tblusuarios", 13098), gone);
  expectInvariant();
}

// A card whose validity date passes while the hub holds its first write:
// the 30-second group disables it meanwhile (its code is already "to
// send"), the write's mark finds the row no longer as it was sent, and the
// next pass writes it disabled.
TEST_F(ChecksAndPassTest, AnExpiryRecordedWhileTheCardsWriteIsInFlightReachesTheHub) {
  putHubUser(30);
  addUser(1, 1, "1", 30);
  sql("INSERT INTO tblmidias (id,user_id,tipo,sinc,ns32_0,ns32_1,grupos,habilitado,enb_validade,"
      "data_validade) VALUES (10,1,1,'0',1010,0,'0;1','1',1,now()+interval '1 second')");
  const uint64_t held = holdHubCommand('M', '1');
  auto running = std::async(std::launch::async, [&] { return pass(); });
  ASSERT_TRUE(driveUntil([&] { return reached(held); }));
  // The database's clock passes the validity date.
  ASSERT_TRUE(vantor::test::waitFor(
      [&] { return value("SELECT data_validade<=now() FROM tblmidias WHERE id=10") == "t"; }));

  checksAfter(kPast30s);
  ASSERT_EQ(value("SELECT habilitado||'/'||sinc FROM tblmidias WHERE id=10"), "2/0");
  hub_->removeRule(held);
  ASSERT_TRUE(driveUntil([&] {
    return running.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
  }));
  running.get();
  ASSERT_TRUE(settle());

  EXPECT_EQ(value("SELECT habilitado||'/'||sinc FROM tblmidias WHERE id=10"), "2/1");
  const auto card = hub_->records().media(hubIdOf("tblmidias", 10));
  ASSERT_TRUE(card.has_value());
  EXPECT_EQ(card->enabled, 0);
  expectInvariant();
}

}  // namespace
