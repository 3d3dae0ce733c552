// 'U': user add, delete, read and counters over the user table.
#include "hub_access_commands.h"

namespace hubsim {
namespace {

using detail::getU32;
using detail::refuse;

// The hub stores a user text of at most this many bytes.
constexpr size_t kMaxUserText = 255;
// The id takes bytes 4 to 7 and the three user bytes 8 to 10; byte 11 is not read.
constexpr size_t kUserTextOffset = 12;

std::string add(const std::string& packet, HubSimulator& hub) {
  uint32_t id = 0;
  // Requiring more than 12 bytes also keeps the reads of bytes 8 to 10 further down inside the
  // packet.
  if (!getU32(packet, 4, &id) || packet.size() <= kUserTextOffset)
    return refuse(packet, kStatusRefused, "INVALID PACKET");
  // The text must end with a NUL inside the packet; whatever follows that NUL is ignored.
  const size_t end = packet.find('\0', kUserTextOffset);
  if (end == std::string::npos) return refuse(packet, kStatusRefused, "INVALID PACKET");
  HubUser user;
  user.text = packet.substr(kUserTextOffset, end - kUserTextOffset);
  if (user.text.empty()) return refuse(packet, kStatusRefused, "EMPTY USER");
  if (user.text.size() > kMaxUserText) return refuse(packet, kStatusRefused, "USER TOO LONG");
  if (id > kMaxHubId) return refuse(packet, kStatusRefused, "INVALID USER ID");
  for (size_t i = 0; i < 3; ++i) user.bytes[i] = static_cast<uint8_t>(packet[8 + i]);

  HubRecords& records = hub.records();
  // Held from the choice of the id until putUser, so that two adds sent with id 0 cannot both be
  // given the same free id.
  std::lock_guard lock(detail::accessMutex());
  if (id == 0) {
    id = records.lowestFreeUserId();
    if (id == 0) return refuse(packet, kStatusRefused, "NO FREE POSITION");
  } else if (auto old = records.user(id)) {
    user.counters = old->counters;  // writing a user again keeps its counters
  }
  user.id = id;
  records.putUser(std::move(user));
  std::string data;
  // The id goes back in the reply because a client that sent 0 has no other way to learn which one
  // it got.
  PutU32(data, id);
  return ReplyPacket(packet, kStatusOk, data);
}

std::string remove(const std::string& packet, HubSimulator& hub, bool strict) {
  // A hub keeps no media of a user it no longer has.
  return detail::deleteRecord(packet, hub, strict, &HubRecords::eraseUser, "USER NOT FOUND",
                              [](HubRecords& records, uint32_t id) {
                                for (const HubMedia& m : records.allMedia()) {
                                  if (m.ownerId != id) continue;
                                  records.eraseMedia(m.id);
                                  // Counters are addressed by kind and id, apart from the media
                                  // record, so they get an erase of their own; a later media with
                                  // this id then starts without them.
                                  records.eraseCounters(CounterKind::media, m.id);
                                }
                              });
}

std::string read(const std::string& packet, HubSimulator& hub) {
  std::string refusal;
  const std::optional<HubUser> user = detail::readRecord(packet, hub, &HubRecords::user, &refusal);
  if (!user) return refusal;
  // After the four reply header bytes, this data lands at the offsets add reads: id at 4, the
  // three bytes at 8, a zero at 11, text at 12. For id 5 and text "AB" the data is 4 + 3 + 1 + 2 +
  // 1 = 11 bytes.
  std::string data;
  PutU32(data, user->id);
  for (uint8_t b : user->bytes) data += static_cast<char>(b);
  data += '\0';
  data += user->text;
  data += '\0';
  return ReplyPacket(packet, kStatusOk, data);
}

std::string counters(const std::string& packet, HubSimulator& hub) {
  uint32_t id = 0;
  if (!getU32(packet, 4, &id)) return refuse(packet, kStatusRefused, "INVALID PACKET");
  // The id read above succeeded, so the packet holds at least eight bytes and byte 3 exists.
  const char selector = packet[3];
  HubRecords& records = hub.records();
  std::lock_guard lock(detail::accessMutex());
  if (!records.user(id)) return refuse(packet, kStatusNotFound, "USER NOT FOUND");
  if (selector == 'U') {
    records.eraseCounters(CounterKind::user, id);
    records.eraseCounters(CounterKind::vacancy, id);
  } else if (selector == 'V') {
    uint32_t value = 0;
    if (!getU32(packet, 8, &value)) return refuse(packet, kStatusRefused, "INVALID PACKET");
    // The 32 bits are taken as signed: 0xFFFFFFFF sets the counter to -1.
    records.setCounter(CounterKind::vacancy, id, static_cast<int32_t>(value));
  } else {
    return refuse(packet, kStatusRefused, "INVALID SELECTOR");
  }
  return ReplyPacket(packet, kStatusOk);
}

}  // namespace

void InstallUserCommands(HubSimulator& hub, const AccessCommandOptions& options) {
  const bool strict = options.strictDelete;
  hub.setCommand('U', '1', add);
  // The flag is captured by value, since the handler stays registered after the caller's options
  // may be gone.
  hub.setCommand('U', '2', [strict](const std::string& packet, HubSimulator& h) {
    return remove(packet, h, strict);
  });
  hub.setCommand('U', '3', read);
  hub.setCommand('U', '4', counters);
}

}  // namespace hubsim
