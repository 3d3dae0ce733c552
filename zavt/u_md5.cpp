/*
 * Computes an MD5 digest piecewise: Init sets the starting state, Update takes the message in
 * chunks of whatever size, and Final pads it and writes the result. Progress lives only in the
 * caller's context, so separate contexts don't disturb each other. Each full 64-byte block is
 * folded into the state at once, and a shorter tail waits in the buffer. Final sends its padding
 * through Update as well.
 */
#include "zavt/u_md5.h"

#include <cstring>

namespace {

constexpr uint32_t K[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613,
    0xfd469501, 0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193,
    0xa679438e, 0x49b40821, 0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d,
    0x02441453, 0xd8a1e681, 0xe7d3fbc8, 0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed,
    0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a, 0xfffa3942, 0x8771f681, 0x6d9d6122,
    0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70, 0x289b7ec6, 0xeaa127fa,
    0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665, 0xf4292244,
    0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb,
    0xeb86d391};

constexpr int S[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                       5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                       4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                       6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};

// c must stay within 1 to 31, since a shift by 32 is undefined; the table S holds 4 to 23.
uint32_t rotl(uint32_t x, int c) { return (x << c) | (x >> (32 - c)); }

void transform(uint32_t state[4], const unsigned char block[64]) {
  uint32_t m[16];
  // Words are assembled low byte first by shifts, so the result doesn't depend on the host's byte
  // order or on alignment.
  for (int i = 0; i < 16; ++i)
    m[i] = static_cast<uint32_t>(block[i * 4]) | (static_cast<uint32_t>(block[i * 4 + 1]) << 8) |
           (static_cast<uint32_t>(block[i * 4 + 2]) << 16) |
           (static_cast<uint32_t>(block[i * 4 + 3]) << 24);
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  for (int i = 0; i < 64; ++i) {
    uint32_t f;
    int g;
    if (i < 16) {
      f = (b & c) | (~b & d);
      g = i;
    } else if (i < 32) {
      f = (d & b) | (~d & c);
      // Each round visits all 16 words in its own order: here i = 16, 17, 18 pick words 1, 6, 11.
      g = (5 * i + 1) % 16;
    } else if (i < 48) {
      f = b ^ c ^ d;
      g = (3 * i + 5) % 16;
    } else {
      f = c ^ (b | ~d);
      g = (7 * i) % 16;
    }
    uint32_t next = d;
    d = c;
    c = b;
    b = b + rotl(a + f + K[i] + m[g], S[i]);
    a = next;
  }
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
}

}  // namespace

void u_MD5Init(u_MD5_CTX* ctx) {
  ctx->state[0] = 0x67452301;
  ctx->state[1] = 0xefcdab89;
  ctx->state[2] = 0x98badcfe;
  ctx->state[3] = 0x10325476;
  ctx->bytes = 0;
  std::memset(ctx->buffer, 0, sizeof ctx->buffer);
}

void u_MD5Update(u_MD5_CTX* ctx, const void* data, size_t length) {
  const auto* p = static_cast<const unsigned char*>(data);
  size_t used = static_cast<size_t>(ctx->bytes % 64);
  ctx->bytes += length;
  if (used > 0) {
    size_t take = 64 - used < length ? 64 - used : length;
    std::memcpy(ctx->buffer + used, p, take);
    p += take;
    length -= take;
    // The block is still short, so the bytes stay buffered for the next call.
    if (used + take < 64) return;
    transform(ctx->state, ctx->buffer);
  }
  for (; length >= 64; p += 64, length -= 64) transform(ctx->state, p);
  if (length > 0) std::memcpy(ctx->buffer, p, length);
}

void u_MD5Final(unsigned char digest[16], u_MD5_CTX* ctx) {
  // Taken before padding, because the Update calls below raise ctx->bytes.
  const uint64_t bits = ctx->bytes * 8;
  static const unsigned char pad[64] = {0x80};
  size_t used = static_cast<size_t>(ctx->bytes % 64);
  // Pads to 8 bytes short of a block end: 3 used bytes get 53, while 56 leave no room for the
  // length and get 64, spilling into another block.
  u_MD5Update(ctx, pad, used < 56 ? 56 - used : 120 - used);
  unsigned char len[8];
  for (int i = 0; i < 8; ++i) len[i] = static_cast<unsigned char>(bits >> (8 * i));
  u_MD5Update(ctx, len, 8);
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) digest[i * 4 + j] = static_cast<unsigned char>(ctx->state[i] >> (8 * j));
  std::memset(ctx, 0, sizeof *ctx);
}
