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
#include <optional>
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

// A delete command: the record at the id in bytes 4 to 7 erased by `erase`,
// then `alsoErase(records, id)` what goes with it, all under the access
// lock. An id the hub does not hold is answered 0, or with `strict` refused
// with kStatusNotFound and `notFound`.
template <class AlsoErase>
std::string deleteRecord(const std::string& packet, HubSimulator& hub, bool strict,
                         bool (HubRecords::*erase)(uint32_t), const char* notFound,
                         AlsoErase alsoErase) {
  uint32_t id = 0;
  if (!getU32(packet, 4, &id)) return refuse(packet, kStatusRefused, "INVALID PACKET");
  HubRecords& records = hub.records();
  std::lock_guard lock(accessMutex());
  if (!(records.*erase)(id))
    return strict ? refuse(packet, kStatusNotFound, notFound) : ReplyPacket(packet, kStatusOk);
  alsoErase(records, id);
  return ReplyPacket(packet, kStatusOk);
}

// The record a read command asks for by the id in its bytes 4 to 7, looked
// up by `find` under the access lock. Without one, the reply is in
// `refusal`: "INVALID PACKET" when the packet holds no id, "FREE POSITION"
// when the hub holds nothing at it.
template <class Record>
std::optional<Record> readRecord(const std::string& packet, HubSimulator& hub,
                                 std::optional<Record> (HubRecords::*find)(uint32_t) const,
                                 std::string* refusal) {
  uint32_t id = 0;
  if (!getU32(packet, 4, &id)) {
    *refusal = refuse(packet, kStatusRefused, "INVALID PACKET");
    return std::nullopt;
  }
  std::optional<Record> record;
  {
    std::lock_guard lock(accessMutex());
    record = (hub.records().*find)(id);
  }
  if (!record) *refusal = refuse(packet, kStatusNotFound, "FREE POSITION");
  return record;
}

}  // namespace detail

}  // namespace hubsim
