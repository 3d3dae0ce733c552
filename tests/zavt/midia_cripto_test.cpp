#include "zavt/midia_cripto.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <unordered_set>

namespace {

TEST(MidiaCripto, DecodingUndoesEncodingAndTheEncodingHidesTheNumber) {
  std::vector<uint32_t> sample = {0u, 1u, 2u, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFEu, 0xFFFFFFFFu,
                                  0x12345678u, 0x345678u, 0xFFFFFFu, 1000000u};
  std::mt19937 random(20230523);
  for (int i = 0; i < 200000; ++i) sample.push_back(random());

  int unchanged = 0;
  std::unordered_set<uint32_t> encoded;
  for (uint32_t x : sample) {
    uint32_t e = MIDIA_Cripto(x);
    ASSERT_EQ(MIDIA_DeCripto(e), x) << x;
    ASSERT_EQ(MIDIA_Cripto(MIDIA_DeCripto(x)), x) << x;  // also onto: every value decodes
    if (e == x) ++unchanged;
    encoded.insert(e);
  }
  EXPECT_LE(unchanged, 1);  // not the identity (a fixed point or so is chance)
  EXPECT_NE(MIDIA_Cripto(0), 0u);
  EXPECT_NE(MIDIA_Cripto(0xFFFFFFFFu), 0xFFFFFFFFu);
  std::unordered_set<uint32_t> distinct(sample.begin(), sample.end());
  EXPECT_EQ(encoded.size(), distinct.size());  // no two numbers share an encoded form
}

TEST(MidiaCripto, TheStoredFormNeverChanges) {
  // Encoded columns written by earlier runs must still decode: these pairs
  // are pinned, so a changed constant shows here and not in the field.
  const uint32_t pinned[][2] = {
      {0x00000000u, 0x91F712D6u}, {0x00000001u, 0xB1AB8208u}, {0x00345678u, 0x0A96ECE2u},
      {0x12345678u, 0x6B3F35B4u}, {0xFFFFFFFFu, 0xCADCBD56u},
  };
  for (const auto& p : pinned) {
    EXPECT_EQ(MIDIA_Cripto(p[0]), p[1]);
    EXPECT_EQ(MIDIA_DeCripto(p[1]), p[0]);
  }
}

}  // namespace
