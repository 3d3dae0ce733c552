#include "zavt/midia_cripto.h"

namespace {

// Changing any constant below changes the stored form of every medium:
// encoded columns written before would no longer decode.
constexpr uint32_t kMask = 0x5A3C96E1u;
constexpr uint32_t kMul1 = 0x9E3779B1u;  // odd, so invertible modulo 2^32
constexpr uint32_t kMul2 = 0x85EBCA77u;

// Inverse of an odd number modulo 2^32 (Newton's iteration: each step
// doubles the number of correct low bits, 3 -> 6 -> 12 -> 24 -> 48).
constexpr uint32_t inverseOf(uint32_t a) {
  uint32_t x = a;
  for (int i = 0; i < 4; ++i) x *= 2u - a * x;
  return x;
}
constexpr uint32_t kInv1 = inverseOf(kMul1);
constexpr uint32_t kInv2 = inverseOf(kMul2);
static_assert(kMul1 * kInv1 == 1u && kMul2 * kInv2 == 1u);

// Undoes x ^= x >> s: the top s bits are already right, and each round
// makes s more of them right.
constexpr uint32_t undoXorShift(uint32_t y, int s) {
  uint32_t x = y;
  for (int covered = s; covered < 32; covered += s) x = y ^ (x >> s);
  return x;
}

}  // namespace

uint32_t MIDIA_Cripto(uint32_t value) {
  uint32_t x = value ^ kMask;
  x *= kMul1;
  x ^= x >> 15;
  x *= kMul2;
  x ^= x >> 13;
  return x;
}

uint32_t MIDIA_DeCripto(uint32_t value) {
  uint32_t x = undoXorShift(value, 13);
  x *= kInv2;
  x = undoXorShift(x, 15);
  x *= kInv1;
  return x ^ kMask;
}
