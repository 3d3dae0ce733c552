// The hub's own commands: configuration values, ping, exit, media reset,
// database connection details and production serial numbers.
#include "hub_access_commands.h"
#include "hub_device_commands.h"
#include "zavt/aes_text.h"

namespace hubsim {
namespace own {

using detail::getU32;
using detail::refuse;

std::string zeroTerminated(const std::string& packet, size_t offset) {
  if (offset >= packet.size()) return {};
  const size_t end = packet.find('\0', offset);
  return packet.substr(offset, end == std::string::npos ? std::string::npos : end - offset);
}

// 'R','0': the room of the caller's buffer, then "a;b;c;".
std::string configValue(const std::string& packet, HubSimulator& hub) {
  uint32_t room = 0;
  if (!getU32(packet, 4, &room)) return refuse(packet, kStatusBadRequest, "INVALID PACKET");
  const std::optional<std::string> value = hub.device().config(zeroTerminated(packet, 8));
  if (!value) return refuse(packet, kStatusNoSuchThing, "NOT FOUND");
  std::string data = room > 0 ? value->substr(0, room - 1) : std::string();
  data += '\0';
  return ReplyPacket(packet, 0, data);
}

CommandHandler noted(const char* what) {
  return [what](const std::string& packet, HubSimulator& hub) {
    hub.device().noteHubCommand(what);
    return ReplyPacket(packet, 0);
  };
}

std::string dbConnection(const std::string& packet, HubSimulator& hub) {
  const auto [clear, key] = hub.device().dbConnection();
  std::string cipher;
  if (clear.empty() || !AES_String_Encrypt(clear, key.data(), &cipher))
    return refuse(packet, kStatusNoSuchThing, "NOT CONFIGURED");
  cipher += '\0';
  return ReplyPacket(packet, 0, cipher);
}

// 'P','0', six zero bytes, the text to the end of the packet. A refusal
// carries its text from byte 8.
std::string serialNumber(const std::string& packet, HubSimulator& hub) {
  const std::string text = packet.size() > 8 ? packet.substr(8) : std::string();
  if (text.empty()) return ReplyPacket(packet, kStatusOffline, std::string(4, '\0') + "NO TEXT" + '\0');
  std::string data;
  PutU32(data, hub.device().nextSerial(text));
  return ReplyPacket(packet, 0, data);
}

void install(HubSimulator& hub) {
  hub.setCommand('R', '0', configValue);
  hub.setCommand('C', '2', [](const std::string& packet, HubSimulator&) {
    return ReplyPacket(packet, 0);
  });
  hub.setCommand('C', '6', noted("exit"));
  hub.setCommand('C', 'A', noted("cmedia reset"));
  hub.setCommand('D', '2', dbConnection);
  hub.setCommand('P', '0', serialNumber);
}

}  // namespace own

void InstallHubCommands(HubSimulator& hub) { own::install(hub); }

}  // namespace hubsim
