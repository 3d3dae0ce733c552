// Two servers over one database and one hub, as two processes serving one
// client, on the manual clock: a removal one server has read is never sent
// once the other has taken that card (or person) off the hub and a new card
// (or person) holds its hub id, and no removal is sent twice; a newcomer is
// never written under the hub id of a person removed by the other server
// while a card of that person is still on the hub, nor of a person deleted
// while the hub holds the write of their new card or of a card given to
// them. With one server too, a person's hub id stays held while a card
// filed under it is on the hub: the person deleted once all their cards
// moved to another, or deleted after an
// upgrade from a build that left their cards without that memory, or
// deleted while the write of their only card on the hub is unanswered; and
// while a card given to them is on the hub and its rewrite unanswered, sent
// by this build or by an earlier one, or held by the hub past the reply
// time-out while a later rewrite is answered. A rewrite that never reached
// the hub leaves nothing in flight once the hub is back.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "hub-sdk/kordex_sdk.h"
#include "support/manual_clock.h"
#include "support/test_support.h"
#include "vantor-server/schema/schema_steps.h"
#include "vantor-server/server/vantor_server.h"
#include "vantor-server/support/sinc_fixture.h"
#include "vantor-server/sync/sinc_hub_ids.h"

namespace {

class SincTwoServersTest : public vantor::test::SincTest {
 protected:
  void SetUp() override {
    SincTest::SetUp();
    other_ = std::make_unique<cVantorServer>(kClientId);
    KORDEX_SDK_SetTimeOutSec(other_->config->HubHandle(), 30);
    KORDEX_SDK_MEDIA_DataAlloc(&other_->syncPass.sdkMedia);
  }
  void TearDown() override {
    if (other_) KORDEX_SDK_MEDIA_DataFree(&other_->syncPass.sdkMedia);
    other_.reset();
    SincTest::TearDown();
  }

  // One pass of `server` on a thread of its own.
  static std::future<void> passOf(cVantorServer& server) {
    return std::async(std::launch::async, [&server] { server.SincData(); });
  }
  static bool finished(const std::future<void>& pass) {
    return pass.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
  }
  // Waits for `done` while moving the clock `stepMs` at a time, so that the
  // passes get through the pauses between their rows (and, with longer
  // steps, through a pause after a failure in a few polls).
  bool driveUntil(const std::function<bool()>& done, int64_t stepMs = kDriveStepMs) {
    return vantor::test::waitFor([&] {
      if (done()) return true;
      clock_.advanceMs(stepMs);
      return false;
    });
  }
  // True once a request has reached the hub rule `rule`.
  bool reached(uint64_t rule) {
    for (const auto& r : hub_->rules())
      if (r.id == rule && r.hits > 0) return true;
    return false;
  }
  // A session of the database waits for an advisory lock.
  bool someoneWaitsForALock() {
    return value("SELECT count(*) FROM pg_locks WHERE locktype='advisory' AND NOT granted") != "0";
  }
  // Removals of `group` ('M' media, 'U' users) that reached the hub.
  int removalsSent(char group) {
    int sent = 0;
    for (const hubsim::JournalEntry& e : hub_->journal().entries())
      if (e.packet.valid && e.packet.group == group && e.packet.command == '2') ++sent;
    return sent;
  }
  // The writes in flight that meet `condition` (" WHERE ..." or ""), as
  // "hub user id:unanswered,..." in id order.
  std::string writesInFlight(const std::string& condition = "") {
    return value(std::string("SELECT COALESCE(string_agg(user_id_ct || ':' || unanswered, ',' "
                             "ORDER BY user_id_ct), '') FROM ") +
                 kSincHubUsersInFlightTable + condition);
  }
  // The hub id row `row` of `table` holds.
  uint32_t hubIdOf(int row, const std::string& table = "tblmidias") {
    return static_cast<uint32_t>(std::stoul(
        value("SELECT id_controladora FROM " + table + " WHERE id=" + std::to_string(row))));
  }
  // Holds, once, the command `command` of `group` ('M' or 'U') of hub id
  // `hubId` until the rule is removed; the rule's id.
  uint64_t holdOnce(char group, char command, uint32_t hubId) {
    hubsim::FaultRule hold;
    hold.kind = hubsim::FaultKind::delay;
    hold.ms = hubsim::kForeverTimes;
    hold.times = 1;
    hold.match.group = group;
    hold.match.command = command;
    hold.match.id = static_cast<int32_t>(hubId);
    return hub_->addRule(hold);
  }
  // Cida (user 3, card 31) added, a newcomer, and the other server's pass
  // started.
  std::future<void> newcomerPassOfTheOther() {
    addUser(3, 1, "0", 0, "Cida");
    addCard(31, 3, "0", 1031);
    return passOf(*other_);
  }
  // Dora (user 4, card 41) added: the passes write her under `hubId`, and
  // the invariant holds.
  void theNextNewcomerGets(uint32_t hubId) {
    addUser(4, 1, "0", 0, "Dora");
    addCard(41, 4, "0", 1041);
    ASSERT_TRUE(settle());
    EXPECT_EQ(hubIdOf(4, "tblusuarios"), hubId);
    expectInvariant();
  }
  // Two runs of the orphan check, each followed by passes that settle: a
  // deleted person's cards leave the hub, then their hub records.
  void orphanCheckTwice() {
    const auto lender = lentConnection();
    for (int run = 0; run < 2; ++run) {
      server_->checkOrphanMedia(lender.get());
      ASSERT_TRUE(settle());
    }
  }
  // The command the hub held (rule `held`) goes on, both passes end, the
  // passes settle and the orphan check runs twice.
  void letGoAndCheckOrphans(uint64_t held, std::future<void>& one, std::future<void>& other) {
    hub_->removeRule(held);
    ASSERT_TRUE(driveUntil([&] { return finished(one) && finished(other); }, kPauseStepMs));
    one.get();
    other.get();
    ASSERT_TRUE(settle());
    orphanCheckTwice();
  }
  // The same for a removal.
  uint64_t holdRemoval(char group, uint32_t hubId) { return holdOnce(group, '2', hubId); }
  // Ana (user 1, cards 11 and 12) and Bia (user 2, card 21) written to the
  // hub; Ana's hub id, 0 when the passes did not settle.
  uint32_t anaAndBiaOnTheHub() {
    addUser(1, 1, "0", 0, "Ana");
    addCard(11, 1, "0", 1011);
    addCard(12, 1, "0", 1012);
    addUser(2, 1, "0", 0, "Bia");
    addCard(21, 2, "0", 1021);
    return settle() ? hubIdOf(1, "tblusuarios") : 0;
  }

