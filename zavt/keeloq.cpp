#include "zavt/keeloq.h"

namespace {

constexpr uint32_t kNonLinear = 0x3A5C742Eu;
constexpr int kKeeLoqRounds = 528;

constexpr uint32_t bit(uint32_t x, int n) { return (x >> n) & 1u; }

// The non-linear function of five state bits, in the order the cipher's
// description gives them (a, b, c, d, e weigh 1, 2, 4, 8, 16).
constexpr uint32_t nonLinear(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e) {
  return bit(kNonLinear, static_cast<int>(a | b << 1 | c << 2 | d << 3 | e << 4));
}

}  // namespace

uint32_t Kripto(uint32_t value, uint64_t key) {
  uint32_t x = value;
  for (int r = 0; r < kKeeLoqRounds; ++r) {
    const uint32_t in = bit(x, 0) ^ bit(x, 16) ^ static_cast<uint32_t>((key >> (r & 63)) & 1u) ^
                        nonLinear(bit(x, 1), bit(x, 9), bit(x, 20), bit(x, 26), bit(x, 31));
    x = (x >> 1) | (in << 31);
  }
  return x;
}

uint32_t DeKripto(uint32_t value, uint64_t key) {
  uint32_t x = value;
  // Each step undoes one round of Kripto, the last one first: the key bits
  // are taken from round 527 down to 0.
  for (int r = kKeeLoqRounds - 1; r >= 0; --r) {
    const uint32_t in = bit(x, 31) ^ bit(x, 15) ^ static_cast<uint32_t>((key >> (r & 63)) & 1u) ^
                        nonLinear(bit(x, 0), bit(x, 8), bit(x, 19), bit(x, 25), bit(x, 30));
    x = (x << 1) | in;
  }
  return x;
}
