/*
 * Parses, checks, stores and hands out the rules that spoil the simulator's answers.
 * FaultRuleFromJson() makes a rule from JSON, and add() or put() keeps it in one ordered list
 * under a mutex. For a request, take() picks a matching rule, updates its counts and returns a
 * copy, from which statusReply() can build a packet. hold() sleeps on a condition variable that
 * removals and release() notify. takeHandshake() spends tls rules, while down rules are never
 * spent here and show only through has() and list().
 */
#include "hub_fault_rules.h"

#include <chrono>

#include "zavt/u_string.h"

namespace hubsim {
namespace {

using nlohmann::json;

struct KindInfo {
  FaultKind kind;
  const char* name;
  bool https;
  bool link;
};

// The one place that ties a kind to its JSON name and its transports; name lookup in both
// directions and FaultKindServes() read it.
constexpr KindInfo kKinds[] = {
    {FaultKind::busy, "busy", true, false},
    {FaultKind::status, "status", true, true},
    {FaultKind::delay, "delay", true, true},
    {FaultKind::late, "late", true, true},
    {FaultKind::drop, "drop", true, true},
    {FaultKind::reset, "reset", true, true},
    {FaultKind::garbage, "garbage", true, true},
    {FaultKind::truncate, "truncate", true, true},
    {FaultKind::http, "http", true, false},
    {FaultKind::blackhole, "blackhole", true, true},
    {FaultKind::tls, "tls", true, false},
    {FaultKind::down, "down", true, true},
};

// A kind without a row would pass for the first one, busy, so a new FaultKind needs a row here.
const KindInfo& info(FaultKind kind) {
  for (const auto& k : kKinds)
    if (k.kind == kind) return k;
  return kKinds[0];
}

bool connectionKind(FaultKind kind) { return kind == FaultKind::tls || kind == FaultKind::down; }

// A packet byte from JSON: a one-character text (Latin-1) or a number.
bool byteFromJson(const json& value, const char* what, uint8_t* out, std::string* error) {
  if (value.is_number_integer()) {
    const auto n = value.get<int64_t>();
    if (n >= 0 && n <= 255) {
      *out = static_cast<uint8_t>(n);
      return true;
    }
  } else if (value.is_string()) {
    // The length is tested after conversion, so a character that takes two bytes in UTF-8 still
    // counts as one: "é" gives 0xE9.
    std::string latin1;
    if (Utf8ToLatin1(value.get<std::string>(), latin1) && latin1.size() == 1) {
      *out = static_cast<uint8_t>(latin1[0]);
      return true;
    }
  }
  *error = std::string("\"") + what + "\" must be one character or a number 0 to 255";
  return false;
}

std::string byteText(uint8_t byte) { return Latin1ToUtf8(std::string(1, static_cast<char>(byte))); }

// A missing key succeeds and leaves *out alone, so callers load it with the default first.
bool intFromJson(const json& object, const char* key, int64_t low, int64_t high, int64_t* out,
                 std::string* error) {
  if (!object.contains(key)) return true;
  const json& v = object[key];
  if (!v.is_number_integer() || v.get<int64_t>() < low || v.get<int64_t>() > high) {
    *error = std::string("\"") + key + "\" must be a whole number from " + std::to_string(low) +
             " to " + std::to_string(high);
    return false;
  }
  *out = v.get<int64_t>();
  return true;
}

// Holds the rules that span several fields, for FaultRuleFromJson() and for rules that a caller
// builds in code and gives to add().
bool check(const FaultRule& rule, std::string* error) {
  if (connectionKind(rule.kind) && !rule.match.empty()) {
    *error = std::string("a ") + FaultKindName(rule.kind) +
             " rule acts on connections and takes no match fields";
    return false;
  }
  if (rule.times < kForeverTimes) {
    *error = "times must be -1 (for ever) or 0 or more";
    return false;
  }
  if ((rule.kind == FaultKind::delay || rule.kind == FaultKind::late) && rule.ms < kForeverTimes) {
    *error = "ms must be -1 (for ever) or 0 or more";
    return false;
  }
  if (rule.kind == FaultKind::http && (rule.httpStatus < 100 || rule.httpStatus > 599)) {
    *error = "httpStatus must be 100 to 599";
    return false;
  }
  return true;
}

}  // namespace

bool FaultMatch::matches(const DecodedPacket& packet) const {
  // Tested before packet.valid, so a rule without match fields also fits a packet that could not
  // be decoded.
  if (empty()) return true;
  if (!packet.valid) return false;
  if (group && *group != packet.group) return false;
  if (command && *command != packet.command) return false;
  if (selector && *selector != packet.selector) return false;
  if (id && (!packet.hasArgument || *id != packet.argument)) return false;
  return true;
}

const char* FaultKindName(FaultKind kind) { return info(kind).name; }

std::optional<FaultKind> FaultKindFromName(const std::string& name) {
  for (const auto& k : kKinds)
    if (name == k.name) return k.kind;
  return std::nullopt;
}

bool FaultKindServes(FaultKind kind, Transport transport) {
  return transport == Transport::https ? info(kind).https : info(kind).link;
}

// Echoes the request's first three bytes, zero-filled when it is shorter, and puts the status at
// byte 3. Status 7 with no text, fields {258} and fieldsAt -1 gives eight bytes: the three echoed,
// 07, then 00 00 01 02.
std::string FaultRule::statusReply(const std::string& request) const {
  std::string out = request.substr(0, 3);
  out.resize(3, '\0');
  out += static_cast<char>(status);
  if (!text.empty()) {
    out += text;
    out += '\0';
  }
  // With the text "OK" the reply is 7 bytes long here, so fieldsAt 96 adds 89 zeros. A fieldsAt
  // below the current length cuts the reply back to that byte. Without fields, fieldsAt has no
  // effect.
  if (fieldsAt >= 0 && !fields.empty()) out.resize(static_cast<size_t>(fieldsAt), '\0');
  for (uint32_t v : fields)
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((v >> shift) & 0xFF);
  return out;
}

json FaultRuleToJson(const FaultRule& rule) {
  json out = json::object();
  out["id"] = rule.id;
  out["action"] = FaultKindName(rule.kind);
  json match = json::object();
  if (rule.match.group) match["group"] = byteText(static_cast<uint8_t>(*rule.match.group));
  if (rule.match.command) match["command"] = byteText(static_cast<uint8_t>(*rule.match.command));
  if (rule.match.selector) match["selector"] = *rule.match.selector;
  if (rule.match.id) match["id"] = *rule.match.id;
  out["match"] = match;
  out["times"] = rule.times;
  out["hits"] = rule.hits;
  // Only the settings that the kind uses are written; FaultRuleFromJson() gives the others their
  // defaults when it reads the object back.
  switch (rule.kind) {
    case FaultKind::status:
      out["status"] = rule.status;
      out["text"] = Latin1ToUtf8(rule.text);
      out["fields"] = rule.fields;
      out["fieldsAt"] = rule.fieldsAt;
      break;
    case FaultKind::delay:
    case FaultKind::late:
      out["ms"] = rule.ms;
      break;
    case FaultKind::truncate:
      out["length"] = rule.length;
      break;
    case FaultKind::http:
      out["httpStatus"] = rule.httpStatus;
      break;
    default:
      break;
  }
  return out;
}

// Fills a local rule and moves it out at the end, so *rule is unchanged on failure. "id" and
// "hits" are not read, which lets the output of FaultRuleToJson() be fed back in.
bool FaultRuleFromJson(const json& in, FaultRule* rule, std::string* error) {
  std::string ignored;
  if (error == nullptr) error = &ignored;
  FaultRule r;
  if (!in.is_object()) {
    *error = "a rule is a JSON object";
    return false;
  }
  const std::string action =
      in.contains("action") && in["action"].is_string() ? in["action"].get<std::string>() : "";
  const auto kind = FaultKindFromName(action);
  if (!kind) {
    *error = "unknown action \"" + action + "\"";
    return false;
  }
  r.kind = *kind;
  if (in.contains("match")) {
    const json& m = in["match"];
    if (!m.is_object()) {
      *error = "\"match\" is an object";
      return false;
    }
    uint8_t b = 0;
    if (m.contains("group")) {
      if (!byteFromJson(m["group"], "group", &b, error)) return false;
      r.match.group = static_cast<char>(b);
    }
    if (m.contains("command")) {
      if (!byteFromJson(m["command"], "command", &b, error)) return false;
      r.match.command = static_cast<char>(b);
    }
    if (m.contains("selector")) {
      if (!byteFromJson(m["selector"], "selector", &b, error)) return false;
      r.match.selector = b;
    }
    int64_t id = 0;
    if (m.contains("id")) {
      // The range covers signed and unsigned spellings of the same 32 bits: -1 and 4294967295 both
      // end as id -1.
      if (!intFromJson(m, "id", INT32_MIN, UINT32_MAX, &id, error)) return false;
      r.match.id = static_cast<int32_t>(static_cast<uint32_t>(id));
    }
  }
  // From here v is loaded with each setting's default before the call, because an absent key
  // leaves it as it is.
  int64_t v = r.times;
  if (!intFromJson(in, "times", kForeverTimes, INT32_MAX, &v, error)) return false;
  r.times = static_cast<int>(v);
  v = 0;
  if (!intFromJson(in, "status", 0, 255, &v, error)) return false;
  r.status = static_cast<uint8_t>(v);
  if (in.contains("text")) {
    if (!in["text"].is_string() || !Utf8ToLatin1(in["text"].get<std::string>(), r.text)) {
      *error = "\"text\" must be a text that Latin-1 can hold";
      return false;
    }
  }
  if (in.contains("fields")) {
    const json& f = in["fields"];
    if (!f.is_array()) {
      *error = "\"fields\" is an array of numbers";
      return false;
    }
    for (const json& item : f) {
      // As with the id, negative numbers are accepted and kept as their 32-bit pattern: -1 is
      // stored as 0xFFFFFFFF.
      if (!item.is_number_integer() || item.get<int64_t>() < INT32_MIN ||
          item.get<int64_t>() > UINT32_MAX) {
        *error = "\"fields\" holds 32-bit numbers";
        return false;
      }
      r.fields.push_back(static_cast<uint32_t>(item.get<int64_t>()));
    }
  }
  v = r.fieldsAt;
  if (!intFromJson(in, "fieldsAt", -1, 16384, &v, error)) return false;
  r.fieldsAt = static_cast<int>(v);
  v = r.ms;
  if (!intFromJson(in, "ms", kForeverTimes, 24 * 3600 * 1000, &v, error)) return false;
  r.ms = static_cast<int>(v);
  v = static_cast<int64_t>(r.length);
  if (!intFromJson(in, "length", 0, 16384, &v, error)) return false;
  r.length = static_cast<size_t>(v);
  v = r.httpStatus;
  if (!intFromJson(in, "httpStatus", 100, 599, &v, error)) return false;
  r.httpStatus = static_cast<int>(v);
  // Comes last because it needs the whole rule, for example to refuse a tls action that has match
  // fields.
  if (!check(r, error)) return false;
  *rule = std::move(r);
  return true;
}

uint64_t FaultRules::add(FaultRule rule, std::string* error) {
  std::string ignored;
  if (!check(rule, error != nullptr ? error : &ignored)) return 0;
  uint64_t id;
  {
    std::lock_guard lock(mutex_);
    // Ids start at 1, which leaves 0 free to mean refusal. Any id or hits the caller set are
    // overwritten.
    rule.id = id = nextId_++;
    rule.hits = 0;
    rules_.push_back({std::move(rule), ""});
  }
  changed_.notify_all();
  return id;
}

void FaultRules::put(const std::string& name, FaultRule rule) {
  {
    std::lock_guard lock(mutex_);
    auto it = rules_.begin();
    while (it != rules_.end() && it->name != name) ++it;
    if (rule.times == 0) {
      if (it != rules_.end()) rules_.erase(it);
    } else {
      // A replacement gets a fresh id even though it keeps the place in the order, so a request
      // held on the old rule sees it gone and is let go.
      rule.id = nextId_++;
      rule.hits = 0;
      if (it != rules_.end())
        *it = {std::move(rule), name};
      else
        rules_.push_back({std::move(rule), name});
    }
  }
  changed_.notify_all();
}

bool FaultRules::remove(uint64_t id) {
  bool found = false;
  {
    std::lock_guard lock(mutex_);
    for (auto it = rules_.begin(); it != rules_.end(); ++it) {
      if (it->rule.id == id) {
        rules_.erase(it);
        found = true;
        break;
      }
    }
  }
  // Wakes the threads in hold(), which then check whether their own rule is still listed.
  changed_.notify_all();
  return found;
}

void FaultRules::removeNamed(const std::string& name) {
  {
    std::lock_guard lock(mutex_);
    std::erase_if(rules_, [&](const Entry& e) { return e.name == name; });
  }
  changed_.notify_all();
}

void FaultRules::clear() {
  {
    std::lock_guard lock(mutex_);
    rules_.clear();
  }
  changed_.notify_all();
}

std::vector<FaultRule> FaultRules::list() const {
  std::lock_guard lock(mutex_);
  std::vector<FaultRule> out;
  for (const auto& e : rules_) out.push_back(e.rule);
  return out;
}

bool FaultRules::has(FaultKind kind) const {
  std::lock_guard lock(mutex_);
  for (const auto& e : rules_)
    if (e.rule.kind == kind && e.rule.times != 0) return true;
  return false;
}

// Returns a copy made after counting: a rule with times 2 comes back with times 1 and hits 1. A
// spent rule is not erased, since hold() looks it up by id and would otherwise end at once on a
// delay's last match.
std::optional<FaultRule> FaultRules::take(Transport transport, const DecodedPacket* packet,
                                          bool delays) {
  std::lock_guard lock(mutex_);
  for (auto& e : rules_) {
    FaultRule& r = e.rule;
    // Skips the connection kinds, then keeps delay rules for calls with delays set and the other
    // kinds for calls without it.
    if (connectionKind(r.kind) || (r.kind == FaultKind::delay) != delays) continue;
    if (r.times == 0 || !FaultKindServes(r.kind, transport)) continue;
    if (!(packet != nullptr ? r.match.matches(*packet) : r.match.empty())) continue;
    // Only a positive count goes down; kForeverTimes is -1 and stays so.
    if (r.times > 0) --r.times;
    ++r.hits;
    return r;
  }
  return std::nullopt;
}

bool FaultRules::takeHandshake() {
  std::lock_guard lock(mutex_);
  for (auto& e : rules_) {
    FaultRule& r = e.rule;
    if (r.kind != FaultKind::tls || r.times == 0) continue;
    if (r.times > 0) --r.times;
    ++r.hits;
    return true;
  }
  return false;
}

// Looks at the id alone, so a rule with no matches left is still found.
bool FaultRules::contains(uint64_t id) const {
  for (const auto& e : rules_)
    if (e.rule.id == id) return true;
  return false;
}

FaultRules::Hold FaultRules::hold(uint64_t id, int ms) {
  std::unique_lock lock(mutex_);
  // Evaluated under the lock before the first wait too, so a rule removed between take() and
  // hold() ends the hold without sleeping.
  auto over = [&] { return released_ || !contains(id); };
  bool ended;
  if (ms == kForeverTimes) {
    changed_.wait(lock, over);
    ended = true;
  } else {
    // False only when the time ran out with the condition still unmet, which becomes Hold::elapsed
    // below.
    ended = changed_.wait_for(lock, std::chrono::milliseconds(ms), over);
  }
  // Tested first, so a release is reported even when the rule has gone as well.
  if (released_) return Hold::released;
  return ended ? Hold::ruleGone : Hold::elapsed;
}

void FaultRules::release() {
  {
    std::lock_guard lock(mutex_);
    // Set under the mutex so that a thread in hold() cannot miss it between testing the condition
    // and going to sleep.
    released_ = true;
  }
  changed_.notify_all();
}

// Call it once the held requests have returned: a waiter that has not yet rechecked its condition
// would find released_ false again and go on waiting.
void FaultRules::reopen() {
  std::lock_guard lock(mutex_);
  released_ = false;
}

}  // namespace hubsim
