#include "tools/http/peer_program.h"

#include <cstdlib>

namespace vantor::http {

int ParsePortArgument(const char* text) {
  char* end = nullptr;
  const long port = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || port < 0 || port > 65535) return -1;
  return static_cast<int>(port);
}

}  // namespace vantor::http
