// Messages, directives and the hub's own stored event log.
#include "hub_access_commands.h"
#include "hub_device_commands.h"

namespace hubsim {
namespace messages {

using detail::getU32;
using detail::refuse;

// The numbers at 4, 8, ... (`count` of them), then the text.
CommandHandler message(char command, size_t count) {
  // Both arguments are captured by value because the lambda outlives this call inside the hub's
  // command table.
  return [command, count](const std::string& packet, HubSimulator& hub) {
    HubMessage m;
    m.command = command;
    for (size_t i = 0; i < count; ++i) {
      uint32_t v = 0;
      // With a count of 2 the numbers are read at 4 and 8. One that cannot be read refuses the
      // whole packet, and since addMessage comes last, nothing half-read is stored.
      if (!getU32(packet, 4 + 4 * i, &v)) return refuse(packet, kStatusBadRequest, "INVALID PACKET");
      m.values.push_back(v);
    }
    // The text starts right after the numbers: at 12 for two of them, at 16 for three.
    const size_t at = 4 + 4 * count;
    if (count > 0) {
      // At least the closing zero must be there. With two numbers, 12 bytes are refused, while 13
      // bytes ending in zero give an empty text. A count of 0 skips this, so whatever follows the
      // header is ignored.
      if (packet.size() <= at || packet.back() != '\0')
        return refuse(packet, kStatusBadRequest, "INVALID PACKET");
      m.text = packet.substr(at, packet.size() - at - 1);
    }
    hub.device().addMessage(std::move(m));
    return ReplyPacket(packet, 0);
  };
}

std::string extent(const std::string& packet, HubSimulator& hub) {
  // One list supplies both the count and the first id, so the two agree even if the log changes
  // meanwhile.
  const std::vector<HubStoredEvent> log = hub.device().storedEvents();
  std::string data(4, '\0');
  PutU32(data, static_cast<uint32_t>(log.size()));
  // front() needs a non-empty list, so an empty log answers 0 as its first id.
  PutU32(data, log.empty() ? 0 : log.front().id);
  return ReplyPacket(packet, 0, data);
}

std::string read(const std::string& packet, HubSimulator& hub) {
  uint32_t id = 0;
  if (!getU32(packet, 4, &id)) return refuse(packet, kStatusBadRequest, "INVALID PACKET");
  const std::optional<HubStoredEvent> e = hub.device().storedEvent(id);
  // An unknown id is answered with the bare status and no text, unlike an unreadable packet.
  if (!e) return ReplyPacket(packet, kStatusNoSuchThing);
  return StoredEventReply(packet, e->value, e->firstText, e->line);
}

std::string erase(const std::string& packet, HubSimulator& hub) {
  uint32_t id = 0;
  if (!getU32(packet, 4, &id)) return refuse(packet, kStatusBadRequest, "INVALID PACKET");
  // The reply is status 0 whatever the erase found.
  hub.device().eraseStoredEvent(id);
  return ReplyPacket(packet, 0);
}

std::string eraseType(const std::string& packet, HubSimulator& hub) {
  uint32_t type = 0;
  if (!getU32(packet, 4, &type)) return refuse(packet, kStatusBadRequest, "INVALID PACKET");
  hub.device().eraseStoredEventsOfType(static_cast<int>(type));
  return ReplyPacket(packet, 0);
}

std::string readLater(const std::string& packet, HubSimulator& hub) {
  uint32_t id = 0;
  if (!getU32(packet, 4, &id)) return refuse(packet, kStatusBadRequest, "INVALID PACKET");
  return ReplyPacket(packet, hub.device().readAfter(id) ? 0 : kStatusNoSuchThing);
}

}  // namespace messages

std::string StoredEventReply(const std::string& request, uint32_t value,
                             const std::string& firstText, const std::string& line) {
  std::string data;
  PutU32(data, value);
  // Both lengths go out high byte first and leave out the closing zeros: a first text of 300 bytes
  // gives 0x01 0x2C, then 301 bytes follow for it.
  data += static_cast<char>((firstText.size() >> 8) & 0xFF);
  data += static_cast<char>(firstText.size() & 0xFF);
  data += static_cast<char>((line.size() >> 8) & 0xFF);
  data += static_cast<char>(line.size() & 0xFF);
  data += firstText;
  data += '\0';
  data += line;
  data += '\0';
  return ReplyPacket(request, 0, data);
}

void InstallMessageCommands(HubSimulator& hub) {
  hub.setCommand('C', '5', messages::message('5', 2));
  hub.setCommand('C', '9', messages::message('9', 3));
  // With a count of 0 this command carries neither numbers nor text; only its command character is
  // recorded.
  hub.setCommand('C', '3', messages::message('3', 0));
  hub.setCommand('M', '8', messages::message('8', 2));
}

void InstallStoredEventCommands(HubSimulator& hub) {
  hub.setCommand('E', '2', messages::extent);
  hub.setCommand('E', '3', messages::read);
  hub.setCommand('E', '4', messages::erase);
  hub.setCommand('E', '5', messages::eraseType);
  hub.setCommand('E', '6', messages::readLater);
}

// The installers share one table keyed by group and command, where a later entry replaces an
// earlier one. The group 'C' is filled by more than one of them, so their command characters must
// stay distinct.
void InstallDeviceCommands(HubSimulator& hub) {
  InstallMasterCommands(hub);
  InstallHubCommands(hub);
  InstallCodeCommands(hub);
  InstallMessageCommands(hub);
  InstallStoredEventCommands(hub);
}

}  // namespace hubsim
