/*
 * Installs the access commands on a simulated hub and holds what they share: one process-wide
 * lock, a bounds-checked number reader and a builder of refusals.
 */
#include "hub_access_commands.h"

namespace hubsim {

void InstallAccessCommands(HubSimulator& hub, const AccessCommandOptions& options) {
  InstallEraseCommands(hub);
  InstallUserCommands(hub, options);
  InstallMediaCommands(hub, options);
}

namespace detail {

std::mutex& accessMutex() {
  static std::mutex* mutex = new std::mutex;  // never destroyed: handlers may run at exit
  return *mutex;
}

bool getU32(const std::string& packet, size_t offset, uint32_t* out) {
  // Testing the offset first keeps the subtraction from wrapping: a 6-byte packet read at offset 4
  // has 2 bytes left and fails.
  if (offset > packet.size() || packet.size() - offset < 4) return false;
  uint32_t v = 0;
  for (size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<uint8_t>(packet[offset + i]);
  *out = v;
  return true;
}

std::string refuse(const std::string& request, uint8_t status, const std::string& text) {
  std::string data = text;
  data += '\0';
  return ReplyPacket(request, status, data);
}

}  // namespace detail
}  // namespace hubsim
