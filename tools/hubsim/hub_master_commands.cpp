// The master modules and their files over the device tables.
#include <algorithm>
#include <cstring>

#include "hub_access_commands.h"
#include "hub_device_commands.h"

namespace hubsim {
namespace masters {

using detail::getU32;
using detail::refuse;

// The request text of the module list: "K0617List", 0x02, "K0617List".
const std::string& listRequest() {
  // Allocated once and never freed, so no destructor can take it away at exit while a handler
  // still uses it.
  static const std::string* text = new std::string("K0617List\x02K0617List");
  return *text;
}

// The zero-terminated text at `offset` (to the end when there is no zero).
std::string textAt(const std::string& packet, size_t offset) {
  // Callers may pass packets that end before the text; substr() would throw for an offset past the
  // end.
  if (offset >= packet.size()) return {};
  const size_t end = packet.find('\0', offset);
  return packet.substr(offset, end == std::string::npos ? std::string::npos : end - offset);
}

std::string status(const std::string& packet, uint8_t code) { return ReplyPacket(packet, code); }

// A command that only tells a module something: noted under its id.
CommandHandler noting(std::string (*what)(const std::string& packet)) {
  // The note text is made only after the id was read from byte 4 on, so the functions given to
  // noting() may use bytes 2 and 3 without a size check. `what` is a plain function pointer, so
  // those lambdas cannot capture anything.
  return [what](const std::string& packet, HubSimulator& hub) {
    uint32_t id = 0;
    if (!getU32(packet, 4, &id)) return refuse(packet, kStatusBadRequest, "INVALID PACKET");
    return status(packet, hub.device().noteSent(id, what(packet)) ? 0 : kStatusNoSuchThing);
  };
}

std::string list(const std::string& packet, HubSimulator& hub) {
  if (packet.size() < 4 || packet[2] != 1 || textAt(packet, 4) != listRequest())
    return refuse(packet, kStatusBadRequest, "INVALID LIST REQUEST");
  const std::vector<HubMaster> all = hub.device().masters();
  // The data is the number of modules, the separator, one "id;info[0];info[5]" entry for each
  // module and a closing zero byte. With no modules that leaves "0", the separator and the zero.
  std::string data = std::to_string(all.size());
  data += kListSeparator;
  for (const HubMaster& m : all) {
    // A module with a short info list gets empty fields, so the entry keeps both semicolons.
    const auto field = [&](size_t i) { return i < m.info.size() ? m.info[i] : std::string(); };
    data += std::to_string(m.id) + ";" + field(0) + ";" + field(5) + kListEntryEnd;
  }
  data += '\0';
  return ReplyPacket(packet, 0, data);
}

std::string ping(const std::string& packet, HubSimulator& hub) {
  uint32_t id = 0;
  if (!getU32(packet, 4, &id)) return refuse(packet, kStatusBadRequest, "INVALID PACKET");
  const std::optional<HubMaster> m = hub.device().master(id);
  if (!m) return status(packet, kStatusNoSuchThing);
  // An offline module has a status of its own, apart from the one for an unknown id.
  return status(packet, m->online ? 0 : kStatusOffline);
}

std::string count(const std::string& packet, HubSimulator& hub) {
  std::string data;
  PutU32(data, static_cast<uint32_t>(hub.device().masters().size()));
  return ReplyPacket(packet, 0, data);
}

std::string deviceInfo(const std::string& packet, HubSimulator& hub) {
  uint32_t id = 0;
  if (!getU32(packet, 4, &id)) return refuse(packet, kStatusBadRequest, "INVALID PACKET");
  const std::optional<HubMaster> m = hub.device().master(id);
  if (!m) return status(packet, kStatusNoSuchThing);
  std::string data;
  for (size_t i = 0; i < m->info.size(); ++i) data += (i > 0 ? ";" : "") + m->info[i];
  data += '\0';
  return ReplyPacket(packet, 0, data);
}

// Marks the positions that stored fingerprints hold and answers the lowest unmarked one: with 1, 2
// and 4 taken, that is 3. Nothing is reserved, so asking again gives the same number until a
// fingerprint is stored there.
std::string freeFingerprint(const std::string& packet, HubSimulator& hub) {
  // One element more than there are slots, so a position is its own index; the search starts at 1
  // and never offers 0.
  std::vector<bool> taken(kFingerprintSlots + 1, false);
  for (const HubMedia& m : hub.records().allMedia())
    if (m.hubType == kHubFingerprint && m.templatePosition <= kFingerprintSlots)
      taken[m.templatePosition] = true;
  for (uint32_t p = 1; p <= kFingerprintSlots; ++p) {
    if (taken[p]) continue;
    std::string data;
    PutU32(data, p);
    return ReplyPacket(packet, 0, data);
  }
  return refuse(packet, kStatusNoSuchThing, "NO FREE POSITION");
}

// 'F','1': id, chunk size, offset, name.
std::string readFile(const std::string& packet, HubSimulator& hub) {
  uint32_t id = 0, chunk = 0, offset = 0;
  // Seventeen bytes are the three numbers up to byte 15 and at least one byte of name.
  if (!getU32(packet, 4, &id) || !getU32(packet, 8, &chunk) || !getU32(packet, 12, &offset) ||
      packet.size() < 17)
    return refuse(packet, kStatusBadRequest, "INVALID PACKET");
  const std::optional<std::string> bytes = hub.device().file(id, textAt(packet, 16));
  if (!bytes) return refuse(packet, kStatusNoSuchThing, "FILE NOT FOUND");
  // Clamped because substr() throws past the end. For a 10-byte file and chunk 4, offset 8 gives 2
  // bytes, and offset 12 becomes 10 and gives a successful reply with length 0.
  const size_t start = std::min<size_t>(offset, bytes->size());
  const std::string piece = bytes->substr(start, chunk);
  std::string data;
  PutU32(data, static_cast<uint32_t>(piece.size()));
  return ReplyPacket(packet, 0, data + piece);
}

// 'F','2': id, chunk size, offset, name length + 1, name and its zero, one
// zero byte, the chunk.
std::string writeFile(const std::string& packet, HubSimulator& hub) {
  uint32_t id = 0, chunk = 0, offset = 0;
  if (!getU32(packet, 4, &id) || !getU32(packet, 8, &chunk) || !getU32(packet, 12, &offset) ||
      packet.size() < 17)
    return refuse(packet, kStatusBadRequest, "INVALID PACKET");
  // The name length at byte 16 counts the closing zero. For "a.txt" it is 6: the name fills bytes
  // 17 to 21, its zero is byte 22, the extra byte is 23 and the chunk starts at 24.
  const size_t nameRoom = static_cast<uint8_t>(packet[16]);
  const size_t dataAt = 17 + nameRoom + 1;
  // The chunk must fill the rest of the packet exactly. The size test comes before the look at the
  // name's zero, which keeps that index inside the packet.
  if (nameRoom == 0 || dataAt > packet.size() || packet.size() - dataAt != chunk ||
      packet[16 + nameRoom] != '\0')
    return refuse(packet, kStatusBadRequest, "INVALID PACKET");
  if (!hub.device().master(id)) return refuse(packet, kStatusNoSuchThing, "MODULE NOT FOUND");
  const std::string name = packet.substr(17, nameRoom - 1);
  // A file that does not exist yet starts out empty, so the first chunk creates it.
  std::string bytes = hub.device().file(id, name).value_or("");
  // A write past the end fills the gap with zeros: 2 bytes at offset 5 of a 3-byte file make it 7
  // bytes long, with bytes 3 and 4 zero. A write inside the file keeps what lies after the chunk.
  if (bytes.size() < offset + chunk) bytes.resize(offset + chunk, '\0');
  bytes.replace(offset, chunk, packet.substr(dataAt));
  hub.device().putFile(id, name, bytes);
  std::string data;
  PutU32(data, chunk);
  return ReplyPacket(packet, 0, data);
}

// 'F','4': id, name length + 1, the name (its zero outside the packet).
std::string removeFile(const std::string& packet, HubSimulator& hub) {
  uint32_t id = 0;
  // The length byte counts a zero that is not sent: "a.txt" makes a packet of 14 bytes with 6 at
  // byte 8, and 14 - 9 + 1 is 6.
  if (!getU32(packet, 4, &id) || packet.size() < 10 ||
      static_cast<uint8_t>(packet[8]) != packet.size() - 9 + 1)
    return refuse(packet, kStatusBadRequest, "INVALID PACKET");
  return status(packet, hub.device().eraseFile(id, packet.substr(9)) ? 0 : kStatusNoSuchThing);
}

std::string selectorNumber(const std::string& packet) { return std::to_string(static_cast<uint8_t>(packet[3])); }

void install(HubSimulator& hub) {
  hub.setCommand('M', '5', list);
  hub.setCommand('M', '7', ping);
  hub.setCommand('M', 'C', count);
  hub.setCommand('M', 'D', deviceInfo);
  // The explicit std::string matters: a lambda that returns a const char* does not convert to the
  // function pointer noting() takes.
  hub.setCommand('R', '1', noting([](const std::string&) { return std::string("reset"); }));
  hub.setCommand('M', 'A', noting([](const std::string& p) { return "key " + selectorNumber(p); }));
  hub.setCommand('M', '9',
                 noting([](const std::string& p) { return "firmware " + selectorNumber(p); }));
  hub.setCommand('M', 'E', noting([](const std::string& p) {
                   return "bio " + std::to_string(static_cast<uint8_t>(p[2]));
                 }));
  hub.setCommand('M', 'F', noting([](const std::string& p) { return "string " + textAt(p, 8); }));
  // noting() asks for no more than the id, so byte 8 may be absent; the note then says 0.
  hub.setCommand('E', '7', noting([](const std::string& p) {
                   return "events " + std::to_string(p.size() > 8 ? static_cast<uint8_t>(p[8]) : 0);
                 }));
  hub.setCommand('B', '3', noting([](const std::string&) { return std::string("capture"); }));
  hub.setCommand('B', '5', noting([](const std::string& p) {
                   uint32_t value = 0;
                   getU32(p, 8, &value);
                   return "fingerprint " + std::to_string(value);
                 }));
  hub.setCommand('B', '4', freeFingerprint);
  hub.setCommand('F', '1', readFile);
  hub.setCommand('F', '2', writeFile);
  hub.setCommand('F', '4', removeFile);
}

}  // namespace masters

void InstallMasterCommands(HubSimulator& hub) { masters::install(hub); }

}  // namespace hubsim
