// The hub's own codes (passwords, bar codes, permissions) against the
// simulator.
#include "hub-sdk/kordex_media_codes.h"

#include <gtest/gtest.h>

#include <functional>

#include "device_fixture.h"

namespace {

using namespace vantor::test;
using hubsim::HubSimulator;

// Both helpers work on the bar-code command: one calls it with the fixture's own error outputs,
// the other makes the simulated hub answer it as busy.
class MediaCodesTest : public DeviceTest {
 protected:
  // The number is both input and output: the caller's value is sent, and the one that belongs to
  // the issued code comes back through the same pointer.
  int barCodeGen(int type, unsigned* number, char* code, int value = 0) {
    return KORDEX_SDK_BarCodeGen(handle_.get(), type, number, code, value, nullptr, error_, &class_);
  }

  // The hub answers the bar-code command with its busy status `times` times.
  void barcodeBusy(int times) {
    // The rule matches only group 'B', command '1', so other commands still get their normal
    // answers while it is active.
    hubsim::FaultRule rule;
    rule.kind = hubsim::FaultKind::status;
    rule.match.group = 'B';
    rule.match.command = '1';
    rule.status = ZAVT::hubwire::kStatusBusy;
    rule.times = times;
    // A fatal assertion ends only this helper. The calling test would run on and fail at its next
    // expectation.
    ASSERT_NE(hub_->addRule(rule), 0u);
  }

