#include "platform/rolling_code.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "support/log_capture.h"
#include "zavt/keeloq.h"
#include "zavt/settings.h"

namespace {

using vantor::Settings;
using vantor::test::LogCapture;

constexpr uint64_t kManufacturerKey = 0x5CEC6701B79FD949ull;

// A remote's hopping code: its buttons, discrimination bits (the serial's
// low ten bits) and counter, enciphered with the remote's own key.
uint32_t hoppingCode(uint32_t serial, uint16_t counter) {
  const uint32_t plain = (serial & 0xF0000000u) | ((serial >> 8) & 0x3u) << 24 |
                         (serial & 0xFFu) << 16 | counter;
  return Kripto(plain, DECODER_HCS_DeviceKey(kManufacturerKey, serial));
}

TEST(RollingCode, AHoppingCodeOfTheRemoteChecksAndNoChangedBitDoes) {
  constexpr uint32_t kSerial = 0x1234ABCD;
  const uint32_t hopping = hoppingCode(kSerial, 0x0101);
  EXPECT_EQ(DECODER_HCS_Check(kManufacturerKey, kSerial, hopping), 0);
  for (int bit = 0; bit < 32; ++bit)
    EXPECT_EQ(DECODER_HCS_Check(kManufacturerKey, kSerial, hopping ^ (1u << bit)), 1) << bit;
  // Another remote's serial, or another manufacturer key.
  EXPECT_EQ(DECODER_HCS_Check(kManufacturerKey, kSerial ^ 0x100u, hopping), 1);
  EXPECT_EQ(DECODER_HCS_Check(kManufacturerKey ^ 1u, kSerial, hopping), 1);
}

// The remote's key comes from the serial's low 28 bits: the button nibble
// on top changes the buttons checked, not the key.
TEST(RollingCode, TheDeviceKeyIgnoresTheButtonNibble) {
  EXPECT_EQ(DECODER_HCS_DeviceKey(kManufacturerKey, 0x1234ABCD),
            DECODER_HCS_DeviceKey(kManufacturerKey, 0xF234ABCD));
  EXPECT_NE(DECODER_HCS_DeviceKey(kManufacturerKey, 0x1234ABCD),
            DECODER_HCS_DeviceKey(kManufacturerKey, 0x1234ABCC));
  const uint32_t low = DeKripto(0x2234ABCD, kManufacturerKey);
  const uint32_t high = DeKripto(0x6234ABCD, kManufacturerKey);
  EXPECT_EQ(DECODER_HCS_DeviceKey(kManufacturerKey, 0x1234ABCD), static_cast<uint64_t>(high) << 32 | low);
}

TEST(RollingCode, TheProcessWideDecryptionUsesTheManufacturerKeySetting) {
  // A key that reads well first: the next failure is reported afresh.
  Settings::instance().set("keeloq_manufacturer_key", "5cec6701b79fd949");
  EXPECT_EQ(DECODER_KeeLoqDecrypt(0xE44F4CDFu), 0xF741E2DBu);
  Settings::instance().clear();
  {
    LogCapture log;
    EXPECT_EQ(DECODER_KeeLoqDecrypt(0xE44F4CDFu), 0u);
    EXPECT_EQ(DECODER_KeeLoqDecrypt(0xE44F4CDFu), 0u);
    EXPECT_EQ(log.count("keeloq_manufacturer_key is not set"), 1u) << log.text();
  }
  Settings::instance().set("keeloq_manufacturer_key", "5CEC6701B79FD949");
  EXPECT_EQ(DECODER_KeeLoqDecrypt(0xE44F4CDFu), 0xF741E2DBu);
  Settings::instance().clear();
}

}  // namespace
