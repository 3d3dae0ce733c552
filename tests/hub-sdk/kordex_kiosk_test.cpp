// The card-dispenser kiosk over its own TCP port, played by the simulator.
#include "hub-sdk/kordex_kiosk.h"

#include <gtest/gtest.h>

#include "device_fixture.h"

namespace {

using namespace vantor::test;

class KioskTest : public DeviceTest {
 protected:
  std::string kiosk() { return hub_->address() + ":" + std::to_string(hub_->kioskPort()); }
  char card_[KORDEX_SDK_KIOSK_CARD_SIZE] = "stale";
  char error_[KORDEX_SDK_ERROR_TEXT_SIZE] = "stale";
  int out_ = 5;
};

TEST_F(KioskTest, IssuesCardsAndEjects) {
  hub_->device().loadKioskCards({"0012345678", "0012345679"});
  ASSERT_EQ(KORDEX_SDK_TOTEM_EmitirCartao(handle_.get(), kiosk().c_str(), card_, error_, &out_), 0)
      << error_;
  EXPECT_STREQ(card_, "0012345678");
  EXPECT_EQ(out_, 0);
  EXPECT_STREQ(error_, "");
  ASSERT_EQ(KORDEX_SDK_TOTEM_EmitirCartao(nullptr, kiosk().c_str(), card_, error_, &out_), 0);
  EXPECT_STREQ(card_, "0012345679");

  ASSERT_EQ(KORDEX_SDK_TOTEM_EjetarCartao(handle_.get(), kiosk().c_str(), error_, &out_), 0);
  EXPECT_TRUE(waitFor([&] { return hub_->device().kiosk().ejected == 1; }));
  EXPECT_EQ(hub_->device().kiosk().issued.size(), 2u);
  // The kiosk talks to no hub.
  EXPECT_EQ(hub_->journal().size(), 0u);
}

TEST_F(KioskTest, NoCardOrNoKioskIsAFailure) {
  // Out of cards: the kiosk answers, but with no card frame.
  EXPECT_EQ(KORDEX_SDK_TOTEM_EmitirCartao(handle_.get(), kiosk().c_str(), card_, error_, &out_), 1);
  EXPECT_STREQ(card_, "stale");
  EXPECT_STREQ(error_, "KIOSK: NO CARD");

  const std::string nowhere = "127.0.0.1:" + std::to_string(unusedTcpPort());
  EXPECT_EQ(KORDEX_SDK_TOTEM_EmitirCartao(handle_.get(), nowhere.c_str(), card_, error_, &out_), 1);
  EXPECT_NE(std::string(error_).find("KIOSK NOT CONNECTED"), std::string::npos) << error_;
  EXPECT_EQ(KORDEX_SDK_TOTEM_EjetarCartao(handle_.get(), nowhere.c_str(), error_, &out_), 1);
  EXPECT_EQ(KORDEX_SDK_TOTEM_EjetarCartao(handle_.get(), "bad host/x", error_, &out_), 1);
  EXPECT_STREQ(error_, "INVALID KIOSK ADDRESS");
}

// A kiosk that takes the request and never answers: the issue gives up after
// its time-out (real time) with no card.
TEST_F(KioskTest, AKioskThatNeverAnswersGivesNoCard) {
  hub_->device().loadKioskCards({"1"});
  hub_->kiosk().setSilent(true);
  EXPECT_EQ(KORDEX_SDK_TOTEM_EmitirCartao(handle_.get(), kiosk().c_str(), card_, error_, &out_), 1);
  EXPECT_STREQ(card_, "stale");
  EXPECT_EQ(hub_->device().kiosk().cards.size(), 1u);
}

}  // namespace