  // The starting texts and class are values no call is expected to produce, so a test can tell an
  // output that was written from one left alone.
  char error_[KORDEX_SDK_ERROR_TEXT_SIZE] = "stale";
  int class_ = -1;
};

TEST(BarCodeTypes, OnlyZeroToTwoAreValid) {
  for (int type : {0, 1, 2}) EXPECT_EQ(KORDEX_SDK_BarCode_CheckValidType(type), 0) << type;
  for (int type : {3, -1, 255}) EXPECT_EQ(KORDEX_SDK_BarCode_CheckValidType(type), 1) << type;
}

TEST_F(MediaCodesTest, PasswordsComeBackWithTheirNumbers) {
  char code[KORDEX_SDK_PASSWORD_CODE_SIZE] = "stale";
  unsigned char type = 0;
  // The second number starts at 9 because the expected answer is 0. Starting at 0 would hide an
  // output that was never written.
  unsigned first = 0, second = 9;
  ASSERT_EQ(KORDEX_SDK_PassWordGen(handle_.get(), "visitante 12", code, &type, &first, &second), 0);
  const auto issued = hub_->device().codes();
  ASSERT_EQ(issued.size(), 1u);
  EXPECT_EQ(code, issued[0].code);
  EXPECT_EQ(type, issued[0].type);
  EXPECT_EQ(first, 1u);
  EXPECT_EQ(second, 0u);
  EXPECT_EQ(issued[0].from, "visitante 12");

  // A nonzero hub status becomes the function's own result, here 9.
  hub_->setCommand('G', '1', [](const std::string& packet, HubSimulator&) {
    return hubsim::ReplyPacket(packet, 9);
  });
  EXPECT_EQ(KORDEX_SDK_PassWordGen(handle_.get(), "x", code, &type, &first, &second), 9);
}

TEST_F(MediaCodesTest, BarCodesAreIssuedAndCheckedBack) {
  unsigned number = 5;
  char code[KORDEX_SDK_BARCODE_CODE_SIZE];
  ASSERT_EQ(barCodeGen(1, &number, code, 0x1234), 0) << error_;
  EXPECT_EQ(class_, 0);
  EXPECT_EQ(number, 1000u);  // the hub's own number for types 1 and 2
  EXPECT_EQ(std::strlen(code), 12u);
  // After two zero bytes come three 32-bit fields, high byte first: the caller's number 5, the
  // type 1 and the value 0x1234. The 1000 seen above exists only in the reply.
  EXPECT_EQ(hub_->journal().entries().back().body,
            "B1" + bytes({0, 0, 0, 0, 0, 5, 0, 0, 0, 1, 0, 0, 0x12, 0x34}));

  int a = 0, b = 0, c = 0;
  ASSERT_EQ(KORDEX_SDK_BarCodeCheck(handle_.get(), code, &a, &b, &c, nullptr, error_, &class_), 0);
  EXPECT_EQ(a, 1000);
  EXPECT_EQ(b, 1);
  // Only the low byte of the value 0x1234 comes back from the check.
  EXPECT_EQ(c, 0x34);

  // Type 0 keeps the caller's number.
  number = 77;
  ASSERT_EQ(barCodeGen(0, &number, code), 0);
  EXPECT_EQ(number, 77u);

  // This code was never issued. The refusal also overwrites the number with -1, so the 1000 from
  // the earlier check can't be mistaken for a result.
  EXPECT_EQ(KORDEX_SDK_BarCodeCheck(handle_.get(), "999999999999", &a, &b, &c, nullptr, error_,
                                    &class_),
            KORDEX_SDK_RESULT_INVALID);
  EXPECT_STREQ(error_, "DATA ERROR");
  EXPECT_EQ(class_, KORDEX_SDK_ERROR_REFUSED);
  EXPECT_EQ(a, -1);
}

TEST_F(MediaCodesTest, ARefusedBarCodeCarriesTheHubsText) {
  // The reply carries status 5 and a zero-terminated text. The status becomes the result, the text
  // goes to the error buffer, and the class tells a refusal with text from one without.
  hub_->setCommand('B', '1', [](const std::string& packet, HubSimulator&) {
    return hubsim::ReplyPacket(packet, 5, std::string("SEM ESTOQUE") + '\0');
  });
  unsigned number = 0;
  char code[KORDEX_SDK_BARCODE_CODE_SIZE] = "stale";
  EXPECT_EQ(barCodeGen(2, &number, code), 5);
  EXPECT_STREQ(error_, "SEM ESTOQUE");
  EXPECT_EQ(class_, KORDEX_SDK_ERROR_REFUSED_TEXT);
  EXPECT_STREQ(code, "stale");
}

// The hub's busy status is waited out while retries remain; a hub busy for
// ever is reported busy, never as a code issued.
TEST_F(MediaCodesTest, ABarCodeStillBusyAfterTheRetriesIsBusy) {
  unsigned number = 0;
  char code[KORDEX_SDK_BARCODE_CODE_SIZE] = "stale";
  barcodeBusy(HubSimulator::kForever);
  EXPECT_EQ(barCodeGen(1, &number, code), KORDEX_SDK_RESULT_BUSY);
  EXPECT_STREQ(code, "stale");
  EXPECT_EQ(hub_->journal().size(), 4u);  // the first try and three retries
  // The offline variant doesn't retry, so it adds a single entry to the four already in the
  // journal.
  EXPECT_EQ(KORDEX_SDK_BarCodeGen_OffLine(handle_.get(), 1, &number, code, 0, nullptr, error_,
                                          &class_),
            KORDEX_SDK_RESULT_BUSY);
  EXPECT_EQ(hub_->journal().size(), 5u);  // sent once
  EXPECT_TRUE(hub_->device().codes().empty());
  EXPECT_TRUE(lockIsFree());

  // The endless rule has to go before the limited one is added. Two busy answers fit within the
  // three retries, so the third try issues the code.
  hub_->clearRules();
  barcodeBusy(2);
  EXPECT_EQ(barCodeGen(1, &number, code), 0);
  EXPECT_EQ(std::strlen(code), 12u);
}

TEST_F(MediaCodesTest, PermissionOfAMedium) {
  putUser(4);
  hubsim::HubMedia m;
  m.id = 12;
  m.ownerId = 4;
  m.enabled = 1;
  m.hubType = 4;
  m.groups[0] = hubsim::kGroupMark;
  hub_->records().putMedia(m);
  int first = -1;
  unsigned second = 0;
  ASSERT_EQ(KORDEX_SDK_MediaCheckPermission(handle_.get(), 2, 12, 7, 0x0304, 1, &first, &second, 0,
                                            nullptr, nullptr, error_, &class_),
            0);
  EXPECT_EQ(first, 4);
  EXPECT_EQ(second, 1u);
  const std::string packet = hub_->journal().entries().back().body;
  EXPECT_EQ(packet.size(), 17u);
  // After two zero bytes come 2, then 0x0304 as the bytes 3 and 4, then 1, the medium 12 and the
  // number 7 as 32-bit fields, and last a data length of 0. That makes 17 bytes.
  EXPECT_EQ(packet, "MB" + bytes({0, 0, 2, 3, 4, 1, 0, 0, 0, 12, 0, 0, 0, 7, 0}));

  // Medium 13 doesn't exist, so the hub's status is the result and the first output drops to 0.
  // The three data bytes follow the fixed part: 17 + 3 = 20.
  const char data[3] = {1, 2, 3};
  EXPECT_EQ(KORDEX_SDK_MediaCheckPermission(handle_.get(), 2, 13, 7, 0, 1, &first, &second, 3,
                                            data, nullptr, error_, &class_),
            hubsim::kStatusNoSuchThing);
  EXPECT_EQ(hub_->journal().entries().back().body.size(), 20u);
  EXPECT_STREQ(error_, "MEDIA NOT FOUND");
  EXPECT_EQ(class_, KORDEX_SDK_ERROR_REFUSED_TEXT);
  EXPECT_EQ(first, 0);
}

TEST_F(MediaCodesTest, RefusedArgumentsSendNothing) {
  unsigned number = 0;
  char code[KORDEX_SDK_BARCODE_CODE_SIZE];
  int a = 0;
  struct Case {
    const char* name;
    std::function<int()> call;
    const char* text;
  };
  // Each call breaks one argument rule. The euro sign has no place in Latin-1, so a text that
  // contains it is refused before anything is sent. The expected text is null for the password
  // call, which takes no error buffer.
  const std::vector<Case> cases = {
      {"bar-code type", [&] { return barCodeGen(3, &number, code); }, "INVALID Barcode media type"},
      {"bar-code output", [&] { return barCodeGen(1, &number, nullptr); },
       "INVALID POINTER FOR MEDIA DATA"},
      {"offline bar-code type",
       [&] {
         return KORDEX_SDK_BarCodeGen_OffLine(handle_.get(), -1, &number, code, 0, nullptr, error_,
                                              &class_);
       },
       "INVALID Barcode media type"},
      {"bar-code check without code",
       [&] {
         return KORDEX_SDK_BarCodeCheck(handle_.get(), nullptr, &a, &a, &a, nullptr, error_, &class_);
       },
       "INVALID POINTER FOR BARCODE"},
      {"bar-code check Latin-1 cannot hold",
       [&] {
         return KORDEX_SDK_BarCodeCheck(handle_.get(), "12€", &a, &a, &a, nullptr, error_, &class_);
       },
       "INVALID BARCODE"},
      {"permission data",
       [&] {
         return KORDEX_SDK_MediaCheckPermission(handle_.get(), 0, 0, 0, 0, 0, &a, nullptr, 4,
                                                nullptr, nullptr, error_, &class_);
       },
       "INVALID MEDIA DATA"},
      {"password text Latin-1 cannot hold",
       [&] { return KORDEX_SDK_PassWordGen(handle_.get(), "€", code, nullptr, nullptr, nullptr); },
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both outputs are reset for each case; otherwise a text left by the case before could satisfy
    // the check.
    std::strcpy(error_, "stale");
    class_ = -1;
    EXPECT_EQ(c.call(), KORDEX_SDK_RESULT_INVALID);
    if (c.text != nullptr) {
      EXPECT_STREQ(error_, c.text);
      EXPECT_EQ(class_, KORDEX_SDK_ERROR_MEDIA_FORMAT);
    }
    EXPECT_EQ(hub_->journal().size(), 0u);
    EXPECT_TRUE(lockIsFree());
  }
}

TEST_F(MediaCodesTest, NotConnectedAndNotAnswered) {
  unsigned number = 0;
  char code[KORDEX_SDK_BARCODE_CODE_SIZE];
  ASSERT_TRUE(hub_->setListening(false));
  EXPECT_EQ(barCodeGen(1, &number, code), 1);
  EXPECT_STREQ(error_, "KORDEX NOT ANSWERED!");
  EXPECT_EQ(class_, KORDEX_SDK_ERROR_NOT_CONNECTED);
  // The hub listens again, so the second failure comes from the link state alone and has to give
  // the other text.
  ASSERT_TRUE(hub_->setListening(true));
  linkNeverUsable();
  EXPECT_EQ(barCodeGen(1, &number, code), 1);
  EXPECT_STREQ(error_, "KORDEX NOT CONNECTED");
  int a = 5;
  EXPECT_EQ(KORDEX_SDK_BarCodeCheck(handle_.get(), "123", &a, &a, &a, nullptr, error_, &class_), 1);
  // A call that never reached the hub leaves its outputs alone, whereas a code refused by the hub
  // sets them to -1.
  EXPECT_EQ(a, 5);
  EXPECT_TRUE(lockIsFree());
}

}  // namespace
