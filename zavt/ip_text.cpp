/*
 * Trims a copy of the text, parses it with inet_pton and converts to host byte order.
 */
#include "zavt/ip_text.h"

#include <arpa/inet.h>

#include <string>

#include "zavt/text_utils.h"

uint32_t ZAVT_get_ip(const char* text) {
  if (text == nullptr) return 0;
  std::string copy = text;
  const char* trimmed = u_trim2(copy.data());
  in_addr address{};
  if (inet_pton(AF_INET, trimmed, &address) != 1) return 0;
  return ntohl(address.s_addr);
}
