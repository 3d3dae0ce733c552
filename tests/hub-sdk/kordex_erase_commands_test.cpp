// Erase and counter commands against the hub simulator.
#include "hub-sdk/kordex_erase_commands.h"

#include <gtest/gtest.h>

#include <functional>

#include "access_fixture.h"

namespace {

using namespace vantor::test;
using hubsim::CounterKind;
using hubsim::HubSimulator;

// The fixture adds nothing to AccessTest except a name for its tests. The handle under test,
// handle_, and the simulated hub, hub_, are both inherited, so a test can compare the bytes that
// were sent with what changed in the hub's records.
class EraseCommandsTest : public AccessTest {};

TEST_F(EraseCommandsTest, EachCommandSendsItsPacket) {
  struct Case {
    const char* name;
    std::function<int(cKORDEX_CMD*)> call;
    std::string packet;
  };
  // An id of -1 travels as a 32-bit two's complement number, so it shows up as four of these
  // bytes.
  const int F = 0xFF;
  // Each packet is 'E', '1', a zero byte and a byte from 0 to 7 that selects what to erase,
  // followed by 32-bit fields, high byte first. The 258 fixes that byte order: it is 0x0102 and
  // must travel as 0, 0, 1, 2. A pass-back erase carries both ids and a trailing zero field. A
  // vacancy erase carries its id and then eight 0xFF bytes.
  const std::vector<Case> cases = {
      {"EraseAll", KORDEX_SDK_VANTOR_EraseAll, bytes({'E', '1', 0, 0})},
      {"ClearSincDb", KORDEX_SDK_VANTOR_ClearSincDb, bytes({'E', '1', 0, 1})},
      {"EraseMediaCounter(-1)", [](cKORDEX_CMD* h) { return KORDEX_SDK_VANTOR_EraseMediaCounter(h, -1); },
       bytes({'E', '1', 0, 2, F, F, F, F})},
      {"EraseUserCounter(17)", [](cKORDEX_CMD* h) { return KORDEX_SDK_VANTOR_EraseUserCounter(h, 17); },
       bytes({'E', '1', 0, 3, 0, 0, 0, 17})},
      {"EraseGroupCounter(258)", [](cKORDEX_CMD* h) { return KORDEX_SDK_VANTOR_EraseGroupCounter(h, 258); },
       bytes({'E', '1', 0, 4, 0, 0, 1, 2})},
      {"EraseSlaveCounter(3)", [](cKORDEX_CMD* h) { return KORDEX_SDK_VANTOR_EraseSlaveCounter(h, 3); },
       bytes({'E', '1', 0, 5, 0, 0, 0, 3})},
      {"ErasePassBack(-1,-1)", [](cKORDEX_CMD* h) { return KORDEX_SDK_VANTOR_ErasePassBack(h, -1, -1); },
       bytes({'E', '1', 0, 6, F, F, F, F, F, F, F, F, 0, 0, 0, 0})},
      {"EraseVacancyCounter(9)", [](cKORDEX_CMD* h) { return KORDEX_SDK_VANTOR_EraseVacancyCounter(h, 9); },
       bytes({'E', '1', 0, 7, 0, 0, 0, 9, F, F, F, F, F, F, F, F})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Without the clear, the packets of earlier cases would still be listed. The comparison with a
    // one-element vector also proves that the command was sent exactly once.
    hub_->journal().clear();
    EXPECT_EQ(c.call(handle_.get()), KORDEX_SDK_RESULT_OK);
    EXPECT_EQ(packets(), std::vector<std::string>{c.packet});
  }
}

// An erase by id must leave other ids of the same kind alone, and -1 must take all ids of that
// kind without reaching another kind. Ids 5, 6 and 8 are therefore reused across kinds.
TEST_F(EraseCommandsTest, CountersAreErasedOnTheHubByIdOrAll) {
  hubsim::HubRecords& r = hub_->records();
  putUser(5);
  putUser(6);
  for (uint32_t id : {5u, 6u}) {
    r.setCounter(CounterKind::user, id, 3);
    r.setCounter(CounterKind::vacancy, id, 2);
  }
  r.setCounter(CounterKind::media, 1, 4);
  r.setCounter(CounterKind::media, 2, 4);
  r.setCounter(CounterKind::group, 8, 1);
  r.setCounter(CounterKind::slave, 8, 1);
  // Pass-back counters have a second key, given after the value: here the value is 1, and 10 and
  // 11 are the second keys under 5.
  r.setCounter(CounterKind::passBack, 5, 1, 10);
  r.setCounter(CounterKind::passBack, 5, 1, 11);
  r.setCounter(CounterKind::passBack, 6, 1, 10);

  // User 6 keeps its 3, and the vacancy counter of 5 keeps its 2 although it shares the erased id.
  ASSERT_EQ(KORDEX_SDK_VANTOR_EraseUserCounter(handle_.get(), 5), 0);
  EXPECT_EQ(r.counter(CounterKind::user, 5), 0);
  EXPECT_EQ(r.counter(CounterKind::user, 6), 3);
  EXPECT_EQ(r.counter(CounterKind::vacancy, 5), 2);

  ASSERT_EQ(KORDEX_SDK_VANTOR_EraseVacancyCounter(handle_.get(), -1), 0);
  EXPECT_EQ(r.counter(CounterKind::vacancy, 5), 0);
  EXPECT_EQ(r.counter(CounterKind::vacancy, 6), 0);

  ASSERT_EQ(KORDEX_SDK_VANTOR_EraseMediaCounter(handle_.get(), -1), 0);
  EXPECT_EQ(r.counter(CounterKind::media, 1), 0);
  EXPECT_EQ(r.counter(CounterKind::media, 2), 0);
  EXPECT_EQ(r.counter(CounterKind::group, 8), 1);

  // With -1 as the second key, both entries of 5 go, while 6 with key 10 stays.
  ASSERT_EQ(KORDEX_SDK_VANTOR_ErasePassBack(handle_.get(), 5, -1), 0);
  EXPECT_EQ(r.counter(CounterKind::passBack, 5, 10), 0);
  EXPECT_EQ(r.counter(CounterKind::passBack, 5, 11), 0);
  EXPECT_EQ(r.counter(CounterKind::passBack, 6, 10), 1);

  ASSERT_EQ(KORDEX_SDK_VANTOR_EraseGroupCounter(handle_.get(), 8), 0);
  ASSERT_EQ(KORDEX_SDK_VANTOR_EraseSlaveCounter(handle_.get(), -1), 0);
  EXPECT_EQ(r.counter(CounterKind::group, 8), 0);
  EXPECT_EQ(r.counter(CounterKind::slave, 8), 0);
}

TEST_F(EraseCommandsTest, ClearSincDbKeepsCountersAndEraseAllLeavesNothing) {
  hubsim::HubRecords& r = hub_->records();
  putUser(1);
  hubsim::HubMedia m;
  m.id = 1;
  m.ownerId = 1;
  r.putMedia(m);
  r.setCounter(CounterKind::group, 2, 7);

  ASSERT_EQ(KORDEX_SDK_VANTOR_ClearSincDb(handle_.get()), 0);
  EXPECT_TRUE(r.users().empty());
  EXPECT_TRUE(r.allMedia().empty());
  EXPECT_EQ(r.counter(CounterKind::group, 2), 7);

  // The user is put back because ClearSincDb has already emptied the list. Without it, the check
  // after EraseAll would pass even if EraseAll removed no users.
  putUser(1);
  ASSERT_EQ(KORDEX_SDK_VANTOR_EraseAll(handle_.get()), 0);
  EXPECT_TRUE(r.users().empty());
  EXPECT_EQ(r.counter(CounterKind::group, 2), 0);
}

// The hub answers with status 7 and the call still returns OK. For this command the arrival of a
// reply decides the result, not the status inside it.
TEST_F(EraseCommandsTest, AnyReplyCountsAsDone) {
  hub_->setCommand('E', '1', [](const std::string& packet, HubSimulator&) {
    return hubsim::ReplyPacket(packet, 7);
  });
  EXPECT_EQ(KORDEX_SDK_VANTOR_EraseUserCounter(handle_.get(), 1), KORDEX_SDK_RESULT_OK);
}

TEST_F(EraseCommandsTest, BusyThreeTimesIsSentFourTimesAndDone) {
  hub_->setBusy(3);
  EXPECT_EQ(KORDEX_SDK_VANTOR_EraseMediaCounter(handle_.get(), 4), KORDEX_SDK_RESULT_OK);
  const auto entries = hub_->journal().entries();
  ASSERT_EQ(entries.size(), 4u);
  // Four sends leave three gaps, and each must be at least 500 on the journal's nominal clock.
  for (size_t i = 1; i < entries.size(); ++i)
    EXPECT_GE(entries[i].nominalMs - entries[i - 1].nominalMs, 500);
  EXPECT_TRUE(lockIsFree());
}

// A hub that stays busy is given up after four sends and reported as NO_ANSWER, the same result as
// a hub that is not listening.
TEST_F(EraseCommandsTest, HubBusyForEverOrAwayGivesNoAnswer) {
  hub_->setBusy(HubSimulator::kForever);
  EXPECT_EQ(KORDEX_SDK_VANTOR_EraseGroupCounter(handle_.get(), -1), KORDEX_SDK_RESULT_NO_ANSWER);
  EXPECT_EQ(hub_->journal().size(), 4u);
  // Busy is switched off first, so the next failure can only come from the closed listener.
  hub_->setBusy(0);

  ASSERT_TRUE(hub_->setListening(false));
  EXPECT_EQ(KORDEX_SDK_VANTOR_ClearSincDb(handle_.get()), KORDEX_SDK_RESULT_NO_ANSWER);
  EXPECT_TRUE(lockIsFree());
}

TEST_F(EraseCommandsTest, EraseAllWaitsThirtySecondsAndPutsTheTimeOutBack) {
  KORDEX_SDK_SetTimeOutSec(handle_.get(), 7);
  // This stays 0 unless the handler runs, so the check below also shows that the request reached
  // the hub.
  uint16_t during = 0;
  cKORDEX_CMD* handle = handle_.get();
  hub_->setCommand('E', '1', [&during, handle](const std::string& packet, HubSimulator&) {
    // The SDK thread wrote it before the request went out and waits for
    // this reply before it touches it again.
    during = handle->controller->receive.timeoutSec;
    return hubsim::ReplyPacket(packet, 0);
  });
  ASSERT_EQ(KORDEX_SDK_VANTOR_EraseAll(handle), KORDEX_SDK_RESULT_OK);
  EXPECT_EQ(during, KORDEX_ERASE_ALL_TIMEOUT_SEC);
  EXPECT_EQ(handle->controller->receive.timeoutSec, 7);

  // The failing path must restore the 7 as well, or one unanswered EraseAll would leave the long
  // time-out on every later command of this handle.
  ASSERT_TRUE(hub_->setListening(false));
  EXPECT_EQ(KORDEX_SDK_VANTOR_EraseAll(handle), KORDEX_SDK_RESULT_NO_ANSWER);
  EXPECT_EQ(handle->controller->receive.timeoutSec, 7);
}

TEST_F(EraseCommandsTest, SettingACounterIsNotSupportedAndSendsNothing) {
  cKORDEX_CMD* h = handle_.get();
  EXPECT_EQ(KORDEX_SDK_VANTOR_SetMediaCounter(h, 1, 1), 1);
  EXPECT_EQ(KORDEX_SDK_VANTOR_SetUserCounter(h, 1, 1), 1);
  EXPECT_EQ(KORDEX_SDK_VANTOR_SetGroupCounter(h, 1, 1), 1);
  EXPECT_EQ(KORDEX_SDK_VANTOR_SetSlaveCounter(h, 1, 1), 1);
  EXPECT_EQ(KORDEX_SDK_VANTOR_SetVacancyCounter(h, 1, 1), 1);
  EXPECT_EQ(KORDEX_SDK_VANTOR_SetPassBack(h, 1, 2, 1), 1);
  EXPECT_EQ(hub_->journal().size(), 0u);
  EXPECT_TRUE(lockIsFree());
}

// This handle is built directly, without the fixture's setup. The call must return BUSY when it
// can't get the lock, and not go on to use a controller.
TEST(EraseCommandsWithoutController, LockRefusedGivesBusy) {
  cKORDEX_CMD handle(1);
  EXPECT_EQ(KORDEX_SDK_VANTOR_EraseAll(&handle), KORDEX_SDK_RESULT_BUSY);
}

}  // namespace
