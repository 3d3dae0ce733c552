/*
 * Turns a host name into a numeric address text, asking for IPv4 first and for IPv6 only when that
 * fails.
 */
#include "zavt/dns_resolve.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

namespace ZAVT {

namespace {

bool resolve(const char* host, int family, std::string& out) {
  addrinfo hints{};
  hints.ai_family = family;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(host, nullptr, &hints, &found) != 0 || found == nullptr) return false;
  char text[INET6_ADDRSTRLEN] = {};
  // NI_NUMERICHOST prints the first address found in numeric form and does no reverse lookup.
  bool ok = getnameinfo(found->ai_addr, found->ai_addrlen, text, sizeof text, nullptr, 0,
                        NI_NUMERICHOST) == 0;
  // The list is freed on both outcomes; text already holds its own copy.
  freeaddrinfo(found);
  if (ok) out = text;
  return ok;
}

}  // namespace

std::string sUtils::DNS_Resolve(const char* host) {
  if (host == nullptr) return "";
  std::string address;
  if (*host == '\0') return address;
  if (resolve(host, AF_INET, address) || resolve(host, AF_INET6, address)) return address;
  return host;
}

}  // namespace ZAVT