  // Ana's card 11 given to Eva, a person new on the hub: this server's pass
  // writes Eva and sends the card's rewrite, which the hub holds (rule
  // `held`, the pass in `one`). Eva's hub id, 0 when the pass got nowhere.
  uint32_t anasCardGivenToEvaHeldByTheHub(uint64_t* held, std::future<void>* one) {
    sql("INSERT INTO tblusuarios (id, tipo, nome, sinc) VALUES (5, 1, 'Eva', '0');"
        "UPDATE tblmidias SET user_id=5, sinc='0', data_edicao=now() WHERE id=11");
    *held = holdOnce('M', '1', hubIdOf(11));
    *one = passOf(*server_);
    if (!driveUntil([&] { return reached(*held); })) return 0;
    return hubIdOf(5, "tblusuarios");
  }

  // Holds the reply to the next media write until the rule is removed,
  // past the SDK's time-out: the hub has applied the write, the server has
  // given up on it. The rule's id.
  uint64_t answerTheNextMediaWriteLate() {
    hubsim::FaultRule late;
    late.kind = hubsim::FaultKind::late;
    late.ms = hubsim::kForeverTimes;
    late.times = 1;
    late.match.group = 'M';
    late.match.command = '1';
    return hub_->addRule(late);
  }

 public:
  // Ana's cards revoked and off the hub; then a new card of hers (13),
  // whose write the hub applies under her record while its answer comes
  // only after the server gave up. Ana's hub id, 0 when the set-up failed.
  uint32_t anaWithANewCardAnsweredLate() {
    const uint32_t ana = hubIdOf(1, "tblusuarios");
    sql("UPDATE tblmidias SET sinc='2', data_edicao=now() WHERE user_id=1");
    if (!settle()) return 0;
    addCard(13, 1, "0", 1013);
    const uint64_t late = answerTheNextMediaWriteLate();
    KORDEX_SDK_SetTimeOutSec(server_->config->HubHandle(), 1);
    pass();
    hub_->removeRule(late);
    KORDEX_SDK_SetTimeOutSec(server_->config->HubHandle(), 30);
    // The row still waits for its write, holding its hub id; the hub has
    // filed the card under Ana.
    EXPECT_EQ(value("SELECT sinc FROM tblmidias WHERE id=13"), "0");
    const auto card = hub_->records().media(hubIdOf(13));
    EXPECT_TRUE(card.has_value());
    if (!card || card->ownerId != ana) return 0;
    return ana;
  }

