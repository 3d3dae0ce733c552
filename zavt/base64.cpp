/*
 * Converts bytes to padded base64 text and back, three bytes to four characters at a time. The
 * encoder handles a remainder of one or two bytes separately. The decoder strips white space,
 * works out the output size from the padding, and checks each character as it decodes.
 */
#include "zavt/base64.h"

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace crypto {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Gives -1 for '=' too, which is how padding in a wrong place gets rejected.
int valueOf(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

std::string Base64Encode(const void* data, size_t length) {
  const auto* p = static_cast<const unsigned char*>(data);
  std::string out;
  out.reserve((length + 2) / 3 * 4);
  size_t i = 0;
  // Compares i + 2 with length because length - 2 would wrap for lengths below 2.
  for (; i + 2 < length; i += 3) {
    uint32_t v = (p[i] << 16) | (p[i + 1] << 8) | p[i + 2];
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  // One byte left over, as in "M", gives "TQ=="; two, as in "Ma", give "TWE=".
  if (i < length) {
    uint32_t v = p[i] << 16;
    if (i + 1 < length) v |= p[i + 1] << 8;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += i + 1 < length ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

unsigned char* Base64Decode(std::string_view text, size_t* length) {
  if (length != nullptr) *length = 0;
  std::string clean;
  clean.reserve(text.size());
  for (char c : text)
    if (!std::isspace(static_cast<unsigned char>(c))) clean += c;
  if (clean.size() % 4 != 0) return nullptr;
  size_t pad = 0;
  if (!clean.empty() && clean.back() == '=') ++pad;
  if (clean.size() >= 2 && clean[clean.size() - 2] == '=') ++pad;

  size_t outLen = clean.size() / 4 * 3 - pad;
  // One spare byte so an empty result is still a valid buffer.
  auto* out = static_cast<unsigned char*>(std::malloc(outLen + 1));
  if (out == nullptr) return nullptr;
  size_t o = 0;
  for (size_t i = 0; i < clean.size(); i += 4) {
    bool last = i + 4 == clean.size();
    int v[4];
    for (int k = 0; k < 4; ++k) {
      unsigned char c = static_cast<unsigned char>(clean[i + k]);
      // In "TQ=c" one '=' is counted, so only the fourth place may be padding and the '=' in the
      // third fails.
      bool padHere = last && c == '=' && k >= 4 - static_cast<int>(pad);
      v[k] = padHere ? 0 : valueOf(c);
      if (v[k] < 0) {
        std::free(out);
        return nullptr;
      }
    }
    uint32_t n = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
    unsigned char bytes[3] = {static_cast<unsigned char>(n >> 16),
                              static_cast<unsigned char>(n >> 8), static_cast<unsigned char>(n)};
    // "TWE=" has one pad, so its last group yields 2 bytes.
    size_t take = last ? 3 - pad : 3;
    for (size_t k = 0; k < take; ++k) out[o++] = bytes[k];
  }
  out[o] = 0;
  if (length != nullptr) *length = o;
  return out;
}

}  // namespace crypto
