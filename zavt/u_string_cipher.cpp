// The text cipher behind u_string::EnCrypt and u_string::DeCrypt.
//
// The suite's clients send logins enciphered ("key", "skey" headers) and may
// encipher bodies; the server deciphers them and may encipher its replies.
// AES-256-GCM authenticates as well as hides, so a key that was made up or
// altered fails to decipher instead of turning into some other login. The
// enciphered form is base64 of nonce (12 bytes) | cipher text | tag (16
// bytes), a text that passes through HTTP headers unchanged.
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "zavt/settings.h"
#include "zavt/u_string.h"

namespace {

constexpr size_t kNonceBytes = 12;
constexpr size_t kTagBytes = 16;

// The AES key is the SHA-256 of the setting, so any text length serves.
std::array<unsigned char, 32> cipherKey() {
  const std::string secret = vantor::Settings::instance().get("cipher_key");
  std::array<unsigned char, 32> key{};
  SHA256(reinterpret_cast<const unsigned char*>(secret.data()), secret.size(), key.data());
  return key;
}

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string base64Encode(const std::vector<unsigned char>& in) {
  std::string out;
  out.reserve((in.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 2 < in.size(); i += 3) {
    unsigned v = (in[i] << 16) | (in[i + 1] << 8) | in[i + 2];
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  if (i + 1 == in.size()) {
    unsigned v = in[i] << 16;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += "==";
  } else if (i + 2 == in.size()) {
    unsigned v = (in[i] << 16) | (in[i + 1] << 8);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

int base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Strict: whole groups of four, padding only at the end.
bool base64Decode(const std::string& in, std::vector<unsigned char>& out) {
  if (in.empty() || in.size() % 4 != 0) return false;
  out.clear();
  out.reserve(in.size() / 4 * 3);
  for (size_t i = 0; i < in.size(); i += 4) {
    const bool last = i + 4 == in.size();
    int pad = 0;
    unsigned v = 0;
    for (size_t k = 0; k < 4; ++k) {
      char c = in[i + k];
      if (c == '=' && last && k >= 2) {
        ++pad;
        v <<= 6;
        continue;
      }
      int d = base64Value(c);
      if (d < 0 || pad > 0) return false;
      v = (v << 6) | static_cast<unsigned>(d);
    }
    out.push_back(static_cast<unsigned char>(v >> 16));
    if (pad < 2) out.push_back(static_cast<unsigned char>(v >> 8));
    if (pad < 1) out.push_back(static_cast<unsigned char>(v));
  }
  return true;
}

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

}  // namespace

u_string& u_string::EnCrypt() {
  const auto key = cipherKey();
  std::vector<unsigned char> out(kNonceBytes + size() + kTagBytes);
  CipherCtx ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  int len = 0;
  int total = 0;
  bool ok = ctx && RAND_bytes(out.data(), kNonceBytes) == 1 &&
            EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), out.data()) == 1 &&
            EVP_EncryptUpdate(ctx.get(), out.data() + kNonceBytes, &len,
                              reinterpret_cast<const unsigned char*>(data()),
                              static_cast<int>(size())) == 1;
  total = len;
  ok = ok && EVP_EncryptFinal_ex(ctx.get(), out.data() + kNonceBytes + total, &len) == 1;
  total += len;
  ok = ok && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagBytes,
                                 out.data() + kNonceBytes + total) == 1;
  if (!ok) {
    // Never hand on the clear text as if it were enciphered.
    clear();
    return *this;
  }
  out.resize(kNonceBytes + static_cast<size_t>(total) + kTagBytes);
  assign(base64Encode(out));
  return *this;
}

bool u_string::DeCrypt() {
  std::vector<unsigned char> in;
  if (!base64Decode(*this, in) || in.size() < kNonceBytes + kTagBytes) {
    clear();
    return false;
  }
  const auto key = cipherKey();
  const size_t bodyBytes = in.size() - kNonceBytes - kTagBytes;
  std::vector<unsigned char> clearText(bodyBytes + 1);
  CipherCtx ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  int len = 0;
  int total = 0;
  bool ok = ctx &&
            EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), in.data()) == 1 &&
            EVP_DecryptUpdate(ctx.get(), clearText.data(), &len, in.data() + kNonceBytes,
                              static_cast<int>(bodyBytes)) == 1;
  total = len;
  ok = ok && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagBytes,
                                 in.data() + kNonceBytes + bodyBytes) == 1;
  ok = ok && EVP_DecryptFinal_ex(ctx.get(), clearText.data() + total, &len) == 1;
  if (!ok) {
    clear();
    return false;
  }
  total += len;
  assign(reinterpret_cast<const char*>(clearText.data()), static_cast<size_t>(total));
  return true;
}