 protected:
  static constexpr int64_t kDriveStepMs = 20;
  static constexpr int64_t kPauseStepMs = 500;
  vantor::test::ManualClock clock_;
  std::unique_ptr<cVantorServer> other_;
};

// This server reads two cards to remove, and the hub holds its removal of
// the first. Meanwhile the other server, whose pass reads the same two, has
// a person's two new cards to write. Whatever the order the servers end up
// in, each card leaves the hub once, and the new cards, which may take the
// hub ids the removed ones gave back, stay on the hub.
TEST_F(SincTwoServersTest, ARemovalIsSentOnlyWhileItsRowStillHoldsTheHubId) {
  addUser(1, 1, "0", 0, "Ana");
  addCard(11, 1, "0", 1011);
  addCard(12, 1, "0", 1012);
  addUser(2, 1, "0", 0, "Bia");
  addCard(21, 2, "0", 1021);
  ASSERT_TRUE(settle());
  const size_t sentBefore = static_cast<size_t>(removalsSent('M'));
  sql("UPDATE tblmidias SET sinc='2', data_edicao=now()-interval '1 minute' WHERE id=11;"
      "UPDATE tblmidias SET sinc='2', data_edicao=now() WHERE id=12");
  const uint64_t held = holdRemoval('M', hubIdOf(11));
  auto one = passOf(*server_);
  ASSERT_TRUE(driveUntil([&] { return reached(held); }));

  addCard(22, 2, "0", 1022);
  addCard(23, 2, "0", 1023);
  auto other = passOf(*other_);
  ASSERT_TRUE(driveUntil([&] { return finished(other) || someoneWaitsForALock(); }));
  hub_->removeRule(held);
  ASSERT_TRUE(driveUntil([&] { return finished(one) && finished(other); }));
  one.get();
  other.get();
  ASSERT_TRUE(settle());

  EXPECT_EQ(static_cast<size_t>(removalsSent('M')) - sentBefore, 2u);
  for (int card : {21, 22, 23}) {
    const auto m = hub_->records().media(hubIdOf(card));
    EXPECT_TRUE(m.has_value()) << card;
    if (m) {
      EXPECT_EQ(m->first, static_cast<uint32_t>(1000 + card)) << card;
    }
  }
  expectInvariant();
}

// The same race over people: this server reads two persons to delete, and
// the hub holds its removal of the first. Meanwhile a newcomer arrives with
// a card, and the other server, whose pass reads the same two, would take
// them off the hub and give the newcomer the first one's hub id. Whatever
// the order the servers end up in, each person leaves the hub once, and the
// newcomer's record and card stay on the hub.
TEST_F(SincTwoServersTest, AUserRemovalIsSentOnlyWhileItsRowStillHoldsTheHubId) {
  addUser(1, 1, "0", 0, "Ana");
  addCard(11, 1, "0", 1011);
  addUser(2, 1, "0", 0, "Bia");
  addCard(21, 2, "0", 1021);
  ASSERT_TRUE(settle());
  const size_t sentBefore = static_cast<size_t>(removalsSent('U'));
  sql("UPDATE tblusuarios SET sinc='2', data_edicao=now()-interval '1 minute' WHERE id=1;"
      "UPDATE tblusuarios SET sinc='2', data_edicao=now() WHERE id=2");
  const uint64_t held = holdRemoval('U', hubIdOf(1, "tblusuarios"));
  auto one = passOf(*server_);
  ASSERT_TRUE(driveUntil([&] { return reached(held); }));

  auto other = newcomerPassOfTheOther();
  ASSERT_TRUE(driveUntil([&] { return finished(other) || someoneWaitsForALock(); }));
  hub_->removeRule(held);
  // Both passes may then write the newcomer; the one that sends the card
  // before the other has written its owner is told the hub has no such user
  // and pauses before its next pass.
  ASSERT_TRUE(driveUntil([&] { return finished(one) && finished(other); }, kPauseStepMs));
  one.get();
  other.get();
  ASSERT_TRUE(settle());

  EXPECT_EQ(static_cast<size_t>(removalsSent('U')) - sentBefore, 2u);
  const uint32_t newcomer = hubIdOf(3, "tblusuarios");
  EXPECT_TRUE(hub_->records().user(newcomer).has_value()) << newcomer;
  const auto card = hub_->records().media(hubIdOf(31));
  EXPECT_TRUE(card.has_value());
  if (card) {
    EXPECT_EQ(card->first, 1031u);
    EXPECT_EQ(card->ownerId, newcomer);
  }
  expectInvariant();
}

// This server removes a person while the hub answers the removal of their
// first card late; meanwhile the other server, whose pass is already past
// its removals (the hub holds its write of another person), goes on to a
// newcomer. The newcomer must not get the removed person's hub id while
// the card's row still holds its hub id: until the removal is answered,
// the card may still be on the hub under that id (a hub that keeps a
// removed user's cards), and would open as the newcomer's.
TEST_F(SincTwoServersTest, ANewcomerNeverTakesTheHubIdOfARemovedPersonWhoseCardIsOnTheHub) {
  const uint32_t ana = anaAndBiaOnTheHub();
  ASSERT_NE(ana, 0u);

  sql("UPDATE tblusuarios SET sinc='0', data_edicao=now() WHERE id=2");
  addUser(3, 1, "0", 0, "Cida");
  addCard(31, 3, "0", 1031);
  const uint64_t heldWrite = holdOnce('U', '1', hubIdOf(2, "tblusuarios"));
  auto other = passOf(*other_);
  ASSERT_TRUE(driveUntil([&] { return reached(heldWrite); }));

  sql("UPDATE tblusuarios SET sinc='2', data_edicao=now() WHERE id=1");
  const uint32_t lateCard = hubIdOf(11);
  const uint64_t lateRemoval = holdRemoval('M', lateCard);
  auto one = passOf(*server_);
  ASSERT_TRUE(driveUntil([&] { return reached(lateRemoval); }));

  hub_->removeRule(heldWrite);
  ASSERT_TRUE(driveUntil([&] { return finished(other) || someoneWaitsForALock(); }));
  // The card's row still holds its hub id: its removal is not answered.
  ASSERT_EQ(hubIdOf(11), lateCard);
  EXPECT_FALSE(hub_->records().user(ana).has_value())
      << "a newcomer was written under the removed person's hub id " << ana;
  EXPECT_NE(hubIdOf(3, "tblusuarios"), ana);

  hub_->removeRule(lateRemoval);
  ASSERT_TRUE(driveUntil([&] { return finished(one) && finished(other); }, kPauseStepMs));
  one.get();
  other.get();
  ASSERT_TRUE(settle());
  expectInvariant();
}

// Every card of a person moved to another, who is written again, and the
// person deleted. This server writes the other person, then the hub holds
// its rewrite of the first moved card; meanwhile the other server writes a
// newcomer. The moved card still hangs under the deleted person's record,
// so the newcomer must not get that person's hub id until the card is
// rewritten.
TEST_F(SincTwoServersTest, ANewcomerNeverTakesTheHubIdOfAPersonWhoseMovedCardIsNotYetRewritten) {
  const uint32_t ana = anaAndBiaOnTheHub();
  ASSERT_NE(ana, 0u);

  sql("UPDATE tblmidias SET user_id=2, sinc='5', data_edicao=now() WHERE user_id=1;"
      "UPDATE tblusuarios SET sinc='0', data_edicao=now() WHERE id=2;"
      "DELETE FROM tblusuarios WHERE id=1;");
  const uint64_t heldRewrite = holdOnce('M', '1', hubIdOf(11));
  auto one = passOf(*server_);
  ASSERT_TRUE(driveUntil([&] { return reached(heldRewrite); }));

  auto other = newcomerPassOfTheOther();
  ASSERT_TRUE(driveUntil([&] { return finished(other) || someoneWaitsForALock(); }));
  EXPECT_NE(hubIdOf(3, "tblusuarios"), ana)
      << "a newcomer took the hub id the moved card still hangs under";

  // Once the moved cards are rewritten, the id is free: the next newcomer
  // gets it, and its record takes the place of the deleted person's.
  hub_->removeRule(heldRewrite);
  ASSERT_TRUE(driveUntil([&] { return finished(one) && finished(other); }, kPauseStepMs));
  one.get();
  other.get();
  ASSERT_TRUE(settle());
  theNextNewcomerGets(ana);
}

// This server sends a new card of a person whose other cards have left the
// hub, and the hub holds the write; meanwhile the person is deleted and the
// other server writes a newcomer. The card may be filed under the person's
// record however late the answer comes, so the newcomer must not get that
// id; once the orphan check has taken the card and the record off the hub,
// the next newcomer does.
TEST_F(SincTwoServersTest, ANewcomerNeverTakesTheHubIdOfADeletedPersonWhoseNewCardIsInFlight) {
  const uint32_t ana = anaAndBiaOnTheHub();
  ASSERT_NE(ana, 0u);
  sql("UPDATE tblmidias SET sinc='2', data_edicao=now() WHERE user_id=1");
  ASSERT_TRUE(settle());

  addCard(13, 1, "0", 1013);
  const uint64_t heldWrite = holdHubCommand('M', '1');
  auto one = passOf(*server_);
  ASSERT_TRUE(driveUntil([&] { return reached(heldWrite); }));

  sql("DELETE FROM tblusuarios WHERE id=1");
  auto other = newcomerPassOfTheOther();
  ASSERT_TRUE(driveUntil([&] { return finished(other) || hubIdOf(3, "tblusuarios") != 0; }));
  EXPECT_NE(hubIdOf(3, "tblusuarios"), ana)
      << "a newcomer took the hub id a card in flight may be filed under";

  letGoAndCheckOrphans(heldWrite, one, other);
  theNextNewcomerGets(ana);
}

// This server sends the rewrite of Ana's card, given to Eva, a person new on
// the hub, and the hub holds it; meanwhile Eva is deleted and the other
// server writes a newcomer. The hub may file the card under Eva's record
// whenever it runs the write, so the newcomer must not get her id; once the
// orphan check has taken the card and her record off the hub, the next
// newcomer does.
TEST_F(SincTwoServersTest, ANewcomerNeverTakesTheHubIdOfAPersonACardInFlightWasGivenTo) {
  ASSERT_NE(anaAndBiaOnTheHub(), 0u);
  uint64_t heldRewrite = 0;
  std::future<void> one;
  const uint32_t eva = anasCardGivenToEvaHeldByTheHub(&heldRewrite, &one);
  ASSERT_NE(eva, 0u);

  sql("DELETE FROM tblusuarios WHERE id=5");
  auto other = newcomerPassOfTheOther();
  ASSERT_TRUE(driveUntil([&] { return finished(other) || hubIdOf(3, "tblusuarios") != 0; }));
  EXPECT_NE(hubIdOf(3, "tblusuarios"), eva)
      << "a newcomer took the hub id a card in flight was given to";

  letGoAndCheckOrphans(heldRewrite, one, other);
  theNextNewcomerGets(eva);
}

// This server sends the rewrite of Ana's card given to Eva, and the hub
// holds it; meanwhile the card is given to Bia, and the other server's
// rewrite of it is answered first. The held rewrite may still file the card
// under Eva's record, so once Eva is deleted no newcomer may get her id;
// nor once the hub has run it after all, since the card is then under
// Eva's record.
TEST_F(SincTwoServersTest, AHeldRewriteKeepsItsIdWhenALaterRewriteIsAnsweredFirst) {
  ASSERT_NE(anaAndBiaOnTheHub(), 0u);
  uint64_t heldRewrite = 0;
  std::future<void> one;
  const uint32_t eva = anasCardGivenToEvaHeldByTheHub(&heldRewrite, &one);
  ASSERT_NE(eva, 0u);

  sql("UPDATE tblmidias SET user_id=2, sinc='0', data_edicao=now() WHERE id=11");
  auto other = passOf(*other_);
  ASSERT_TRUE(driveUntil([&] { return finished(other); }));
  other.get();
  sql("DELETE FROM tblusuarios WHERE id=5");
  auto newcomer = newcomerPassOfTheOther();
  ASSERT_TRUE(driveUntil([&] { return finished(newcomer) || hubIdOf(3, "tblusuarios") != 0; }));
  EXPECT_NE(hubIdOf(3, "tblusuarios"), eva)
      << "a newcomer took the hub id a held rewrite names";

  hub_->removeRule(heldRewrite);
  ASSERT_TRUE(driveUntil([&] { return finished(one) && finished(newcomer); }, kPauseStepMs));
  one.get();
  newcomer.get();
  const auto card = hub_->records().media(hubIdOf(11));
  ASSERT_TRUE(card.has_value());
  EXPECT_EQ(card->ownerId, eva);
  addUser(4, 1, "0", 0, "Dora");
  addCard(41, 4, "0", 1041);
  ASSERT_TRUE(settle());
  EXPECT_NE(hubIdOf(4, "tblusuarios"), eva)
      << "a newcomer took the hub id the card was last filed under";
}

// One server. The rewrite of Ana's card, given to Eva, a person new on the
// hub, reaches the hub, which holds it past the SDK's reply time-out and
// runs it later. The card is then given to Bia and that rewrite is
// answered; Eva is deleted among newcomers. The card may yet be filed under
// Eva's record, so no newcomer gets her id, nor once the hub has run the
// held rewrite after all. Once the card has left the hub with its last
// owner, her id is free again.
TEST_F(SincTwoServersTest, ARewriteUnansweredPastTheTimeOutKeepsItsIdHeld) {
  ASSERT_NE(anaAndBiaOnTheHub(), 0u);
  const uint32_t bia = hubIdOf(2, "tblusuarios");
  const uint32_t card = hubIdOf(11);
  sql("INSERT INTO tblusuarios (id, tipo, nome, sinc) VALUES (5, 1, 'Eva', '0');"
      "UPDATE tblmidias SET user_id=5, sinc='0', data_edicao=now() WHERE id=11");
  const uint64_t held = holdOnce('M', '1', card);
  KORDEX_SDK_SetTimeOutSec(server_->config->HubHandle(), 1);
  EXPECT_FALSE(pass());
  KORDEX_SDK_SetTimeOutSec(server_->config->HubHandle(), 30);
  ASSERT_TRUE(reached(held));
  const uint32_t eva = hubIdOf(5, "tblusuarios");
  ASSERT_NE(eva, 0u);
  EXPECT_EQ(writesInFlight(" WHERE midia_id=11"), std::to_string(eva) + ":1");

  sql("UPDATE tblmidias SET user_id=2, sinc='0', data_edicao=now() WHERE id=11");
  ASSERT_TRUE(settle());
  EXPECT_EQ(value("SELECT concat_ws('/', sinc, user_id_ct) FROM tblmidias WHERE id=11"),
            "1/" + std::to_string(bia));
  EXPECT_EQ(writesInFlight(" WHERE midia_id=11"), std::to_string(eva) + ":1");

  sql("DELETE FROM tblusuarios WHERE id=5;"
      "INSERT INTO tblusuarios (id, tipo, nome, sinc) VALUES (3, 1, 'Cida', '0'), "
      "(4, 1, 'Dora', '0');"
      "INSERT INTO tblmidias (id, user_id, tipo, sinc, ns32_0, ns32_1, grupos) VALUES "
      "(31, 3, 1, '0', 1031, 0, '0;1'), (41, 4, 1, '0', 1041, 0, '0;1')");
  ASSERT_TRUE(settle());
  for (const int newcomer : {3, 4})
    EXPECT_NE(hubIdOf(newcomer, "tblusuarios"), eva)
        << "newcomer " << newcomer << " took the id a rewrite without an answer names";

  // The hub runs the held rewrite: the card hangs under Eva's record.
  hub_->removeRule(held);
  ASSERT_TRUE(vantor::test::waitFor([&] {
    const auto onTheHub = hub_->records().media(card);
    return onTheHub && onTheHub->ownerId == eva;
  }));
  addUser(6, 1, "0", 0, "Fabio");
  addCard(61, 6, "0", 1061);
  ASSERT_TRUE(settle());
  EXPECT_NE(hubIdOf(6, "tblusuarios"), eva) << "a newcomer took the id the card hangs under";

  // Bia deleted too: the orphan check takes the card off the hub with the
  // records it may hang under, and Eva's id is free.
  sql("DELETE FROM tblusuarios WHERE id=2");
  orphanCheckTwice();
  EXPECT_FALSE(hub_->records().media(card).has_value());
  EXPECT_FALSE(hub_->records().user(eva).has_value());
  EXPECT_EQ(writesInFlight(" WHERE midia_id=11"), "");
  addUser(7, 1, "0", 0, "Gil");
  addCard(71, 7, "0", 1071);
  addUser(8, 1, "0", 0, "Hugo");
  addCard(81, 8, "0", 1081);
  ASSERT_TRUE(settle());
  const uint32_t ids[] = {hubIdOf(7, "tblusuarios"), hubIdOf(8, "tblusuarios")};
  EXPECT_TRUE(ids[0] == eva || ids[1] == eva) << ids[0] << " " << ids[1] << ", not " << eva;
  expectInvariant();
}

// One server. Ana's card given to Bia while the hub is down: each pass
// holds Bia's id before its send and counts the write off, as it never
// reached the hub. Once the hub is back and the rewrite is answered,
// nothing of those writes stays in flight.
TEST_F(SincTwoServersTest, ARewriteThatNeverReachedTheHubLeavesNothingInFlight) {
  ASSERT_NE(anaAndBiaOnTheHub(), 0u);
  const std::string bia = std::to_string(hubIdOf(2, "tblusuarios"));
  sql("UPDATE tblmidias SET user_id=2, sinc='0', data_edicao=now() WHERE id=11");
  ASSERT_TRUE(hub_->setListening(false));
  for (int down = 0; down < 3; ++down) {
    EXPECT_FALSE(pass());
    EXPECT_EQ(writesInFlight(), bia + ":0") << "pass " << down;
  }
  std::string error;
  ASSERT_TRUE(hub_->setListening(true, &error)) << error;
  ASSERT_TRUE(settle());
  EXPECT_EQ(value("SELECT concat_ws('/', sinc, user_id_ct) FROM tblmidias WHERE id=11"),
            "1/" + bia);
  EXPECT_EQ(writesInFlight(), "");
  expectInvariant();
}

// One server. A person deleted in the same transaction that brings a
// newcomer, while the hub holds a card filed under the person (or may:
// its write was not answered): `gone` sets that up and gives the
// statements that go with the newcomer's. The
// newcomer gets a hub id of its own; once the card has left the person's
// record (rewritten under its new owner, or taken off the hub with the
// record by the orphan check), the id is free again and the next newcomer
// gets it.
struct GoneCase {
  const char* name;
  std::function<std::string(SincTwoServersTest&, cVantorServer&)> gone;
};

void PrintTo(const GoneCase& c, std::ostream* os) { *os << c.name; }

const GoneCase kGoneCases[] = {
    // Every card of the person moved to a live person, then the person
    // deleted, as a client does in one transaction.
    {"CardsMovedAway",
     [](SincTwoServersTest&, cVantorServer&) {
       return std::string(
           "UPDATE tblmidias SET user_id=2, sinc='5', data_edicao=now() WHERE user_id=1;"
           "DELETE FROM tblusuarios WHERE id=1;");
     }},
    // The cards were written by a build that left user_id_ct empty; this
    // build's schema check, run by the upgrade, fills it in.
    {"UpgradedCards",
     [](SincTwoServersTest& t, cVantorServer& server) {
       t.sql("UPDATE tblmidias SET user_id_ct=0");
       EXPECT_EQ(CheckTable_tblmidias(&server), 0);
       return std::string("DELETE FROM tblusuarios WHERE id=1;");
     }},
    // The person's only card on the hub is new there and its write is
    // still unanswered: the hub may hold it under the person all the same.
    {"NewCardAnsweredLate",
     [](SincTwoServersTest& t, cVantorServer&) {
       EXPECT_NE(t.anaWithANewCardAnsweredLate(), 0u);
       return std::string("DELETE FROM tblusuarios WHERE id=1;");
     }},
};

class SincGonePersonTest : public SincTwoServersTest,
                           public ::testing::WithParamInterface<GoneCase> {};

TEST_P(SincGonePersonTest, ItsHubIdStaysHeldWhileACardFiledUnderItIsOnTheHub) {
  const uint32_t ana = anaAndBiaOnTheHub();
  ASSERT_NE(ana, 0u);

  sql(GetParam().gone(*this, *server_) +
      "INSERT INTO tblusuarios (id, tipo, nome, sinc) VALUES (3, 1, 'Cida', '0');"
      "INSERT INTO tblmidias (id, user_id, tipo, sinc, ns32_0, ns32_1, grupos) VALUES "
      "(31, 3, 1, '0', 1031, 0, '0;1')");
  ASSERT_TRUE(settle());
  EXPECT_NE(hubIdOf(3, "tblusuarios"), ana);

  orphanCheckTwice();
  theNextNewcomerGets(ana);
}

INSTANTIATE_TEST_SUITE_P(Cases, SincGonePersonTest, ::testing::ValuesIn(kGoneCases),
                         [](const ::testing::TestParamInfo<GoneCase>& info) {
                           return std::string(info.param.name);
                         });

// One server. Ana's card 11, on the hub, is given to people new on the hub,
// one after the other; the hub applies each rewrite but its answer comes
// only after the server gave up, or never. Then they are deleted in the
// transaction that brings newcomers. The card may hang under any of their
// records, so no newcomer gets one of their hub ids; once the orphan check
// has taken the card and the records off the hub, the next newcomer gets
// the first of them. The same when the rewrite was sent by an earlier build
// that kept no memory of it, and this build's schema check runs before the
// answer.
struct GivenCardCase {
  const char* name;
  int newOwners;        // given to Cida, then to Dora
  bool answeredAtLast;  // the late answers come once the server gave up
  bool upgraded;        // the memory of the writes lost, then the schema check
};

void PrintTo(const GivenCardCase& c, std::ostream* os) { *os << c.name; }

const GivenCardCase kGivenCardCases[] = {
    {"AnsweredLate", 1, true, false},
    {"NeverAnswered", 1, false, false},
    {"GivenOnWhileUnanswered", 2, true, false},
    {"UpgradedWhileUnanswered", 1, true, true},
};

class SincGivenCardTest : public SincTwoServersTest,
                          public ::testing::WithParamInterface<GivenCardCase> {};

TEST_P(SincGivenCardTest, ItsNewOwnersHubIdIsHeldFromTheSendOfItsRewrite) {
  const GivenCardCase& given = GetParam();
  const uint32_t ana = anaAndBiaOnTheHub();
  ASSERT_NE(ana, 0u);
  const uint32_t card = hubIdOf(11);
  const char* const names[] = {"Cida", "Dora"};
  std::vector<uint64_t> unanswered;
  std::vector<uint32_t> owners;
  KORDEX_SDK_SetTimeOutSec(server_->config->HubHandle(), 1);
  for (int k = 0; k < given.newOwners; ++k) {
    const std::string user = std::to_string(3 + k);
    sql("INSERT INTO tblusuarios (id, tipo, nome, sinc) VALUES (" + user + ", 1, '" + names[k] +
        "', '0');"
        "UPDATE tblmidias SET user_id=" + user + ", sinc='0', data_edicao=now() WHERE id=11");
    unanswered.push_back(answerTheNextMediaWriteLate());
    pass();
    if (given.answeredAtLast) hub_->removeRule(unanswered.back());
    owners.push_back(hubIdOf(3 + k, "tblusuarios"));
    // The hub has filed the card under its new owner; the row still waits
    // for the answer, filed under Ana's id, with the ids its writes named.
    const auto onTheHub = hub_->records().media(card);
    ASSERT_TRUE(onTheHub.has_value());
    EXPECT_EQ(onTheHub->ownerId, owners.back());
  }
  KORDEX_SDK_SetTimeOutSec(server_->config->HubHandle(), 30);
  if (given.upgraded) {
    sql(std::string("DELETE FROM ") + kSincHubUsersInFlightTable);
    ASSERT_EQ(CheckTable_tblmidias(server_.get()), 0);
  }
  std::string named;
  for (const uint32_t owner : owners) named += (named.empty() ? "" : ",") + std::to_string(owner);
  EXPECT_EQ(value(std::string("SELECT concat_ws('/', sinc, id_controladora, user_id_ct, (SELECT "
                              "string_agg(user_id_ct::text, ',' ORDER BY user_id_ct) FROM ") +
                  kSincHubUsersInFlightTable + " WHERE midia_id=11)) FROM tblmidias WHERE id=11"),
            "0/" + std::to_string(card) + "/" + std::to_string(ana) + "/" + named);

  sql("DELETE FROM tblusuarios WHERE id IN (3, 4);"
      "INSERT INTO tblusuarios (id, tipo, nome, sinc) VALUES (5, 1, 'Eva', '0'), "
      "(6, 1, 'Fabio', '0');"
      "INSERT INTO tblmidias (id, user_id, tipo, sinc, ns32_0, ns32_1, grupos) VALUES "
      "(51, 5, 1, '0', 1051, 0, '0;1'), (61, 6, 1, '0', 1061, 0, '0;1')");
  ASSERT_TRUE(settle());
  for (const int newcomer : {5, 6}) {
    const uint32_t got = hubIdOf(newcomer, "tblusuarios");
    EXPECT_NE(got, 0u) << newcomer;
    for (const uint32_t owner : owners)
      EXPECT_NE(got, owner) << "newcomer " << newcomer
                            << " took a hub id the given card may hang under";
  }

  orphanCheckTwice();
  for (const uint64_t rule : unanswered) hub_->removeRule(rule);
  EXPECT_FALSE(hub_->records().media(card).has_value());
  for (const uint32_t owner : owners)
    EXPECT_FALSE(hub_->records().user(owner).has_value()) << owner;
  addUser(7, 1, "0", 0, "Gil");
  addCard(71, 7, "0", 1071);
  ASSERT_TRUE(settle());
  EXPECT_EQ(hubIdOf(7, "tblusuarios"), owners.front());
  expectInvariant();
}

INSTANTIATE_TEST_SUITE_P(Cases, SincGivenCardTest, ::testing::ValuesIn(kGivenCardCases),
                         [](const ::testing::TestParamInfo<GivenCardCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
