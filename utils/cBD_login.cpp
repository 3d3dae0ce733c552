// cBD: the login the object acts for and the computer it runs on, as the
// audit columns read them, and the digest a login's password is stored as.
#include <cstdio>
#include <cstring>
#include <string_view>

#include "utils/cBD.h"
#include "zavt/u_md5.h"

namespace {

// Copies at most `max` bytes of `text` into `buffer`, never cutting a UTF-8
// sequence, and terminates it.
const char* copyOut(const std::string& text, char* buffer, size_t max) {
  u_string v(text);
  v.truncate(max);
  std::memcpy(buffer, v.data(), v.size());
  buffer[v.size()] = '\0';
  return buffer;
}

// The bytes a password is digested over. The suite's clients made every
// stored digest over the Latin-1 bytes of the password, so a password that
// Latin-1 can hold is digested in that form ("ação" is 4 bytes); one it
// cannot hold (no stored digest can exist for it) is digested as its UTF-8
// bytes. U+FFFD is such a character: the Latin-1 conversion would make it
// '?', and "a?" and "a\uFFFD" would share a digest.
std::string passwordBytes(std::string_view text) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string latin1;
  if (text.find(kReplacement) == std::string_view::npos && Utf8ToLatin1(text, latin1))
    return latin1;
  return std::string(text);
}

}  // namespace

const char* cBD::Nome(char* buffer) const {
  return buffer != nullptr ? copyOut(login_.name, buffer, 200) : login_.name.c_str();
}

const char* cBD::login(char* buffer) const {
  return buffer != nullptr ? copyOut(login_.login, buffer, 50) : login_.login.c_str();
}

const char* cBD::TerminalNome(char* buffer) const {
  return buffer != nullptr ? copyOut(terminalName_, buffer, 255) : terminalName_.c_str();
}

void cBD::Dados(tpLogin* out) const {
  if (out != nullptr) *out = login_;
}

void cBD::SetModoSistema() {
  login_.name = "SISTEMA";
  login_.description = "LOGIN DO SISTEMA";
  terminalName_ = "SERVIDOR/SISTEMA";
}

// MD5 is what the suite's clients compare a login's senha2 against; the
// form cannot change without locking every existing login out.
int cBD::CriptoSenha(const char* text, char* out) {
  if (out == nullptr) return kFail;
  const std::string bytes = passwordBytes(text != nullptr ? text : "");
  u_MD5_CTX ctx;
  unsigned char digest[16];
  u_MD5Init(&ctx);
  u_MD5Update(&ctx, bytes.data(), bytes.size());
  u_MD5Final(digest, &ctx);
  for (int i = 0; i < 16; ++i) std::snprintf(out + 2 * i, 3, "%02x", digest[i]);
  return kOk;
}
