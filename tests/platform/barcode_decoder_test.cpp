#include "platform/barcode_decoder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "platform/hal_timer_access.h"
#include "platform/media_read.h"
#include "platform/media_types.h"
#include "platform/upc_code.h"
#include "support/log_capture.h"
#include "support/manual_clock.h"
#include "support/scoped_state.h"
#include "zavt/settings.h"
#include "zavt/skip32.h"
#include "zavt/switches.h"

namespace {

using vantor::Settings;

constexpr const char* kBarcodeKeyText = "00998877665544332211";
constexpr uint8_t kBarcodeKey[kSkip32KeyBytes] = {0x00, 0x99, 0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11};

// A keyboard reader types a key at most every 10 ms (its pause after a
// press) and reads in batches 30 ms apart.
constexpr int kFastKeyboardMs = 10;
constexpr int kSlowKeyboardMs = 40;

class Barcode : public ::testing::Test {
 protected:
  vantor::test::ManualClock clock_;

  void SetUp() override {
    Settings::instance().clear();
    Settings::instance().set("midia_barcode_key", kBarcodeKeyText);
    ASSERT_NE(DECODER_BARCODE_Init(), nullptr);
  }
  void TearDown() override { Settings::instance().clear(); }

  // Types `text` one character every `gapMs`, while the decoder thread polls
  // every millisecond; the codes the poll took, in order.
  std::vector<tpMIDIA_READ> type(const std::string& text, int gapMs = kFastKeyboardMs) {
    std::vector<tpMIDIA_READ> taken;
    for (char c : text) {
      EXPECT_EQ(DECODER_BARCODE_PutKey(0, c), 0) << c;
      for (int ms = 0; ms < gapMs; ++ms) {
        clock_.advanceMs(1);
        pollInto(taken);
      }
    }
    return taken;
  }

  static void pollInto(std::vector<tpMIDIA_READ>& taken) {
    tpMIDIA_READ media{};
    if (DECODER_BARCODE_Hook(&media) == 0) taken.push_back(media);
  }

