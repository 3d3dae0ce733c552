// Messages and directives against the simulator.
#include "hub-sdk/kordex_messages.h"

#include <gtest/gtest.h>

#include "device_fixture.h"

namespace {

using namespace vantor::test;

// Sends messages and directives through the SDK to a simulated hub and checks what arrives: the
// command character, the numbers, the text and the raw bytes in the journal. Plain messages are
// read straight after the calls return, whereas directives go out on threads of their own, so the
// tests wait with received() before they index them. The hub's list is compared by position, which
// is why one directive must arrive before the next is sent.
class MessagesTest : public DeviceTest {
 protected:
  std::vector<hubsim::HubMessage> messages() { return hub_->device().messages(); }
  bool received(size_t n) {
    return waitFor([&] { return messages().size() >= n; });
  }
};

TEST_F(MessagesTest, MessagesCarryTheirNumbersAndShownText) {
  ASSERT_EQ(KORDEX_SDK_SendMessage(handle_.get(), "Bem-vindo €"), 0);
  ASSERT_EQ(KORDEX_SDK_SendMessageTyped(handle_.get(), "a", 3), 0);
  ASSERT_EQ(KORDEX_SDK_SendMessage2(handle_.get(), "Porta 😀 aberta", 1, 2, 3), 0);
  ASSERT_EQ(KORDEX_SDK_SendMessage_SincEND(handle_.get()), 0);
  ASSERT_EQ(handle_->SendMessageTyped2("b", 4, 5), 0);
  const auto m = messages();
  ASSERT_EQ(m.size(), 5u);
  EXPECT_EQ(m[0].command, '5');
  EXPECT_EQ(m[0].values, (std::vector<uint32_t>{0, 0}));
  EXPECT_EQ(m[0].text, "Bem-vindo ?");
  EXPECT_EQ(m[1].values, (std::vector<uint32_t>{3, 0}));
  EXPECT_EQ(m[2].command, '9');
  EXPECT_EQ(m[2].values, (std::vector<uint32_t>{1, 2, 3}));
  // The emoji takes four bytes in UTF-8 yet is replaced by a single '?'.
  EXPECT_EQ(m[2].text, "Porta ? aberta");
  EXPECT_EQ(m[3].command, '3');
  EXPECT_EQ(m[4].values, (std::vector<uint32_t>{4, 5}));
  const auto entries = hub_->journal().entries();
  // After the letter C and the command come two zero bytes, the two numbers at four bytes each,
  // then the text with its closing NUL.
  EXPECT_EQ(entries[0].body, "C5" + bytes({0, 0, 0, 0, 0, 0, 0, 0, 0, 0}) + "Bem-vindo ?" + '\0');
  EXPECT_EQ(entries[3].body, "C3" + bytes({0, 0}));
}

TEST_F(MessagesTest, AMessageDoesNotWaitForALinkThatIsDown) {
  linkNeverUsable();
  // Cleared first so that the 1 read below can only come from the send.
  handle_->controller->connectRequest.store(0);
  EXPECT_EQ(KORDEX_SDK_SendMessage(handle_.get(), "x"), KORDEX_SDK_RESULT_NOT_CONNECTED);
  // The connection is asked for.
  EXPECT_EQ(handle_->controller->connectRequest.load(), 1);
  EXPECT_EQ(KORDEX_SDK_SendMessage_SincEND(handle_.get()), KORDEX_SDK_RESULT_NOT_CONNECTED);
  EXPECT_EQ(hub_->journal().size(), 0u);
  EXPECT_TRUE(lockIsFree());
}

TEST_F(MessagesTest, DirectivesAreAddressedToAModuleOrAMaster) {
  // Stale values in both outputs show that the call itself resets them.
  int out = 5;
  char error[KORDEX_SDK_ERROR_TEXT_SIZE] = "stale";
  ASSERT_EQ(KORDEX_SDK_DIRETIVA_Send(handle_.get(), 0x0A0B, "abrir", &out, error), 0);
  EXPECT_EQ(out, 0);
  EXPECT_STREQ(error, "");
  ASSERT_TRUE(received(1));
  ASSERT_EQ(KORDEX_SDK_DIRETIVA_Send_MasterId(handle_.get(), 0x01234567, "m1", &out, error), 0);
  ASSERT_TRUE(received(2));
  ASSERT_EQ(KORDEX_SDK_DIRETIVA_Send_MasterId(handle_.get(), 0x7F000005, "m2", &out, error), 0);
  ASSERT_TRUE(received(3));
  ASSERT_EQ(KORDEX_SDK_DIRETIVA_Send(handle_.get(), 1, std::string(600, 'd').c_str(), &out, error),
            0);
  ASSERT_TRUE(received(4));
  ASSERT_EQ(KORDEX_SDK_DIRETIVA_Send(handle_.get(), 1, "Ação ✓", &out, error), 0);
  ASSERT_TRUE(received(5));
  // Neither a module nor a master: nothing is sent.
  ASSERT_EQ(KORDEX_SDK_DIRETIVA_Send_MasterId(handle_.get(), -3, "nowhere", &out, error), 0);
  // Without this wait a sixth directive still on its way could escape the count of five.
  handle_->controller->WaitSendAllDirectiveCommands();

  const auto m = messages();
  ASSERT_EQ(m.size(), 5u);
  EXPECT_EQ(m[0].command, '8');
  EXPECT_EQ(m[0].values, (std::vector<uint32_t>{0x0A0B, 1}));
  EXPECT_EQ(m[0].text, "abrir");
  EXPECT_EQ(m[1].values[0], 0x01234567u);
  // 0x7F000005 arrives as 0x01000005: the top byte becomes 01 and the lower three are kept.
  EXPECT_EQ(m[2].values[0], 0x01000005u);
  EXPECT_EQ(m[3].text, std::string(511, 'd'));
  EXPECT_EQ(m[4].text, "A\xE7\xE3o ?");
  EXPECT_EQ(hub_->journal().entries()[1].body, "M8" + bytes({0, 0, 1, 0x23, 0x45, 0x67, 0, 0, 0, 1}) + "m1" + '\0');
}

// Ended directive threads leave the list when the next one is added, so a
// long-lived handle does not collect them; the rest are joined at teardown.
TEST_F(MessagesTest, EndedDirectiveThreadsDoNotPileUp) {
  cKORDEX_Controller* c = handle_->controller;
  for (size_t i = 0; i < 100; ++i) {
    ASSERT_EQ(KORDEX_SDK_DIRETIVA_Send(handle_.get(), 1, "d", nullptr, nullptr), 0);
    // Every thread listed before this one had ended: only this one is left.
    ASSERT_EQ(c->DirectiveThreadCount(), 1u) << i;
    ASSERT_TRUE(received(i + 1));
    // Arrival at the hub does not mean the thread has ended; sending again too soon could leave
    // two threads listed and fail the count above.
    ASSERT_TRUE(waitFor([&] { return c->EndedDirectiveThreadCount() == 1; }));
  }
  // Nothing waits here, so some of these threads may still be running when the handle goes; 100 +
  // 5 gives the 105 messages expected below.
  for (int i = 0; i < 5; ++i)
    ASSERT_EQ(KORDEX_SDK_DIRETIVA_Send(handle_.get(), 1, "late", nullptr, nullptr), 0);
  handle_.reset();
  EXPECT_TRUE(received(105));
}

}  // namespace
