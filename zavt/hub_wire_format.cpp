/*
 * Parses a hub's address text and builds the HTTPS URLs for its command and file services, and
 * computes a 16-bit CRC. Each URL builder first runs its address through ParseHubAddress and
 * returns an empty string when that is refused, so callers must check for one. The functions keep
 * no state between calls.
 */
#include "zavt/hub_wire_format.h"

#include <cctype>

namespace ZAVT::hubwire {
namespace {

bool isHostChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_';
}

bool isV6Char(char c) {
  return std::isxdigit(static_cast<unsigned char>(c)) || c == ':' || c == '.';
}

// "1".."65535" with nothing else; 0 otherwise.
uint16_t parsePort(std::string_view text) {
  // Five digits at most keep the value under 100000, so it cannot overflow. Leading zeros pass:
  // "00080" gives 80.
  if (text.empty() || text.size() > 5) return 0;
  unsigned long value = 0;
  for (char c : text) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return 0;
    value = value * 10 + static_cast<unsigned long>(c - '0');
  }
  return (value >= 1 && value <= 65535) ? static_cast<uint16_t>(value) : 0;
}

}  // namespace

// The host and the valid flag are set only after every check has passed, so callers must test
// valid before using the rest.
HubAddress ParseHubAddress(std::string_view text) {
  HubAddress out;
  std::string_view host;
  std::string_view portText;
  bool hasPort = false;
  if (!text.empty() && text.front() == '[') {
    auto close = text.find(']');
    if (close == std::string_view::npos) return out;
    // For "[::1]:8443" the bracket closes at index 4, which gives the host "::1" and leaves
    // ":8443" for the port.
    host = text.substr(1, close - 1);
    std::string_view rest = text.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return out;
      hasPort = true;
      portText = rest.substr(1);
    }
    if (host.empty()) return out;
    for (char c : host)
      if (!isV6Char(c)) return out;
  } else {
    // An IPv6 address without brackets fails here: "fe80::1" splits into host "fe80" and port text
    // ":1", which is no number.
    auto colon = text.find(':');
    host = text.substr(0, colon);
    if (colon != std::string_view::npos) {
      hasPort = true;
      portText = text.substr(colon + 1);
    }
    if (host.empty()) return out;
    for (char c : host)
      if (!isHostChar(c)) return out;
  }
  if (hasPort) {
    out.port = parsePort(portText);
    // A colon with nothing after it is refused too, rather than read as no port given.
    if (out.port == 0) return out;
  }
  out.host = std::string(host);
  out.valid = true;
  return out;
}

namespace {

// "https://<host>[:<port>]" of a valid address; a bracketed IPv6 host, and
// no port when it is the default one.
std::string httpsOrigin(const HubAddress& a) {
  std::string url = "https://";
  if (a.host.find(':') != std::string::npos)
    url += "[" + a.host + "]";
  else
    url += a.host;
  if (a.port != 0 && a.port != kDefaultHttpsPort) url += ":" + std::to_string(a.port);
  return url;
}

std::string fileServiceUrl(std::string_view hubAddress, const std::string& query) {
  HubAddress a = ParseHubAddress(hubAddress);
  if (!a.valid) return {};
  return httpsOrigin(a) + kFileServicePath + "?" + query;
}

}  // namespace

std::string CommandUrl(std::string_view hubAddress, int clientId) {
  HubAddress a = ParseHubAddress(hubAddress);
  if (!a.valid) return {};
  return httpsOrigin(a) + kCommandPath + "?" + kClientIdKey + "=" + std::to_string(clientId);
}

std::string FileListUrl(std::string_view hubAddress) {
  return fileServiceUrl(hubAddress, kFileListQuery);
}

std::string FileUrl(std::string_view hubAddress, std::string_view name) {
  // The name is encoded so that it stays one query value: "a&b" becomes "a%26b" and cannot start a
  // second parameter.
  return fileServiceUrl(hubAddress, std::string(kFileNameKey) + "=" + PercentEncode(name));
}

std::string PercentEncode(std::string_view text) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    // Unsigned, so that the shift below yields an index from 0 to 15 for bytes above 0x7F as well.
    const auto byte = static_cast<unsigned char>(c);
    if (std::isalnum(byte) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += c;
    } else {
      out += '%';
      out += digits[byte >> 4];
      out += digits[byte & 0xF];
    }
  }
  return out;
}

// Works from the highest bit down with polynomial 0x1021. Passing an earlier result as crc
// continues it over the next piece of data, and size 0 returns crc unchanged. From crc 0, the byte
// 0x01 gives 0x0100, seven shifts make 0x8000, and the eighth drops the top bit and leaves 0x1021.
uint16_t Crc16(const uint8_t* data, size_t size, uint16_t crc) {
  for (size_t i = 0; i < size; ++i) {
    crc = static_cast<uint16_t>(crc ^ (static_cast<uint16_t>(data[i]) << 8));
    for (int bit = 0; bit < 8; ++bit)
      crc = (crc & 0x8000) ? static_cast<uint16_t>((crc << 1) ^ 0x1021)
                           : static_cast<uint16_t>(crc << 1);
  }
  return crc;
}

}  // namespace ZAVT::hubwire
