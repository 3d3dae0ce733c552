// Two servers over one database and one hub, as two processes serving one
// client, on the manual clock: a removal one server has read is never sent
// once the other has taken that card off the hub and a new card holds its
// hub id, and no removal is sent twice.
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
  // Waits for `done` while moving the clock, so that the passes get through
  // the pauses between their rows.
  bool driveUntil(const std::function<bool()>& done) {
    return vantor::test::waitFor([&] {
      if (done()) return true;
      clock_.advanceMs(kDriveStepMs);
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
  // Media removals that reached the hub.
  int mediaRemovalsSent() {
    int sent = 0;
    for (const hubsim::JournalEntry& e : hub_->journal().entries())
      if (e.packet.valid && e.packet.group == 'M' && e.packet.command == '2') ++sent;
    return sent;
  }
  uint32_t hubIdOf(int medium) {
    return static_cast<uint32_t>(std::stoul(
        value("SELECT id_controladora FROM tblmidias WHERE id=" + std::to_string(medium))));
  }

  static constexpr int64_t kDriveStepMs = 20;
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
  const size_t sentBefore = static_cast<size_t>(mediaRemovalsSent());
  sql("UPDATE tblmidias SET sinc='2', data_edicao=now()-interval '1 minute' WHERE id=11;"
      "UPDATE tblmidias SET sinc='2', data_edicao=now() WHERE id=12");
  hubsim::FaultRule hold;
  hold.kind = hubsim::FaultKind::delay;
  hold.ms = hubsim::kForeverTimes;
  hold.times = 1;
  hold.match.group = 'M';
  hold.match.command = '2';
  hold.match.id = static_cast<int32_t>(hubIdOf(11));
  const uint64_t held = hub_->addRule(hold);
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

  EXPECT_EQ(static_cast<size_t>(mediaRemovalsSent()) - sentBefore, 2u);
  for (int card : {21, 22, 23}) {
    const auto m = hub_->records().media(hubIdOf(card));
    EXPECT_TRUE(m.has_value()) << card;
    if (m) {
      EXPECT_EQ(m->first, static_cast<uint32_t>(1000 + card)) << card;
    }
  }
  expectInvariant();
}

}  // namespace
