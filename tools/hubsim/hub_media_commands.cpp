// 'M': media add, delete, read and the printed-code check over the media
// table.
#include <cctype>
#include <cstdio>

#include "hub_access_commands.h"

namespace hubsim {
namespace {

using detail::getU32;
using detail::refuse;

// Add packet layout.
constexpr size_t kGroupsOffset = 24;
// The length byte counts the description's closing zero. "Card" has length 5, fills bytes 46 to 49
// with its zero at 50, and the next field starts at 51.
constexpr size_t kDescLengthOffset = 45;
constexpr size_t kDescOffset = 46;

bool isTemplate(uint8_t hubType) { return hubType == kHubFingerprint || hubType == kHubFace; }

// Every type but the fingerprint gets the face limit, so callers test isTemplate() first.
uint32_t positionsOf(uint8_t hubType) {
  return hubType == kHubFingerprint ? kFingerprintPositions : kFacePositions;
}

// The medium (other than `self`) that holds `position` of a template type.
bool positionTaken(const HubRecords& records, uint8_t hubType, uint32_t position, uint32_t self) {
  for (const HubMedia& m : records.allMedia())
    if (m.id != self && m.hubType == hubType && m.templatePosition == position) return true;
  return false;
}

// Returns 0 when all positions are taken; 0 is never a position. `self` is left out, so a medium
// that is being replaced does not block its own position.
uint32_t lowestFreePosition(const HubRecords& records, uint8_t hubType, uint32_t self) {
  std::vector<bool> taken(positionsOf(hubType) + 1, false);
  for (const HubMedia& m : records.allMedia())
    if (m.id != self && m.hubType == hubType && m.templatePosition < taken.size())
      taken[m.templatePosition] = true;
  for (uint32_t p = 1; p < taken.size(); ++p)
    if (!taken[p]) return p;
  return 0;
}

std::string ownerMissing(const std::string& packet, uint32_t owner) {
  std::string reply = refuse(packet, kStatusRefused, "USER NOT FOUND");
  // Pads or cuts the refusal to a fixed length, so the two numbers sit at the same offset whatever
  // the reason text is.
  reply.resize(kRefusalValuesOffset, '\0');
  PutU32(reply, kOwnerMissingCode);
  PutU32(reply, owner);
  return reply;
}

// Parses the whole packet before it takes the lock, then checks the owner, settles position and
// id, and stores. The first failed check decides the refusal, so reordering them changes what a
// client sees for a packet with several errors.
std::string add(const std::string& packet, HubSimulator& hub) {
  HubMedia m;
  if (packet.size() <= kDescOffset || !getU32(packet, 4, &m.id) ||
      !getU32(packet, 8, &m.ownerId) || !getU32(packet, 16, &m.first) ||
      !getU32(packet, 20, &m.second))
    return refuse(packet, kStatusRefused, "INVALID PACKET");
  m.hubType = static_cast<uint8_t>(packet[12]);
  m.enabled = static_cast<uint8_t>(packet[13]);
  for (size_t i = 0; i < m.groups.size(); ++i)
    m.groups[i] = static_cast<uint8_t>(packet[kGroupsOffset + i]);
  const size_t descLength = static_cast<uint8_t>(packet[kDescLengthOffset]);
  size_t end = kDescOffset + descLength;
  if (descLength == 0 || end > packet.size() || packet[end - 1] != '\0')
    return refuse(packet, kStatusRefused, "INVALID PACKET");
  m.description = packet.substr(kDescOffset, descLength - 1);
  // Types above 31 are sorted out first, which keeps the shift count below 32.
  if (m.hubType > 31 || ((kHubMediaTypes >> m.hubType) & 1u) == 0)
    return refuse(packet, kStatusRefused, "INVALID MEDIA TYPE");
  if (isTemplate(m.hubType)) {
    if (end + 2 > packet.size()) return refuse(packet, kStatusRefused, "INVALID PACKET");
    // Big-endian count of template bytes: 01 2c is 300.
    const size_t count = (static_cast<uint8_t>(packet[end]) << 8) | static_cast<uint8_t>(packet[end + 1]);
    end += 2;
    if (count == 0 || end + count > packet.size())
      return refuse(packet, kStatusRefused, "INVALID TEMPLATE");
    m.templateBytes = packet.substr(end, count);
    end += count;
  }
  // Bytes left over are refused too; for a type without a template the packet ends with the
  // description.
  if (end != packet.size()) return refuse(packet, kStatusRefused, "INVALID PACKET");
  if (m.groups[0] != kGroupMark) return refuse(packet, kStatusRefused, "INVALID GROUPS");
  if (m.id > kMaxHubId) return refuse(packet, kStatusRefused, "INVALID MEDIA ID");

  HubRecords& records = hub.records();
  // Held until the medium is stored, so the owner, position and id checked here cannot be changed
  // in between by a handler that takes the same lock.
  std::lock_guard lock(detail::accessMutex());
  if (!records.user(m.ownerId)) return ownerMissing(packet, m.ownerId);
  if (isTemplate(m.hubType)) {
    uint32_t position = m.first;
    if (position > positionsOf(m.hubType))
      return refuse(packet, kStatusRefused, "INVALID TEMPLATE POSITION");
    // Position 0 asks the hub to choose. The chosen number also replaces `first`, so a template's
    // first number and its position agree.
    if (position == 0) {
      position = lowestFreePosition(records, m.hubType, m.id);
      if (position == 0) return refuse(packet, kStatusRefused, "NO FREE TEMPLATE POSITION");
    } else if (positionTaken(records, m.hubType, position, m.id)) {
      return refuse(packet, kStatusRefused, "TEMPLATE POSITION IN USE");
    }
    m.first = position;
    m.templatePosition = static_cast<uint16_t>(position);
  }
  if (m.id == 0) {
    m.id = records.lowestFreeMediaId();
    if (m.id == 0) return refuse(packet, kStatusRefused, "NO FREE POSITION");
  }
  // Copied out before m is moved into the records; the reply tells the client which id and
  // position were chosen.
  const uint32_t owner = m.ownerId;
  const uint32_t id = m.id;
  const uint32_t position = m.templatePosition;
  records.putMedia(std::move(m));
  std::string data;
  PutU32(data, owner);
  PutU32(data, id);
  PutU32(data, position);
  return ReplyPacket(packet, kStatusOk, data);
}

std::string remove(const std::string& packet, HubSimulator& hub, bool strict) {
  // Gives the shared delete routine what is particular to media: the erase method, the refusal
  // text and a step that erases the counters kept under the same id.
  return detail::deleteRecord(packet, hub, strict, &HubRecords::eraseMedia, "MEDIA NOT FOUND",
                              [](HubRecords& records, uint32_t id) {
                                records.eraseCounters(CounterKind::media, id);
                              });
}

std::string read(const std::string& packet, HubSimulator& hub) {
  std::string refusal;
  const std::optional<HubMedia> m = detail::readRecord(packet, hub, &HubRecords::media, &refusal);
  if (!m) return refusal;
  // Bytes 4 on mirror the add packet from its byte 12.
  std::string data;
  // The owner id goes between the type bytes and the two numbers, unlike in the add packet, where
  // it comes before the type. The template bytes are not sent.
  data += static_cast<char>(m->hubType);
  data += static_cast<char>(m->enabled);
  data += std::string(2, '\0');
  PutU32(data, m->ownerId);
  PutU32(data, m->first);
  PutU32(data, m->second);
  for (uint8_t g : m->groups) data += static_cast<char>(g);
  // Counts the closing zero. add() takes the length from one byte, so a description it stored has
  // at most 254 characters and the sum fits.
  data += static_cast<char>(m->description.size() + 1);
  data += m->description;
  data += '\0';
  return ReplyPacket(packet, kStatusOk, data);
}

// Run before std::stoul(), which would throw on text without digits and would accept signs and
// leading blanks.
bool allDigits(const std::string& s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

// What the hub makes of a printed code: a hub type, two numbers and a text.
struct Code {
  uint8_t hubType = 0;
  uint32_t first = 0;
  uint32_t second = 0;
  std::string text;
};

// The length decides which form a code is read as, and a code that fails inside its form is
// refused without trying the others. `out` is filled only on success.
bool interpret(std::string code, Code& out) {
  if (code.size() == 8) {  // a 32-bit Wiegand number in hex
    for (char c : code)
      if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    out.hubType = 7;
    // Eight hex digits fit 32 bits. "0000abcd" gives 43981, and the text comes out in upper case
    // as "W32: 0000ABCD".
    out.first = static_cast<uint32_t>(std::stoul(code, nullptr, 16));
    char text[32];
    std::snprintf(text, sizeof text, "W32: %08X", out.first);
    out.text = text;
    return true;
  }
  if (code.size() == 9 && (code[3] == '.' || code[3] == ',')) {  // Wiegand-26 facility.code
    const std::string facility = code.substr(0, 3);
    const std::string number = code.substr(4);
    if (!allDigits(facility) || !allDigits(number)) return false;
    const unsigned long f = std::stoul(facility);
    const unsigned long n = std::stoul(number);
    if (f > 255 || n > 65535) return false;
    out.hubType = 4;
    // "012.34567" gives 12 * 65536 + 34567 = 820999, and its text keeps only the number,
    // "W26:34567". The limits above keep the two parts from overlapping.
    out.first = static_cast<uint32_t>(f * 65536 + n);
    out.text = "W26:" + number;
    return true;
  }
  // Remote controls: five digits, three, five; separators optional, a
  // leading '0' of a fourteen-digit code dropped.
  if (code.size() == 14 && code[0] == '0' && allDigits(code)) code.erase(0, 1);
  // Bare digits are brought into the separated form, so one branch parses both: "1234500754321"
  // becomes "12345.007.54321".
  if (code.size() == 13 && allDigits(code))
    code = code.substr(0, 5) + "." + code.substr(5, 3) + "." + code.substr(8);
  if (code.size() == 15 && (code[5] == '.' || code[5] == ',') &&
      (code[9] == '.' || code[9] == ',')) {
    const std::string a = code.substr(0, 5);
    const std::string m = code.substr(6, 3);
    const std::string b = code.substr(10);
    if (!allDigits(a) || !allDigits(m) || !allDigits(b)) return false;
    const unsigned long av = std::stoul(a);
    const unsigned long mv = std::stoul(m);
    const unsigned long bv = std::stoul(b);
    if (av > 65535 || mv > 255 || bv > 65535) return false;
    out.hubType = 1;
    // For "12345.007.54321" this is 12345 * 65536 + 54321 = 809096241, with 7 as the second
    // number. The outer parts are at most 65535 each, so the sum fits 32 bits.
    out.first = static_cast<uint32_t>(av * 65536 + bv);
    out.second = static_cast<uint32_t>(mv);
    out.text = code;
    return true;
  }
  return false;
}

std::string checkCode(const std::string& packet, HubSimulator&) {
  // A packet shorter than four bytes finds no zero either and is refused here, before substr()
  // could throw.
  const size_t end = packet.find('\0', 4);
  if (end == std::string::npos) return refuse(packet, kStatusRefused, "INVALID PACKET");
  Code code;
  if (!interpret(packet.substr(4, end - 4), code))
    return refuse(packet, kStatusRefused, "INVALID CODE");
  std::string data;
  PutU32(data, code.first);
  PutU32(data, code.second);
  data += code.text;
  data += '\0';
  std::string reply = ReplyPacket(packet, kStatusOk, data);
  // The hub type travels in the header's third byte, not in the data. The answer comes from the
  // code's text alone; no stored medium is looked up.
  reply[2] = static_cast<char>(code.hubType);
  return reply;
}

}  // namespace

void InstallMediaCommands(HubSimulator& hub, const AccessCommandOptions& options) {
  // Copied so that the handler does not hold on to `options`, a reference that may be gone when a
  // delete arrives.
  const bool strict = options.strictDelete;
  hub.setCommand('M', '1', add);
  hub.setCommand('M', '2', [strict](const std::string& packet, HubSimulator& h) {
    return remove(packet, h, strict);
  });
  hub.setCommand('M', '3', read);
  hub.setCommand('M', '4', checkCode);
}

}  // namespace hubsim
