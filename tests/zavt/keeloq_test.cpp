/*
 * Checks a cipher of 32-bit blocks under 64-bit keys, first against one known pair and then by
 * showing that its two functions undo each other.
 */
#include "zavt/keeloq.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>

namespace {

// The test vector published with the cipher's open description.
TEST(KeeLoq, PublishedVectorBothWays) {
  constexpr uint64_t kKey = 0x5CEC6701B79FD949ull;
  EXPECT_EQ(Kripto(0xF741E2DBu, kKey), 0xE44F4CDFu);
  EXPECT_EQ(DeKripto(0xE44F4CDFu, kKey), 0xF741E2DBu);
}

TEST(KeeLoq, DecryptionInvertsEncryptionForAnyKeyAndBlock) {
  // The fixed seed draws the same keys and blocks on each run, so a failure can be repeated.
  std::mt19937_64 random(61);
  for (int i = 0; i < 5000; ++i) {
    const uint64_t key = random();
    const auto block = static_cast<uint32_t>(random());
    ASSERT_EQ(DeKripto(Kripto(block, key), key), block) << std::hex << key << " " << block;
    ASSERT_EQ(Kripto(DeKripto(block, key), key), block) << std::hex << key << " " << block;
  }
  for (uint64_t key : {0ull, ~0ull}) {
    for (uint32_t block : {0u, ~0u}) EXPECT_EQ(DeKripto(Kripto(block, key), key), block);
  }
}

}  // namespace
