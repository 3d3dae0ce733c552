// Two servers over one database and one hub, as two processes serving one
// client, on the manual clock: a removal one server has read is never sent
// once the other has taken that card (or person) off the hub and a new card
// (or person) holds its hub id, and no removal is sent twice.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>

#include "hub-sdk/kordex_sdk.h"
#include "support/manual_clock.h"
#include "support/test_support.h"
#include "vantor-server/server/vantor_server.h"
#include "vantor-server/support/sinc_fixture.h"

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
  // The hub id row `row` of `table` holds.
  uint32_t hubIdOf(int row, const std::string& table = "tblmidias") {
    return static_cast<uint32_t>(std::stoul(
        value("SELECT id_controladora FROM " + table + " WHERE id=" + std::to_string(row))));
  }
  // Holds, once, the removal of `group` ('M' or 'U') of hub id `hubId`
  // until the rule is removed; the rule's id.
  uint64_t holdRemoval(char group, uint32_t hubId) {
    hubsim::FaultRule hold;
    hold.kind = hubsim::FaultKind::delay;
    hold.ms = hubsim::kForeverTimes;
    hold.times = 1;
    hold.match.group = group;
    hold.match.command = '2';
    hold.match.id = static_cast<int32_t>(hubId);
    return hub_->addRule(hold);
  }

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

  addUser(3, 1, "0", 0, "Cida");
  addCard(31, 3, "0", 1031);
  auto other = passOf(*other_);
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

}  // namespace
