/*
 * Checks how decoder keys are read from the settings, how malformed ones are reported, and that
 * their digits stay out of all output. Tests put hex text into the shared Settings instance and
 * then call the key readers or the decoders that depend on them. Since that instance is global,
 * the fixture empties it before and after each test. The last test feeds the decoders good and bad
 * keys while capturing both the log and standard output.
 */
#include "platform/decoder_keys.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "platform/barcode_decoder.h"
#include "platform/media_read.h"
#include "platform/rf_decoders.h"
#include "platform/rolling_code.h"
#include "platform/upc_code.h"
#include "support/log_capture.h"
#include "support/manual_clock.h"
#include "support/scoped_state.h"
#include "zavt/settings.h"
#include "zavt/switches.h"

namespace {

using vantor::Settings;

class DecoderKeys : public ::testing::Test {
 protected:
  void SetUp() override { Settings::instance().clear(); }
  void TearDown() override { Settings::instance().clear(); }
};

TEST_F(DecoderKeys, AMalformedKeyIsABadSettingAndAnUnsetOneIsNot) {
  struct Case {
    const char* setting;
    const char* value;
    bool good;
  };
  // The accepted lengths are 16 digits for the manufacturer key, 20 for the barcode and remote
  // code keys, 8 for the mask and 32 for the connection key. Bad rows miss the length or hold a
  // character that is no hex digit: "0x23456789ABCDEF" has 16 characters but fails on the "x".
  const Case cases[] = {
      {"keeloq_manufacturer_key", "", true},
      {"keeloq_manufacturer_key", "0123456789abcdef", true},
      {"keeloq_manufacturer_key", "0123456789ABCDE", false},
      {"keeloq_manufacturer_key", "0123456789ABCDEF0", false},
      {"keeloq_manufacturer_key", "0x23456789ABCDEF", false},
      {"midia_barcode_key", "00998877665544332211", true},
      {"midia_barcode_key", "0099887766554433221", false},
      {"midia_barcode_key", "0099887766554433221G", false},
      {"remote_code_key_2", "00998877665544332211", true},
      {"remote_code_key_2", "009988776655443322", false},
      {"remote_code_mask_key", "a5a5a5a5", true},
      {"remote_code_mask_key", "a5a5a5a", false},
      {"hub_dbconn_key", "000102030405060708090a0b0c0d0e0f", true},
      {"hub_dbconn_key", "000102030405060708090a0b0c0d0e0", false},
  };
  for (const Case& c : cases) {
    // Without this a bad value from an earlier row would still be set and could be the one
    // reported.
    Settings::instance().clear();
    Settings::instance().set(c.setting, c.value);
    std::string key, problem;
    EXPECT_EQ(DECODER_CheckKeySettings(&key, &problem), c.good) << c.setting << "=" << c.value;
    if (c.good) continue;
    EXPECT_EQ(key, c.setting);
    // The message is matched only by its wording, while `key` names the setting at fault.
    EXPECT_NE(problem.find("hex digits"), std::string::npos) << problem;
  }
  EXPECT_TRUE(Settings::isSecret("keeloq_manufacturer_key"));
  for (const char* key :
       {"midia_barcode_key", "remote_code_key_1", "remote_code_mask_key", "hub_dbconn_key"})
    EXPECT_TRUE(Settings::isSecret(key)) << key;
}

TEST_F(DecoderKeys, KeysReadHighByteFirst) {
  Settings::instance().set("keeloq_manufacturer_key", "0123456789abcdef");
  Settings::instance().set("midia_barcode_key", "00998877665544332211");
  EXPECT_EQ(DECODER_KeeLoqManufacturerKey(), 0x0123456789ABCDEFull);
  // The first pair of digits goes to index 0, so the array reads in the same order as the text.
  const tpSkip32Key expected = {0x00, 0x99, 0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11};
  EXPECT_EQ(MIDIA_BARCODE_KEY(), expected);
  Settings::instance().set("remote_code_key_1", "00998877665544332211");
  Settings::instance().set("remote_code_mask_key", "0A0B0C0D");
  EXPECT_EQ(DECODER_RemoteCodeKey(1), expected);
  // Only key 1 was set. A key that is not set comes back as nullopt, not as ten zero bytes.
  EXPECT_EQ(DECODER_RemoteCodeKey(2), std::nullopt);
  EXPECT_EQ(DECODER_RemoteCodeMask(), 0x0A0B0C0Du);
}

// Everything that reads a key runs with every debug switch on, with good
// keys and with bad ones: neither the log nor the printout ever holds a key.
TEST_F(DecoderKeys, NoLogLineOrPrintoutHoldsAKey) {
  vantor::test::ManualClock clock;
  vantor::test::ScopedValue debug(ZAVTS4I.word[ZAVTS4I_DEBUG], 1);
  vantor::test::ScopedValue barcodeDebug(ZAVTS4I.word[ZAVTS4I_DEBUG_BARCODE], 1);
  const std::string keeLoq = "5CEC6701B79FD949";
  const std::string barcode = "A1B2C3D4E5F60718293A";
  vantor::test::LogCapture log;
  ::testing::internal::CaptureStdout();
  // The second pass adds one digit to each key, making 17 and 21, so the path that reports a bad
  // key runs as well.
  for (const auto& [k, b] : {std::pair{keeLoq, barcode}, std::pair{keeLoq + "0", barcode + "0"}}) {
    Settings::instance().set("keeloq_manufacturer_key", k);
    Settings::instance().set("midia_barcode_key", b);
    std::string key, problem;
    DECODER_CheckKeySettings(&key, &problem);
    // The message about a bad key may name the setting but must not quote the start of its value.
    EXPECT_EQ(problem.find(k.substr(0, 8)), std::string::npos);
    DECODER_Init();
    // The "\r" separates two twelve-digit codes. Polling after each character gives the reader a
    // chance to act on every intermediate state.
    for (char c : std::string("036000291452\r212345678901")) {
      DECODER_BARCODE_PutKey(0, c);
      tpMIDIA_READ media{};
      MIDIA_ReadPoll(&media);
    }
    uint32_t number = 0;
    u_UPC_Check("036000291452", &number);
    DECODER_KeeLoqDecrypt(0xE44F4CDFu);
    for (int i = 0; i < 2000; ++i) DECODER_Tick();
  }
  const std::string printed = ::testing::internal::GetCapturedStdout();
  // This proves that the decoders did print. With empty output the searches below would pass
  // without showing anything.
  EXPECT_NE(printed.find("BARCODE VALIDO"), std::string::npos) << "the decoders printed";
  EXPECT_TRUE(log.contains("keeloq_manufacturer_key must be 16 hex digits")) << log.text();
  for (const std::string& text : {printed, log.text()}) {
    for (std::string secret : {keeLoq, barcode}) {
      // Searching for eight-digit pieces also catches a key that was printed only in part, which a
      // search for the whole key would miss.
      for (const std::string& part : {secret.substr(0, 8), secret.substr(8, 8)}) {
        // Hex output may use either case, so each piece is looked for as written and in lower
        // case.
        std::string lower = part;
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        EXPECT_EQ(text.find(part), std::string::npos) << part;
        EXPECT_EQ(text.find(lower), std::string::npos) << lower;
      }
    }
  }
}

}  // namespace
