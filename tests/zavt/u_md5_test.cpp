/*
 * Checks the incremental MD5 calls against known digests. The helpers run a fresh context through
 * init, updates and final, then print the 16 raw bytes as lower-case hex. Texts are fed in several
 * piece sizes, since the split must not change the digest.
 */
#include "zavt/u_md5.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

std::string hex(const unsigned char d[16]) {
  // Each snprintf writes two digits and a zero that the next call overwrites; the last zero needs
  // the 33rd byte.
  char out[33];
  for (int i = 0; i < 16; ++i) std::snprintf(out + i * 2, 3, "%02x", d[i]);
  return out;
}

std::string md5(const std::string& text, size_t piece) {
  u_MD5_CTX ctx;
  u_MD5Init(&ctx);
  for (size_t i = 0; i < text.size(); i += piece)
    u_MD5Update(&ctx, text.data() + i, std::min(piece, text.size() - i));
  unsigned char d[16];
  u_MD5Final(d, &ctx);
  return hex(d);
}

TEST(Md5, Rfc1321VectorsInAnyPieceSizes) {
  const std::pair<std::string, std::string> vectors[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto& [text, digest] : vectors)
    for (size_t piece : {size_t{1}, size_t{7}, size_t{63}, size_t{64}, size_t{1000}})
      EXPECT_EQ(md5(text, piece), digest) << '"' << text << "\" in pieces of " << piece;
  // Lengths around the padding boundary (55, 56 and 64 bytes).
  EXPECT_EQ(md5(std::string(55, 'a'), 10), "ef1772b6dff9a122358552954ad0df65");
  // 55 bytes plus the 0x80 byte and the 8-byte length fill one 64-byte block exactly; 56 bytes
  // spill into a second.
  EXPECT_EQ(md5(std::string(56, 'a'), 10), "3b0c8ac703f828b04c6c197006d17218");
  EXPECT_EQ(md5(std::string(64, 'a'), 10), "014842d480b571495a4a0363793f7367");
}

}  // namespace
