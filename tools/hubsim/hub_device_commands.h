#pragma once
// The simulated hub's commands beyond the access data, over its device
// tables (hub_device_records.h):
//   masters       'M','5' list, 'M','7' ping, 'M','C' count, 'M','D' device
//                 information, 'R','1' reset, 'M','A' key, 'M','9' firmware,
//                 'M','E' biometric resynchronisation, 'M','F' text,
//                 'E','7' live events, 'B','3' capture, 'B','5' save,
//                 'B','4' free fingerprint position
//   files         'F','1' read, 'F','2' write, 'F','4' remove
//   hub           'R','0' configuration value, 'C','2' ping, 'C','6' exit,
//                 'C','A' media reset, 'D','2' database connection details,
//                 'P','0' production serial number
//   codes         'G','1' password, 'B','1' bar code, 'B','2' bar-code
//                 check, 'M','B' permission of a medium
//   messages      'C','5', 'C','9', 'C','3', and directives 'M','8'
//   stored events 'E','2' extent, 'E','3' read, 'E','4' delete, 'E','5'
//                 delete by type, 'E','6' read later
// Each registers through setCommand, so a test may replace any one of them.
// None writes or erases a user or a medium.
#include <cstddef>
#include <cstdint>
#include <string>

#include "hub_simulator.h"

namespace hubsim {

// Status bytes of these commands (besides 0).
inline constexpr uint8_t kStatusNoSuchThing = 6;  // module, file, value, code or event
inline constexpr uint8_t kStatusOffline = 1;      // the module does not answer
inline constexpr uint8_t kStatusBadRequest = 7;

// The free fingerprint positions run from 1 to this.
inline constexpr uint32_t kFingerprintSlots = 3000;

// The separators of the module list (count 0x02 list; entries end with 0x04).
inline constexpr char kListSeparator = '\x02';
inline constexpr char kListEntryEnd = '\x04';

// A stored-event read reply: status, value at 4, the two lengths at 8 and
// 10, the first text from 12 with its zero, then the line with its zero.
std::string StoredEventReply(const std::string& request, uint32_t value,
                             const std::string& firstText, const std::string& line);

void InstallMasterCommands(HubSimulator& hub);
void InstallHubCommands(HubSimulator& hub);
void InstallCodeCommands(HubSimulator& hub);
void InstallMessageCommands(HubSimulator& hub);
void InstallStoredEventCommands(HubSimulator& hub);
// All of the above.
void InstallDeviceCommands(HubSimulator& hub);

}  // namespace hubsim
