// cBD: the login the object acts for and the computer it runs on, as the
// audit columns read them.
#include <cstring>

#include "utils/cBD.h"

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

}  // namespace

const char* cBD::Nome(char* buffer) const {
  return buffer != nullptr ? copyOut(loginName_, buffer, 200) : loginName_.c_str();
}

const char* cBD::TerminalNome(char* buffer) const {
  return buffer != nullptr ? copyOut(terminalName_, buffer, 255) : terminalName_.c_str();
}
