#pragma once
// The simulator's fault rules: what a request that matches a rule gets
// instead of a plain answer.
//
// A rule matches on the decoded command packet (group, command, selector,
// id: bytes 0, 1, 3 and 4-7); a rule without match fields matches every
// request. It fires for its first `times` matches, or for ever
// (kForever). Rules are tried in the order they were added:
//   - a delay rule holds the request and lets the rules after it decide;
//   - the first other rule that matches decides the request.
// Two kinds work on connections rather than on requests, since no packet is
// seen before they act, and take no match fields: tls (each new HTTPS
// connection is served a certificate of an unrelated CA; `times` counts the
// handshakes) and down (the listeners are down while the rule exists).
//
// Kinds (transport: h HTTPS, l raw TCP command link):
//   busy       h   HTTP 503
//   status     hl  a reply with this status byte, then the text (with its
//                  terminating zero, when there is one), then the 32-bit
//                  fields (at byte fieldsAt when given, zero-padded)
//   delay      hl  waits `ms` real milliseconds (kForever: until the rule is
//                  removed) before the request goes on
//   late       hl  the command runs at once; its reply waits `ms` real
//                  milliseconds (kForever: until the rule is removed): a
//                  sender that gave up before has lost a reply to a write
//                  the hub made
//   drop       hl  the connection is closed without a reply
//   reset      hl  the connection is reset (TCP RST) without a reply
//                  (after either, an HTTP client may send the request again
//                  on a new connection: that is another match)
//   garbage    hl  the command runs; its reply is spoilt: HTTPS sends as
//                  many bytes 0xA5 (at least four), the link a frame whose
//                  check is wrong
//   truncate   hl  the command runs; its reply is cut to `length` bytes
//                  (the link sends the frame only up to there)
//   http       h   this HTTP status and no body
//   blackhole  hl  the request is never answered; its connection is
//                  closed when the rule goes
//   tls        h   (connection) wrong certificate at the handshake
//   down       hl  (connection) the listeners are down
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "hub_journal.h"

namespace hubsim {

inline constexpr int kForeverTimes = -1;

enum class Transport { https, link };

struct FaultMatch {
  std::optional<char> group;
  std::optional<char> command;
  std::optional<uint8_t> selector;
  std::optional<int32_t> id;

  bool empty() const { return !group && !command && !selector && !id; }
  // A rule with match fields needs a packet that has them.
  bool matches(const DecodedPacket& packet) const;
};

enum class FaultKind {
  busy, status, delay, late, drop, reset, garbage, truncate, http, blackhole, tls, down
};

const char* FaultKindName(FaultKind kind);
std::optional<FaultKind> FaultKindFromName(const std::string& name);
// Whether the kind applies to requests of this transport.
bool FaultKindServes(FaultKind kind, Transport transport);

struct FaultRule {
  uint64_t id = 0;  // given when the rule is added
  FaultMatch match;
  FaultKind kind = FaultKind::busy;
  int times = kForeverTimes;  // matches left, or kForeverTimes
  int hits = 0;               // matches so far

  // status
  uint8_t status = 0;
  std::string text;  // Latin-1 bytes as the hub sends them
  std::vector<uint32_t> fields;
  int fieldsAt = -1;  // reply byte where the fields start; -1: right after the text
  // delay, late: real milliseconds, or kForeverTimes
  int ms = 0;
  // truncate: reply bytes kept
  size_t length = 3;
  // http
  int httpStatus = 500;

  // The reply packet of a status rule for this request.
  std::string statusReply(const std::string& request) const;
};

// The JSON form of a rule, as the admin interface reads and writes it:
//   {"action": "status", "match": {"group": "U", "command": "1",
//    "selector": 0, "id": 17}, "times": 2, "status": 7, "text": "...",
//    "fields": [1, 2], "fieldsAt": 96, "ms": 100, "length": 3,
//    "httpStatus": 500}
// with "id" and "hits" added on output. Group, command and selector take a
// one-character text or a number 0 to 255; texts are UTF-8 in JSON and
// Latin-1 on the wire.
nlohmann::json FaultRuleToJson(const FaultRule& rule);
// False with the reason when the JSON is not a rule this simulator can serve.
bool FaultRuleFromJson(const nlohmann::json& json, FaultRule* rule, std::string* error);

// Thread-safe: the connection threads take rules while the test or the
// admin interface changes them.
class FaultRules {
 public:
  // Checks and adds a rule; its id, or 0 with the reason.
  uint64_t add(FaultRule rule, std::string* error = nullptr);
  // Puts the rule kept under `name` (one per name: the fault setters of the
  // simulator); a new rule takes the old one's place in the order. A rule
  // with times 0 just removes it.
  void put(const std::string& name, FaultRule rule);
  bool remove(uint64_t id);
  void removeNamed(const std::string& name);
  void clear();
  std::vector<FaultRule> list() const;
  bool has(FaultKind kind) const;

  // The first rule of the request-deciding kinds (delay when `delays`,
  // every other request kind otherwise) that serves the transport, matches
  // and has matches left; its count goes down. `packet` null: the request
  // is not a command packet (only rules without match fields match).
  std::optional<FaultRule> take(Transport transport, const DecodedPacket* packet, bool delays);
  // Counts one handshake against the first tls rule; true when it fails.
  bool takeHandshake();

  enum class Hold { elapsed, ruleGone, released };
  // Holds the caller for `ms` real milliseconds (kForeverTimes: no limit),
  // until rule `id` is removed, or while released.
  Hold hold(uint64_t id, int ms);
  // Lets every held request go, and holds none until reopen(): the
  // listeners are going down and wait for their connections to end.
  void release();
  void reopen();

 private:
  bool contains(uint64_t id) const;  // caller holds mutex_

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  // Guarded by mutex_.
  struct Entry {
    FaultRule rule;
    std::string name;
  };
  std::vector<Entry> rules_;
  uint64_t nextId_ = 1;
  bool released_ = false;
};

}  // namespace hubsim