  static std::string upc(char first, uint32_t number) {
    char text[13];
    EXPECT_EQ(u_UPC_Make(first, number, text), 0);
    return text;
  }
};

uint32_t deciphered(uint32_t number) {
  CRYPTO_Skip32_Decrypt(kBarcodeKey, &number);
  return number;
}

TEST_F(Barcode, TwelveDigitsMakeACodeByTheirFirstDigit) {
  struct Case {
    std::string typed;
    bool code;
    uint8_t type;
    uint32_t low, high;
  };
  const Case cases[] = {
      {upc('0', 0x12345678), true, TIPO_MIDIA_BARCODE, deciphered(0x12345678), 0x12345678},
      {upc('1', 4000000000u), true, TIPO_MIDIA_BARCODE, deciphered(4000000000u), 4000000000u},
      {"212345678901", true, TIPO_MIDIA_BARCODE_ROT, 1234567, 1234567},
      {"512345678901", false, 0, 0, 0},
      // Ten digits above 32 bits were never made by the installation.
      {"099999999995", false, 0, 0, 0},
      // Letters and blanks are not digits and do not count.
      {"2 12a3456-78901", true, TIPO_MIDIA_BARCODE_ROT, 1234567, 1234567},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    const auto taken = type(c.typed);
    ASSERT_EQ(taken.size(), c.code ? 1u : 0u);
    if (!c.code) continue;
    EXPECT_EQ(taken[0].type, c.type);
    EXPECT_EQ(taken[0].low, c.low);
    EXPECT_EQ(taken[0].high, c.high);
  }
}

TEST_F(Barcode, TheCharacterTimeOutCountsOnTheTimerService) {
  uint32_t* timer = DECODER_BARCODE_Timer();
  EXPECT_EQ(HAL_TIMER_GetValue(timer), 0u);
  tpMIDIA_READ media{};
  ASSERT_EQ(DECODER_BARCODE_PutKey(0, '2'), 0);
  EXPECT_EQ(HAL_TIMER_GetValue(timer), BARCODE_CHARACTER_TIMEOUT_MS);
  clock_.advanceMs(BARCODE_CHARACTER_TIMEOUT_MS - 1);
  EXPECT_EQ(HAL_TIMER_GetValue(timer), 1u);
  EXPECT_EQ(DECODER_BARCODE_Hook(&media), BARCODE_NOTHING);
  // In time: the code goes on where it was.
  for (char c : std::string("12345678901")) ASSERT_EQ(DECODER_BARCODE_PutKey(0, c), 0);
  EXPECT_EQ(HAL_TIMER_GetValue(timer), BARCODE_CHARACTER_TIMEOUT_MS);
  ASSERT_EQ(DECODER_BARCODE_Hook(&media), 0);
  EXPECT_EQ(media.low, 1234567u);

  // Too late: what was typed is dropped at the next poll.
  ASSERT_EQ(DECODER_BARCODE_PutKey(0, '2'), 0);
  clock_.advanceMs(BARCODE_CHARACTER_TIMEOUT_MS);
  EXPECT_EQ(HAL_TIMER_GetValue(timer), 0u);
  EXPECT_EQ(DECODER_BARCODE_Hook(&media), BARCODE_NOTHING);
  EXPECT_TRUE(type("12345678901").empty());
}

// The keyboard reader's own pacing: a code typed at its slowest still
// arrives whole while the decoder thread polls every millisecond. (A
// time-out of 3 ms, as the timers were once loaded, dropped every code.)
TEST_F(Barcode, ACodeTypedAtTheKeyboardsPaceArrivesWhole) {
  for (int gap : {kFastKeyboardMs, kSlowKeyboardMs}) {
    SCOPED_TRACE(gap);
    const auto taken = type(upc('0', 777), gap);
    ASSERT_EQ(taken.size(), 1u);
    EXPECT_EQ(taken[0].high, 777u);
    EXPECT_EQ(taken[0].low, deciphered(777));
  }
}

TEST_F(Barcode, AWaitingCodeRefusesCharactersUntilTaken) {
  for (char c : std::string("212345678901")) ASSERT_EQ(DECODER_BARCODE_PutKey(0, c), 0);
  EXPECT_EQ(DECODER_BARCODE_PutKey(0, '\r'), BARCODE_WAITING);
  EXPECT_EQ(DECODER_BARCODE_PutKey(0, '9'), BARCODE_WAITING);
  tpMIDIA_READ media{};
  ASSERT_EQ(DECODER_BARCODE_Hook(&media), 0);
  EXPECT_EQ(media.low, 1234567u);
  EXPECT_EQ(DECODER_BARCODE_Hook(&media), BARCODE_NOTHING);

  for (char c : std::string("212345678901")) ASSERT_EQ(DECODER_BARCODE_PutKey(0, c), 0);
  EXPECT_EQ(DECODER_BARCODE_ResetState(0), 0);
  EXPECT_EQ(DECODER_BARCODE_Hook(&media), BARCODE_NOTHING);

  EXPECT_EQ(DECODER_BARCODE_PutKey(0, '\0'), BARCODE_NOTHING);
  EXPECT_EQ(DECODER_BARCODE_PutKey(2, '1'), 1);
  EXPECT_EQ(DECODER_BARCODE_ResetState(2), 1);
}

TEST_F(Barcode, InvalidCodesAreCountedAndTheThirdInARowIsPrinted) {
  vantor::test::ScopedValue debug(ZAVTS4I.word[ZAVTS4I_DEBUG], 1);
  vantor::test::ScopedValue barcodeDebug(ZAVTS4I.word[ZAVTS4I_DEBUG_BARCODE], 0);
  ::testing::internal::CaptureStdout();
  type("512345678901");
  type("5\r");
  const std::string twoBad = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(twoBad.find("BARCODE INVALIDO"), std::string::npos) << twoBad;
  ::testing::internal::CaptureStdout();
  type("612345678901");
  const std::string third = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(third.find("BARCODE INVALIDO: 612345678901 SAINDO...."), std::string::npos) << third;
  // A good code starts the count again.
  type("212345678901");
  ::testing::internal::CaptureStdout();
  type("512345678901");
  EXPECT_EQ(::testing::internal::GetCapturedStdout().find("INVALIDO"), std::string::npos);
}

TEST_F(Barcode, WithoutAKeyNoEncipheredCodeIsRead) {
  // A key that reads well first: the next failure is reported afresh.
  EXPECT_EQ(type(upc('0', 5)).size(), 1u);
  Settings::instance().clear();
  vantor::test::LogCapture log;
  EXPECT_TRUE(type(upc('0', 5)).empty());
  EXPECT_TRUE(type(upc('0', 6)).empty());
  EXPECT_EQ(log.count("midia_barcode_key is not set"), 1u) << log.text();
  // The rotating codes need no key.
  EXPECT_EQ(type("212345678901").size(), 1u);
}

// The keyboard's thread types while the decoder's thread polls: every code
// arrives once and whole.
TEST_F(Barcode, TypingAndPollingFromTwoThreads) {
  constexpr int kCodes = 200;
  std::atomic<int> taken{0};
  std::atomic<bool> stop{false};
  std::atomic<int> torn{0};
  std::thread decoder([&] {
    while (!stop) {
      tpMIDIA_READ media{};
      if (DECODER_BARCODE_Hook(&media) != 0) continue;
      if (media.low != media.high || media.low != static_cast<uint32_t>(1000000 + taken)) ++torn;
      ++taken;
    }
  });
  for (int i = 0; i < kCodes; ++i) {
    const std::string code = "2" + std::to_string(1000000 + i) + "0000";
    for (char c : code) {
      while (DECODER_BARCODE_PutKey(0, c) == BARCODE_WAITING) std::this_thread::yield();
    }
    while (taken <= i) std::this_thread::yield();
  }
  stop = true;
  decoder.join();
  EXPECT_EQ(taken, kCodes);
  EXPECT_EQ(torn, 0);
}

}  // namespace
