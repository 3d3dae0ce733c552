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
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "zavt/base64.h"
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
  assign(crypto::Base64Encode(out.data(), out.size()));
  return *this;
}

bool u_string::DeCrypt() {
  size_t inBytes = 0;
  std::unique_ptr<unsigned char, decltype(&std::free)> decoded(
      crypto::Base64Decode(*this, &inBytes), &std::free);
  if (!decoded || inBytes < kNonceBytes + kTagBytes) {
    clear();
    return false;
  }
  unsigned char* in = decoded.get();
  const auto key = cipherKey();
  const size_t bodyBytes = inBytes - kNonceBytes - kTagBytes;
  std::vector<unsigned char> clearText(bodyBytes + 1);
  CipherCtx ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  int len = 0;
  int total = 0;
  bool ok = ctx &&
            EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), in) == 1 &&
            EVP_DecryptUpdate(ctx.get(), clearText.data(), &len, in + kNonceBytes,
                              static_cast<int>(bodyBytes)) == 1;
  total = len;
  ok = ok && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagBytes,
                                 in + kNonceBytes + bodyBytes) == 1;
  ok = ok && EVP_DecryptFinal_ex(ctx.get(), clearText.data() + total, &len) == 1;
  if (!ok) {
    clear();
    return false;
  }
  total += len;
  assign(reinterpret_cast<const char*>(clearText.data()), static_cast<size_t>(total));
  return true;
}
