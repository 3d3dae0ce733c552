/*
 * Reads the peer programs' command line from left to right, trying the shared options first and
 * handing whatever is left to the program's own reader.
 */
#include "tools/http/peer_program.h"

#include <cstdlib>

namespace vantor::http {

int ParsePortArgument(const char* text) {
  char* end = nullptr;
  const long port = std::strtol(text, &end, 10);
  // "80a" leaves `end` on the 'a' and an empty text leaves it at the start, so both give -1.
  if (end == text || *end != '\0' || port < 0 || port > 65535) return -1;
  return static_cast<int>(port);
}

bool ReadPeerOptions(int argc, char** argv, PeerOptions& options, const OwnOptionReader& own) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
    int* port = arg == "--port"         ? &options.port
                : arg == "--admin-port" ? &options.adminPort
                                        : nullptr;
    // A port option that comes last has no value and falls through to `own`; without such a reader
    // the command line is refused.
    if (port != nullptr && value != nullptr) {
      *port = ParsePortArgument(value);
      if (*port < 0) return false;
      ++i;
    } else if (arg == "--address" && value != nullptr) {
      options.address = value;
      ++i;
    } else if (arg == "--quiet") {
      options.quiet = true;
    } else {
      const int taken = own ? own(arg, value) : -1;
      if (taken < 0) return false;
      i += taken;
    }
  }
  return true;
}

}  // namespace vantor::http
