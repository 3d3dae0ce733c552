// 'E','1': the erase and counter commands, by the selector in byte 3.
#include "hub_access_commands.h"

namespace hubsim {
namespace {

// The access mutex is held from before the switch to the reply, so an erase does not interleave
// with other code that takes the same mutex.
std::string erase(const std::string& packet, HubSimulator& hub) {
  using detail::getU32;
  const uint8_t selector = static_cast<uint8_t>(packet[3]);
  HubRecords& records = hub.records();
  std::lock_guard lock(detail::accessMutex());
  uint32_t id = 0;
  uint32_t second = 0;
  switch (selector) {
    case 0:
      records.clear();
      break;
    case 1:
      records.clearUsersAndMedia();
      break;
    case 2: case 3: case 4: case 5: case 7: {
      if (!getU32(packet, 4, &id)) return detail::refuse(packet, kStatusRefused, "INVALID PACKET");
      // Indexed directly by the selector: 3 gives user and 7 gives vacancy. Entries 0, 1 and 6
      // only keep the positions aligned, since those selectors have cases of their own.
      static constexpr CounterKind kKinds[8] = {
          CounterKind::media, CounterKind::media, CounterKind::media, CounterKind::user,
          CounterKind::group, CounterKind::slave, CounterKind::passBack, CounterKind::vacancy};
      records.eraseCounters(kKinds[selector], id);
      break;
    }
    case 6:
      // Both numbers, at bytes 4 and 8, must be readable before any counter is erased; a packet
      // too short for either is refused.
      if (!getU32(packet, 4, &id) || !getU32(packet, 8, &second))
        return detail::refuse(packet, kStatusRefused, "INVALID PACKET");
      records.eraseCounters(CounterKind::passBack, id, second);
      break;
    default:
      return detail::refuse(packet, kStatusRefused, "INVALID SELECTOR");
  }
  return ReplyPacket(packet, kStatusOk);
}

}  // namespace

void InstallEraseCommands(HubSimulator& hub) { hub.setCommand('E', '1', erase); }

}  // namespace hubsim
