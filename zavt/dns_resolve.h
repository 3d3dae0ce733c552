#pragma once
// Host names to address texts, for connection texts that name the address
// libpq connects to.
#include <string>

namespace ZAVT {

class sUtils {
 public:
  // The numeric address of `host` (an IPv4 address when it has one, else
  // IPv6). A text that is already an address comes back unchanged; so does a
  // name that does not resolve, so that the connection fails on it with the
  // name in its message instead of going elsewhere.
  static std::string DNS_Resolve(const char* host);
};

}  // namespace ZAVT
