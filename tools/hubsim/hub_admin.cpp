/*
 * Serves a small HTTP interface, on loopback addresses only, through which a test reads and
 * changes a running HubSimulator. CivetWeb worker threads enter the handler by verb; serve() lets
 * route() pick the action by path and method, then writes its JSON answer. Between the two lie
 * converters: binary fields travel as hex, hub texts as UTF-8 turned to and from Latin-1, and
 * input is checked field by field with a reason for the first failure. The hub is held by
 * reference and must outlive the HubAdmin, whose stop() ends the server before the handler it
 * calls.
 */
#include "hub_admin.h"

#include <arpa/inet.h>

#include <CivetServer.h>

#include <cstdio>
#include <cstdlib>
#include <exception>

#include "hub_file_service.h"
#include "zavt/u_string.h"

namespace hubsim {
namespace {

using nlohmann::json;

// Bound on a request body: a full hub's records fit with room to spare.
constexpr long long kMaxBodyBytes = 256LL * 1024 * 1024;

// Two lower-case digits per byte, high half first: the byte 165 becomes "a5". The loop variable is
// unsigned so that the shift yields an index from 0 to 15 for bytes above 127 too.
std::string hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 0xF];
  }
  return out;
}

// Takes digits of either case: "4a" gives 4 * 16 + 10 = 74. An empty text gives no bytes and
// succeeds; after a bad digit, *out holds the bytes decoded before it.
bool unhex(const std::string& text, std::string* out) {
  if (text.size() % 2 != 0) return false;
  auto value = [](char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  out->clear();
  for (size_t i = 0; i < text.size(); i += 2) {
    const int high = value(text[i]), low = value(text[i + 1]);
    if (high < 0 || low < 0) return false;
    *out += static_cast<char>(high * 16 + low);
  }
  return true;
}

std::string byteText(char byte) { return Latin1ToUtf8(std::string(1, byte)); }

// An undecodable packet is reported as {"valid": false} alone, and "id" appears only when the
// packet carries an argument, so a reader must test for both keys.
json packetJson(const DecodedPacket& p) {
  json out = {{"valid", p.valid}};
  if (!p.valid) return out;
  out["group"] = byteText(p.group);
  out["command"] = byteText(p.command);
  out["byte2"] = p.byte2;
  out["selector"] = p.selector;
  if (p.hasArgument) out["id"] = p.argument;
  out["payload"] = hex(p.payload);
  return out;
}

// Readers of one record's fields; each false with the reason.
struct FieldReader {
  const json& object;
  std::string* error;
  std::string what;

  // An absent key is a success that leaves *out alone, so callers set their defaults beforehand
  // and must check required fields themselves.
  bool number(const char* key, int64_t low, int64_t high, int64_t* out) {
    if (!object.contains(key)) return true;
    const json& v = object[key];
    // The type test has to come first, as get<int64_t>() throws on a text or an object. A number
    // written 1.0 is a float to the JSON library and is refused.
    if (!v.is_number_integer() || v.get<int64_t>() < low || v.get<int64_t>() > high) {
      *error = what + ": \"" + key + "\" must be a whole number from " + std::to_string(low) +
               " to " + std::to_string(high);
      return false;
    }
    *out = v.get<int64_t>();
    return true;
  }
  // Follows the same rule as number(): an absent key succeeds and keeps the default.
  bool text(const char* key, std::string* out) {
    if (!object.contains(key)) return true;
    if (!object[key].is_string() || !Utf8ToLatin1(object[key].get<std::string>(), *out)) {
      *error = what + ": \"" + key + "\" must be a text that Latin-1 can hold";
      return false;
    }
    return true;
  }
  template <size_t N>
  bool bytes(const char* key, std::array<uint8_t, N>* out) {
    if (!object.contains(key)) return true;
    const json& v = object[key];
    if (!v.is_array() || v.size() > N) {
      *error = what + ": \"" + key + "\" must be an array of at most " + std::to_string(N) +
               " numbers";
      return false;
    }
    // A list shorter than N is padded with zeros: [7, 9] sets the first two bytes and clears the
    // others. An absent key returned above without touching them.
    out->fill(0);
    for (size_t i = 0; i < v.size(); ++i) {
      if (!v[i].is_number_integer() || v[i].get<int64_t>() < 0 || v[i].get<int64_t>() > 255) {
        *error = what + ": \"" + key + "\" holds numbers 0 to 255";
        return false;
      }
      (*out)[i] = static_cast<uint8_t>(v[i].get<int64_t>());
    }
    return true;
  }
};

// The bytes of one push of the admin's POST /events (see hub_admin.h).
bool EventPushFromJson(const json& in, std::string* bytes, std::vector<size_t>* writes,
                       std::string* error) {
  if (!in.is_object()) {
    *error = "an event push is an object";
    return false;
  }
  std::vector<std::string> pieces;
  // When both "pieces" and "access" are given, "pieces" wins and the other is not looked at.
  if (const auto it = in.find("pieces"); it != in.end()) {
    if (!it->is_array()) {
      *error = "\"pieces\" must be an array of texts";
      return false;
    }
    for (const json& p : *it) {
      std::string piece;
      if (!p.is_string() || !Utf8ToLatin1(p.get<std::string>(), piece)) {
        *error = "\"pieces\" must be an array of texts that Latin-1 can hold";
        return false;
      }
      pieces.push_back(piece);
    }
  } else if (const auto a = in.find("access"); a != in.end()) {
    FieldReader r{*a, error, "access"};
    AccessEvent e;
    // The starting values are what absent keys end up with. The type, the media type and the piece
    // count come from AccessEvent's own defaults, the two numbers from 0.
    int64_t type = e.type, mediaType = e.mediaType, numberA = 0, numberB = 0, count = e.pieces;
    std::string date;
    if (!a->is_object() || !r.number("type", 0, 255, &type) ||
        !r.number("media_type", 0, 255, &mediaType) ||
        !r.number("number_a", 0, UINT32_MAX, &numberA) ||
        !r.number("number_b", 0, UINT32_MAX, &numberB) || !r.text("location", &e.location) ||
        !r.text("date", &date) || !r.number("pieces", 21, 23, &count)) {
      // A value that is no object stops the condition before a reader can write a reason, so the
      // reason is filled in here. This relies on the caller passing in an empty error.
      if (error->empty()) *error = "\"access\" must be an object";
      return false;
    }
    // sscanf returns how many numbers it stored, and all six are required. With no date, or an
    // empty one, the event keeps its initial time.
    if (!date.empty() && std::sscanf(date.c_str(), "%d-%d-%d %d:%d:%d", &e.year, &e.month, &e.day,
                                     &e.hour, &e.minute, &e.second) != 6) {
      *error = "access: \"date\" must be YYYY-MM-DD HH:MM:SS";
      return false;
    }
    e.type = static_cast<int>(type);
    e.mediaType = static_cast<int>(mediaType);
    e.numberA = static_cast<uint32_t>(numberA);
    e.numberB = static_cast<uint32_t>(numberB);
    e.pieces = static_cast<int>(count);
    pieces = AccessEventPieces(e);
  } else {
    *error = "an event push names \"pieces\" or \"access\"";
    return false;
  }
  FieldReader r{in, error, "event push"};
  int64_t length = 0;
  std::string before;
  if (!r.number("length", 0, 1 << 20, &length) || !r.text("before", &before)) return false;
  // An empty "pieces" array still makes a frame, built from one empty piece.
  if (pieces.empty()) pieces.emplace_back();
  std::string frame = EventFrame(pieces);
  // The length asked for leaves out two bytes of the frame, and the filling goes in before its
  // last byte. For a frame of 102 bytes the text length is 100; "length" 150 then inserts 50 'x'
  // at index 101 and the frame grows to 152. A length of 100 or less changes nothing.
  const size_t textLength = frame.size() - 2;
  if (static_cast<size_t>(length) > textLength)
    frame.insert(frame.size() - 1, static_cast<size_t>(length) - textLength, 'x');
  *bytes = before + frame;
  // Cleared first, so that a push without "writes" hands on an empty list whatever the caller's
  // vector held.
  writes->clear();
  if (const auto w = in.find("writes"); w != in.end()) {
    if (!w->is_array()) {
      *error = "\"writes\" must be an array of sizes";
      return false;
    }
    for (const json& size : *w) {
      if (!size.is_number_integer() || size.get<int64_t>() < 1) {
        *error = "\"writes\" holds sizes of 1 or more";
        return false;
      }
      writes->push_back(static_cast<size_t>(size.get<int64_t>()));
    }
  }
  return true;
}

// Fills *user field by field, so after a failure it may be half set and the caller must discard
// it.
bool userFromJson(const json& in, HubUser* user, std::string* error) {
  if (!in.is_object()) {
    *error = "a user is an object";
    return false;
  }
  FieldReader r{in, error, "user"};
  int64_t id = 0, uses = 0, vacancy = 0;
  if (!r.number("id", 1, kMaxHubId, &id) || !r.text("text", &user->text) ||
      !r.bytes("bytes", &user->bytes) || !r.number("uses", 0, UINT32_MAX, &uses) ||
      !r.number("vacancy", INT32_MIN, INT32_MAX, &vacancy))
    return false;
  // The reader accepts ids from 1 up, so 0 can only mean that the key was absent.
  if (id == 0) {
    *error = "user: \"id\" is required";
    return false;
  }
  user->id = static_cast<uint32_t>(id);
  user->counters.uses = static_cast<uint32_t>(uses);
  user->counters.vacancy = static_cast<int32_t>(vacancy);
  return true;
}

// Works like userFromJson(), with the same half-filled result on failure. The numbers are read
// into 64-bit variables and narrowed at the end, which loses nothing because each range given to
// the reader fits its field.
bool mediaFromJson(const json& in, HubMedia* media, std::string* error) {
  if (!in.is_object()) {
    *error = "a medium is an object";
    return false;
  }
  FieldReader r{in, error, "media"};
  int64_t id = 0, owner = 0, type = 0, enabled = 0, first = 0, second = 0, position = 0;
  std::string templateHex;
  if (!r.number("id", 1, kMaxHubId, &id) || !r.number("owner", 0, UINT32_MAX, &owner) ||
      !r.number("type", 0, 255, &type) || !r.number("enabled", 0, 255, &enabled) ||
      !r.number("first", 0, UINT32_MAX, &first) || !r.number("second", 0, UINT32_MAX, &second) ||
      !r.bytes("groups", &media->groups) || !r.text("description", &media->description) ||
      !r.text("template", &templateHex) || !r.number("templatePosition", 0, 65535, &position))
    return false;
  if (id == 0) {
    *error = "media: \"id\" is required";
    return false;
  }
  // An absent "template" leaves the text empty, which decodes to a medium with no template bytes.
  if (!unhex(templateHex, &media->templateBytes)) {
    *error = "media: \"template\" must be hex";
    return false;
  }
  media->id = static_cast<uint32_t>(id);
  media->ownerId = static_cast<uint32_t>(owner);
  media->hubType = static_cast<uint8_t>(type);
  media->enabled = static_cast<uint8_t>(enabled);
  media->first = static_cast<uint32_t>(first);
  media->second = static_cast<uint32_t>(second);
  media->templatePosition = static_cast<uint16_t>(position);
  return true;
}

// Compact output in which invalid UTF-8 is replaced instead of raising an exception. That matters
// because serve() calls this outside its try block.
std::string dump(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

}  // namespace

// Writes the keys that RecordsFromJson() reads, so a saved state can be put back.
json RecordsToJson(const HubRecords& records) {
  json users = json::array();
  for (const HubUser& u : records.users()) {
    users.push_back({{"id", u.id},
                     {"text", Latin1ToUtf8(u.text)},
                     {"bytes", u.bytes},
                     {"uses", u.counters.uses},
                     {"vacancy", u.counters.vacancy}});
  }
  json media = json::array();
  for (const HubMedia& m : records.allMedia()) {
    media.push_back({{"id", m.id},
                     {"owner", m.ownerId},
                     {"type", m.hubType},
                     {"enabled", m.enabled},
                     {"first", m.first},
                     {"second", m.second},
                     {"groups", m.groups},
                     {"description", Latin1ToUtf8(m.description)},
                     {"template", hex(m.templateBytes)},
                     {"templatePosition", m.templatePosition}});
  }
  return {{"users", users}, {"media", media}};
}

// All or nothing: both lists are parsed in full before the tables are touched, so a refused input
// leaves them as they were. An absent list counts as an empty one, which means that sending only
// "users" removes the media.
bool RecordsFromJson(const json& in, HubRecords& records, std::string* error) {
  std::string ignored;
  // The readers below write through the pointer without testing it, so a null one is redirected to
  // a local string.
  if (error == nullptr) error = &ignored;
  if (!in.is_object()) {
    *error = "the state is an object with \"users\" and \"media\"";
    return false;
  }
  std::vector<HubUser> users;
  std::vector<HubMedia> media;
  for (const char* key : {"users", "media"}) {
    if (in.contains(key) && !in[key].is_array()) {
      *error = std::string("\"") + key + "\" is an array";
      return false;
    }
  }
  if (in.contains("users")) {
    for (const json& u : in["users"]) {
      HubUser user;
      if (!userFromJson(u, &user, error)) return false;
      users.push_back(std::move(user));
    }
  }
  if (in.contains("media")) {
    for (const json& m : in["media"]) {
      HubMedia medium;
      if (!mediaFromJson(m, &medium, error)) return false;
      media.push_back(std::move(medium));
    }
  }
  records.clear();
  for (auto& u : users) records.putUser(std::move(u));
  for (auto& m : media) records.putMedia(std::move(m));
  return true;
}

// Gives the bodies twice, as raw hex and as decoded packets, so that a packet which does not
// decode can still be examined.
json JournalEntryToJson(const JournalEntry& e) {
  return {{"sequence", e.sequence},
          {"wallMs", e.wallMs},
          {"nominalMs", e.nominalMs},
          {"connection", e.connection},
          {"method", e.method},
          {"path", e.path},
          {"query", e.query},
          {"body", hex(e.body)},
          {"packet", packetJson(e.packet)},
          {"replied", e.replied},
          {"httpStatus", e.httpStatus},
          {"reply", hex(e.replyBody)},
          {"replyPacket", packetJson(e.reply)},
          {"note", e.note},
          {"text", e.text()}};
}

// Funnels the four verbs into serve(). The server's worker threads share this one object, so it
// holds nothing but the hub reference; whatever belongs to a request stays in locals.
class HubAdmin::Handler : public CivetHandler {
 public:
  explicit Handler(HubSimulator& hub) : hub_(hub) {}

  bool handleGet(CivetServer*, mg_connection* conn) override { return serve("GET", conn); }
  bool handlePost(CivetServer*, mg_connection* conn) override { return serve("POST", conn); }
  bool handlePut(CivetServer*, mg_connection* conn) override { return serve("PUT", conn); }
  bool handleDelete(CivetServer*, mg_connection* conn) override { return serve("DELETE", conn); }

 private:
  struct Reply {
    int status = 200;
    json body;
  };

  static Reply failure(int status, const std::string& reason) {
    return {status, {{"error", reason}}};
  }

  // The request body, or false when it is larger than the bound.
  static bool readBody(mg_connection* conn, std::string* body) {
    const mg_request_info* info = mg_get_request_info(conn);
    // Refuses a body by its declared length before reading any of it. The test inside the loop
    // covers requests that declare none.
    if (info->content_length > kMaxBodyBytes) return false;
    char chunk[16384];
    for (;;) {
      const int n = mg_read(conn, chunk, sizeof chunk);
      if (n <= 0) break;
      body->append(chunk, static_cast<size_t>(n));
      if (static_cast<long long>(body->size()) > kMaxBodyBytes) return false;
    }
    return true;
  }

  // Turns exceptions from route() into a 500 answer, so that they do not travel up into the web
  // server that called. Returning true tells it that the request has been answered.
  bool serve(const std::string& method, mg_connection* conn) {
    Reply reply;
    try {
      reply = route(method, conn);
    } catch (const std::exception& e) {
      reply = failure(500, e.what());
    }
    const std::string text = dump(reply.body);
    const char* reason = reply.status == 200   ? "OK"
                         : reply.status == 400 ? "Bad Request"
                         : reply.status == 404 ? "Not Found"
                         : reply.status == 405 ? "Method Not Allowed"
                         : reply.status == 413 ? "Payload Too Large"
                                               : "Error";
    mg_printf(conn,
              "HTTP/1.1 %d %s\r\nContent-Type: application/json\r\nContent-Length: %zu\r\n"
              "Connection: close\r\n\r\n",
              reply.status, reason, text.size());
    mg_write(conn, text.data(), text.size());
    return true;
  }

  // Each branch returns for the methods it knows. A known path with another method falls through
  // to the 405 at the end, while an unknown path gets 404. The body is read first for every
  // request, so one that is too large gets 413 whatever its path.
  Reply route(const std::string& method, mg_connection* conn) {
    const mg_request_info* info = mg_get_request_info(conn);
    const std::string path = info->local_uri != nullptr ? info->local_uri : "";
    const std::string query = info->query_string != nullptr ? info->query_string : "";
    std::string body;
    if (!readBody(conn, &body)) return failure(413, "the body is too large");
    // With exceptions turned off, a syntax error yields a discarded value, which lets the callers
    // answer 400; a throw would end as a 500 in serve().
    auto parsed = [&](json* out) {
      *out = json::parse(body, nullptr, false);
      return !out->is_discarded();
    };

    if (path == "/state") {
      if (method == "GET") {
        json state = RecordsToJson(hub_.records());
        // Merges the device's records in beside "users" and "media". The PUT below reads only
        // those two keys.
        state.update(DeviceRecordsToJson(hub_.device()));
        return {200, state};
      }
      if (method == "PUT") {
        json in;
        std::string error;
        if (!parsed(&in)) return failure(400, "the body is not JSON");
        if (!RecordsFromJson(in, hub_.records(), &error)) return failure(400, error);
        return {200, RecordsToJson(hub_.records())};
      }
    } else if (path == "/rules") {
      if (method == "GET") {
        json rules = json::array();
        for (const FaultRule& r : hub_.rules()) rules.push_back(FaultRuleToJson(r));
        return {200, {{"rules", rules}}};
      }
      if (method == "POST") {
        json in;
        FaultRule rule;
        std::string error;
        if (!parsed(&in)) return failure(400, "the body is not JSON");
        if (!FaultRuleFromJson(in, &rule, &error)) return failure(400, error);
        // An id of 0 means that the rule was refused, with the reason in error.
        const uint64_t id = hub_.addRule(rule, &error);
        if (id == 0) return failure(400, error);
        return {200, {{"id", id}}};
      }
      if (method == "DELETE") {
        hub_.clearRules();
        return {200, json::object()};
      }
    } else if (path.rfind("/rules/", 0) == 0) {
      if (method == "DELETE") {
        // 7 is the length of "/rules/", so "/rules/12" leaves "12".
        const std::string idText = path.substr(7);
        char* end = nullptr;
        const unsigned long long id = std::strtoull(idText.c_str(), &end, 10);
        // The empty text needs its own test: strtoull would stop at once on the terminator, and
        // *end alone would look like a fully read number.
        if (idText.empty() || *end != '\0') return failure(404, "no such rule");
        if (!hub_.removeRule(id)) return failure(404, "no such rule");
        return {200, json::object()};
      }
    } else if (path == "/reset") {
      if (method == "POST") {
        std::string error;
        if (!hub_.reset(&error)) return failure(500, error);
        return {200, json::object()};
      }
    } else if (path == "/journal") {
      if (method == "GET") {
        // Lets a client poll by sending back the "next" it was given. With entries 3 to 7 and
        // since=5 the answer holds 5, 6 and 7 and next is 8; with nothing new, next stays at
        // since. A missing or empty value, or one too long for the buffer, reads from 0.
        uint64_t since = 0;
        char value[32];
        if (mg_get_var(query.c_str(), query.size(), "since", value, sizeof value) > 0)
          since = std::strtoull(value, nullptr, 10);
        json entries = json::array();
        uint64_t next = since;
        for (const JournalEntry& e : hub_.journal().entries()) {
          if (e.sequence < since) continue;
          entries.push_back(JournalEntryToJson(e));
          next = e.sequence + 1;
        }
        return {200, {{"entries", entries}, {"next", next}}};
      }
      if (method == "DELETE") {
        hub_.journal().clear();
        return {200, json::object()};
      }
    } else if (path == "/files") {
      if (method == "GET") return {200, FilesToJson(hub_.files())};
      if (method == "POST") {
        json in;
        std::string error;
        if (!parsed(&in)) return failure(400, "the body is not JSON");
        if (!PutFileFromJson(in, hub_.files(), &error)) return failure(400, error);
        return {200, FilesToJson(hub_.files())};
      }
      if (method == "DELETE") {
        for (const std::string& name : hub_.files().names()) hub_.files().remove(name);
        return {200, FilesToJson(hub_.files())};
      }
    } else if (path == "/files/faults") {
      if (method == "GET") return {200, FaultsToJson(hub_.files().faults())};
      if (method == "PUT") {
        json in;
        // Starts from a fresh object instead of the faults in force, and is handed over only once
        // the whole input has parsed.
        FileServiceFaults faults;
        std::string error;
        if (!parsed(&in)) return failure(400, "the body is not JSON");
        if (!FaultsFromJson(in, &faults, &error)) return failure(400, error);
        hub_.files().setFaults(faults);
        return {200, FaultsToJson(faults)};
      }
    } else if (path == "/events") {
      EventChannelListener& events = hub_.events();
      if (method == "GET")
        return {200,
                {{"port", hub_.eventPort()},
                 {"connections", events.openConnections()},
                 {"accepted", events.connections()},
                 {"keepalives", events.keepAlives()}}};
      if (method == "POST") {
        json in;
        std::string bytes, error;
        std::vector<size_t> writes;
        if (!parsed(&in)) return failure(400, "the body is not JSON");
        if (!EventPushFromJson(in, &bytes, &writes, &error)) return failure(400, error);
        return {200, {{"connections", events.push(bytes, writes)}}};
      }
    } else if (path == "/events/connections") {
      if (method == "DELETE") {
        hub_.events().dropConnections();
        return {200, json::object()};
      }
    } else {
      return failure(404, "no such path");
    }
    return failure(405, "method not allowed");
  }

  HubSimulator& hub_;
};

HubAdmin::HubAdmin(HubSimulator& hub) : hub_(hub) {}

HubAdmin::~HubAdmin() { stop(); }

bool HubAdmin::start(const std::string& address, int port, std::string* error) {
  in_addr a{};
  // Any address whose first byte is 127 passes. ntohl puts that byte on top for the shift, and
  // inet_pton takes numeric addresses only, so a host name is refused.
  if (inet_pton(AF_INET, address.c_str(), &a) != 1 || (ntohl(a.s_addr) >> 24) != 127) {
    if (error) *error = "the admin interface listens on loopback addresses only, not " + address;
    return false;
  }
  // Port 0 is allowed and lets the system choose; the number it chose is read back below.
  if (port < 0 || port > 65535) {
    if (error) *error = "no such port: " + std::to_string(port);
    return false;
  }
  // Done after the argument checks, so a bad call leaves a running server alone, and before the
  // new one is made, so the same port can be bound again.
  stop();
  // A flat list of names, each followed by its value.
  const std::vector<std::string> options = {
      "listening_ports", address + ":" + std::to_string(port), "num_threads", "4",
      "enable_keep_alive", "no", "request_timeout_ms", "30000"};
  try {
    // The constructor reports a failed start, such as a port already in use, by throwing.
    server_ = std::make_unique<CivetServer>(options);
  } catch (const std::exception& e) {
    if (error) *error = "cannot listen on " + address + ":" + std::to_string(port) + ": " + e.what();
    server_.reset();
    return false;
  }
  handler_ = std::make_unique<Handler>(hub_);
  // The server keeps the bare pointer, so handler_ has to stay alive until the server is closed.
  server_->addHandler("/", handler_.get());
  const std::vector<int> ports = server_->getListeningPorts();
  address_ = address;
  port_ = ports.empty() ? 0 : ports.front();
  return true;
}

// The order matters: closing the server ends the worker threads that may still be inside the
// handler, and only then may the handler go. Calling it when nothing runs does no harm, which
// start() and the destructor rely on.
void HubAdmin::stop() {
  if (server_) server_->close();
  server_.reset();
  handler_.reset();
  port_ = 0;
}

// The path must bring its own leading slash. The port is 0 before a successful start and after
// stop(), so the result is of use only while the server runs.
std::string HubAdmin::url(const std::string& path) const {
  return "http://" + address_ + ":" + std::to_string(port_) + path;
}

}  // namespace hubsim
