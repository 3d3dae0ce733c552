#pragma once
// The simulated hub's access-data commands over its record tables:
//   'E','1'  erase and counter commands, selectors 0 to 7
//   'U','1'..'4'  user add, delete, read, counters
//   'M','1'..'4'  media add, delete, read, code check
// Install them on a simulator (each registers through setCommand, so a test
// may still replace any one of them with its own handler).
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

#include "hub_simulator.h"

namespace hubsim {

struct AccessCommandOptions {
  // A delete of an id the hub does not hold is refused with kStatusNotFound
  // instead of answered 0.
  bool strictDelete = false;
};

// Status bytes of the access commands.
inline constexpr uint8_t kStatusOk = 0;
inline constexpr uint8_t kStatusNotFound = 6;
inline constexpr uint8_t kStatusRefused = 7;

// A medium whose owner the hub does not hold is refused with kStatusRefused
// and a reply of at least kRefusalLength bytes carrying, at byte
// kRefusalValuesOffset, kOwnerMissingCode and then the owner's id.
inline constexpr uint32_t kOwnerMissingCode = 2000;
inline constexpr size_t kRefusalValuesOffset = 96;
inline constexpr size_t kRefusalLength = 104;

// Hub media types a medium may have (bit mask over types 0 to 17).
inline constexpr uint32_t kHubMediaTypes = 0x319FF;
inline constexpr uint8_t kHubFingerprint = 5;
inline constexpr uint8_t kHubFace = 12;
// Template positions the hub has, per template type.
inline constexpr uint32_t kFingerprintPositions = 3000;
inline constexpr uint32_t kFacePositions = 19000;
// Byte 0 of a medium's group bytes.
inline constexpr uint8_t kGroupMark = 90;

void InstallEraseCommands(HubSimulator& hub);
void InstallUserCommands(HubSimulator& hub, const AccessCommandOptions& options = {});
void InstallMediaCommands(HubSimulator& hub, const AccessCommandOptions& options = {});
// All of the above.
void InstallAccessCommands(HubSimulator& hub, const AccessCommandOptions& options = {});

namespace detail {

// Held by every access command around its reads and writes of the tables,
// so that a lowest-free id or position stays free until it is taken.
std::mutex& accessMutex();

// A big-endian 32-bit number at `offset`; false past the end.
bool getU32(const std::string& packet, size_t offset, uint32_t* out);
// A refusal reply: the status and a zero-terminated text.
std::string refuse(const std::string& request, uint8_t status, const std::string& text);

}  // namespace detail

}  // namespace hubsim
