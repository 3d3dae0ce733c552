/*
 * Checks Base64Encode and Base64Decode against known pairs, every byte value and malformed text.
 * The local decode helper turns the returned buffer and length into a string, with a marker for a
 * null result, so a refusal and an empty result stay distinct.
 */
#include "zavt/base64.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

namespace {

// The decoded bytes, or "<null>" when decoding was refused.
std::string decode(const std::string& text) {
  // Starts at 99 so that the zero check after a refusal shows the decoder reset the length.
  size_t n = 99;
  std::unique_ptr<unsigned char, decltype(&std::free)> out(crypto::Base64Decode(text, &n),
                                                           &std::free);
  if (!out) {
    EXPECT_EQ(n, 0u);
    return "<null>";
  }
  return std::string(reinterpret_cast<char*>(out.get()), n);
}

TEST(Base64, Rfc4648VectorsBothWays) {
  const std::pair<std::string, std::string> vectors[] = {
      {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
  };
  for (const auto& [clear, coded] : vectors) {
    EXPECT_EQ(crypto::Base64Encode(clear.data(), clear.size()), coded);
    EXPECT_EQ(decode(coded), clear);
  }
  // 256 is 3 * 85 + 1, so the coded text ends in two pads, and the zero byte needs the explicit
  // length.
  std::string binary;
  for (int i = 0; i < 256; ++i) binary += static_cast<char>(i);
  EXPECT_EQ(decode(crypto::Base64Encode(binary.data(), binary.size())), binary);
}

TEST(Base64, SkipsLineBreaksAndRefusesMalformedText) {
  EXPECT_EQ(decode("Zm9v\r\nYmFy\n"), "foobar");
  EXPECT_EQ(decode(" Zm9vYg== "), "foob");
  for (const char* bad : {"Zm9", "Zm9vY", "Zm=v", "====", "Z===", "Zm9v!mFy", "Zg==Zg==",
                          "Zm9vYmFy\x01"})
    EXPECT_EQ(decode(bad), "<null>") << bad;
}

}  // namespace
