/*
 * Turns a text into base64 cipher text that carries its own nonce and tag, and back again. Both
 * directions rely on the same layout, so a change to a size or position in one must be made in the
 * other. Encryption fills a single buffer from left to right and encodes it at the end; decryption
 * decodes, cuts the bytes up by length and hands the text out only after the tag has matched.
 */
#include "zavt/aes_text.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "zavt/base64.h"

namespace {

constexpr int kNonce = 12;
constexpr int kTag = 16;

struct CtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using Ctx = std::unique_ptr<EVP_CIPHER_CTX, CtxFree>;

}  // namespace

bool AES_String_Encrypt(const std::string& clear, const unsigned char key[16], std::string* out) {
  if (key == nullptr || out == nullptr) return false;
  // A 5-byte text takes 12 + 5 + 16 = 33 bytes, which become 44 base64 characters.
  std::vector<unsigned char> buf(kNonce + clear.size() + kTag);
  // Using a nonce twice under one key breaks GCM, so each call draws a new one.
  if (RAND_bytes(buf.data(), kNonce) != 1) return false;
  Ctx ctx(EVP_CIPHER_CTX_new());
  int len = 0, total = 0;
  // The nonce length must be set before the nonce itself is passed in, hence the two init calls.
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_128_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonce, nullptr) != 1 ||
      EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key, buf.data()) != 1)
    return false;
  if (!clear.empty() &&
      EVP_EncryptUpdate(ctx.get(), buf.data() + kNonce, &len,
                        reinterpret_cast<const unsigned char*>(clear.data()),
                        static_cast<int>(clear.size())) != 1)
    return false;
  total = len;
  if (EVP_EncryptFinal_ex(ctx.get(), buf.data() + kNonce + total, &len) != 1) return false;
  total += len;
  // The tag can be read only after the final step.
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTag, buf.data() + kNonce + total) != 1)
    return false;
  *out = crypto::Base64Encode(buf.data(), static_cast<size_t>(kNonce + total + kTag));
  return true;
}

int AES_String_Decrypt(const char* cipherText, const unsigned char key[16], char** clear) {
  if (clear == nullptr) return 1;
  *clear = nullptr;
  if (cipherText == nullptr || key == nullptr) return 1;
  size_t n = 0;
  std::unique_ptr<unsigned char, decltype(&std::free)> raw(crypto::Base64Decode(cipherText, &n),
                                                           &std::free);
  // Fewer than 28 bytes cannot hold nonce and tag, and would make the unsigned subtraction for
  // bodyLen wrap.
  if (!raw || n < static_cast<size_t>(kNonce + kTag)) return 1;
  const unsigned char* nonce = raw.get();
  const unsigned char* body = raw.get() + kNonce;
  const int bodyLen = static_cast<int>(n - kNonce - kTag);
  unsigned char tag[kTag];
  std::memcpy(tag, raw.get() + n - kTag, kTag);

  auto* text = static_cast<char*>(std::malloc(static_cast<size_t>(bodyLen) + 1));
  if (text == nullptr) return 1;
  Ctx ctx(EVP_CIPHER_CTX_new());
  int len = 0, total = 0;
  bool ok = ctx &&
            EVP_DecryptInit_ex(ctx.get(), EVP_aes_128_gcm(), nullptr, nullptr, nullptr) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonce, nullptr) == 1 &&
            EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key, nonce) == 1;
  if (ok && bodyLen > 0) {
    ok = EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(text), &len, body,
                           bodyLen) == 1;
    total = len;
  }
  ok = ok && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTag, tag) == 1;
  // The final step checks the tag: nothing is handed out unless it matches.
  ok = ok && EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(text) + total, &len) == 1;
  // The buffer may already hold deciphered bytes that did not authenticate, so it is dropped
  // whole.
  if (!ok) {
    std::free(text);
    return 2;
  }
  total += len;
  text[total] = '\0';
  *clear = text;
  return 0;
}
