// Codes the hub issues and checks: passwords, bar codes, and the permission
// of a medium (read from the media table, never written).
#include <cstdio>

#include "hub_access_commands.h"
#include "hub_device_commands.h"

namespace hubsim {
namespace codes {

using detail::getU32;
using detail::refuse;

// Goes out as the first byte of the password reply and is also kept as the type of the stored
// code.
constexpr uint8_t kPasswordType = 8;
constexpr uint32_t kBarcodeTypes = 3;
// Bar codes of types 1 and 2 get the hub's own numbers, from this one.
constexpr uint32_t kFirstHubNumber = 1000;

// Text runs to the first zero byte, or to the packet's end if there is none. The offset check
// gives an empty text for a short packet, where substr would throw once the offset lies past the
// end.
std::string textFrom(const std::string& packet, size_t offset) {
  if (offset >= packet.size()) return {};
  const size_t end = packet.find('\0', offset);
  return packet.substr(offset, end == std::string::npos ? std::string::npos : end - offset);
}

// 32-bit FNV-1a; the multiplication wraps modulo 2^32 by design, and the unsigned char keeps
// Latin-1 bytes above 0x7F from being sign-extended.
uint32_t fnv1a(const std::string& text) {
  uint32_t h = 2166136261u;
  for (unsigned char c : text) h = (h ^ c) * 16777619u;
  return h;
}

// Eleven digits and the UPC-A check digit.
std::string upc(const std::string& eleven) {
  // The 1st, 3rd, ... 11th digits weigh 3, the others 1. For "01000001000" the sum is 2, so the
  // check digit is 8; the outer % 10 turns a 10 into 0 when the sum is a multiple of ten.
  int sum = 0;
  for (size_t i = 0; i < eleven.size(); ++i) sum += (eleven[i] - '0') * (i % 2 == 0 ? 3 : 1);
  return eleven + static_cast<char>('0' + (10 - sum % 10) % 10);
}

std::string password(const std::string& packet, HubSimulator& hub) {
  const std::string text = textFrom(packet, 4);
  if (text.empty()) return refuse(packet, kStatusBadRequest, "NO TEXT");
  // One-based place in the code table, which bar codes share, so it has to be read before addCode
  // makes the table longer.
  const auto first = static_cast<uint32_t>(hub.device().codes().size() + 1);
  char code[16];
  // Adding the place makes a repeated request for the same text yield another password, while a
  // fresh hub repeats the same sequence. %06u keeps the leading zeros.
  std::snprintf(code, sizeof code, "%06u", (fnv1a(text) + first) % 1000000);
  hub.device().addCode({"password", code, kPasswordType, first, 0, text});
  std::string data(1, static_cast<char>(kPasswordType));
  data.append(3, '\0');
  PutU32(data, first);
  PutU32(data, 0);
  data += code;
  data += '\0';
  return ReplyPacket(packet, 0, data);
}

// 'B','1': number at 4, type at 8, value at 12.
std::string barcode(const std::string& packet, HubSimulator& hub) {
  uint32_t number = 0, type = 0, value = 0;
  if (!getU32(packet, 4, &number) || !getU32(packet, 8, &type) || !getU32(packet, 12, &value))
    return refuse(packet, kStatusBadRequest, "INVALID PACKET");
  if (type >= kBarcodeTypes) return refuse(packet, kStatusBadRequest, "INVALID TYPE");
  // Type 0 keeps the caller's number. The count covers codes of both kinds: after one password and
  // one bar code the next number is 1002.
  if (type != 0) number = kFirstHubNumber + static_cast<uint32_t>(hub.device().codes().size());
  char eleven[16];
  // The type is below 3 and the number is cut to nine digits, so upc gets exactly eleven.
  // 1234567890 prints as 234567890, though the record and the reply carry the whole number.
  std::snprintf(eleven, sizeof eleven, "%02u%09u", type, number % 1000000000u);
  const std::string code = upc(eleven);
  hub.device().addCode({"barcode", code, type, number, value, {}});
  std::string data;
  PutU32(data, number);
  PutU32(data, 0);
  data += code;
  data += '\0';
  return ReplyPacket(packet, 0, data);
}

// Looks only among codes of kind "barcode", so an issued password is unknown here. The reply has
// room for the low 16 bits of the number, high byte first (1000 gives 03 E8), and the low byte of
// the value.
std::string barcodeCheck(const std::string& packet, HubSimulator& hub) {
  const std::optional<HubIssuedCode> code = hub.device().findCode("barcode", textFrom(packet, 4));
  if (!code) return refuse(packet, kStatusNoSuchThing, "UNKNOWN CODE");
  std::string data(8, '\0');
  data += static_cast<char>((code->first >> 8) & 0xFF);
  data += static_cast<char>(code->first & 0xFF);
  data += static_cast<char>(code->type);
  data += static_cast<char>(code->second & 0xFF);
  return ReplyPacket(packet, 0, data);
}

// 'M','B': kind, c, mode, a (the hub media id), b, the data and a zero.
std::string permission(const std::string& packet, HubSimulator& hub) {
  uint32_t mediaId = 0;
  if (packet.size() < 17 || !getU32(packet, 8, &mediaId) || packet.back() != '\0')
    return refuse(packet, kStatusBadRequest, "INVALID PACKET");
  // Only an unknown medium is refused; a disabled one still answers status 0, with its enabled
  // value in the second word.
  const std::optional<HubMedia> m = hub.records().media(mediaId);
  if (!m) return refuse(packet, kStatusNoSuchThing, "MEDIA NOT FOUND");
  std::string data;
  PutU32(data, m->ownerId);
  PutU32(data, m->enabled);
  return ReplyPacket(packet, 0, data);
}

void install(HubSimulator& hub) {
  hub.setCommand('G', '1', password);
  hub.setCommand('B', '1', barcode);
  hub.setCommand('B', '2', barcodeCheck);
  hub.setCommand('M', 'B', permission);
}

}  // namespace codes

void InstallCodeCommands(HubSimulator& hub) { codes::install(hub); }

}  // namespace hubsim
