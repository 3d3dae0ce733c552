// The device tables as the admin interface shows them.
#include <nlohmann/json.hpp>

#include "hub_admin.h"
#include "zavt/u_string.h"

namespace hubsim {
namespace {

using nlohmann::json;

// The unsigned char matters: a negative char would index outside the digits. Byte 0x1F gives "1f".
std::string bytesAsHex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 0xF];
  }
  return out;
}

// Starting from json::array() makes an empty list [] and not null. The conversion is needed
// because nlohmann's dump throws by default on text that is not valid UTF-8.
json texts(const std::vector<std::string>& latin1) {
  json out = json::array();
  for (const std::string& t : latin1) out.push_back(Latin1ToUtf8(t));
  return out;
}

}  // namespace

// Each accessor locks and copies by itself, so a table is consistent in itself, but a command
// running meanwhile may show in one table and not in another.
nlohmann::json DeviceRecordsToJson(const HubDeviceRecords& d) {
  json masters = json::array();
  for (const HubMaster& m : d.masters())
    masters.push_back({{"id", m.id}, {"online", m.online}, {"info", texts(m.info)},
                       {"received", texts(m.received)}});
  // The map's key is a pair, which cannot be a JSON object key, so each file becomes an entry with
  // master and name. Contents may be any bytes, hence hex.
  json files = json::array();
  for (const auto& [key, bytes] : d.files())
    files.push_back({{"master", key.first}, {"name", Latin1ToUtf8(key.second)},
                     {"bytes", bytesAsHex(bytes)}});
  json configs = json::object();
  for (const auto& [key, value] : d.configs()) configs[Latin1ToUtf8(key)] = Latin1ToUtf8(value);
  json events = json::array();
  for (const HubStoredEvent& e : d.storedEvents())
    events.push_back({{"id", e.id}, {"value", e.value}, {"first", Latin1ToUtf8(e.firstText)},
                      {"line", Latin1ToUtf8(e.line)}});
  json codes = json::array();
  for (const HubIssuedCode& c : d.codes())
    codes.push_back({{"kind", c.kind}, {"code", Latin1ToUtf8(c.code)}, {"type", c.type},
                     {"first", c.first}, {"second", c.second}, {"from", Latin1ToUtf8(c.from)}});
  json serials = json::array();
  for (const auto& [number, text] : d.serials())
    serials.push_back({{"number", number}, {"text", Latin1ToUtf8(text)}});
  // The command goes out as a one-character string; a bare char would become a JSON number.
  json messages = json::array();
  for (const HubMessage& m : d.messages())
    messages.push_back({{"command", std::string(1, m.command)}, {"values", m.values},
                        {"text", Latin1ToUtf8(m.text)}});
  // A single copy keeps the begin and end iterators on the same container and the three kiosk
  // values from the same moment.
  const HubKiosk k = d.kiosk();
  json kiosk = {{"cards", texts({k.cards.begin(), k.cards.end()})},
                {"issued", texts(k.issued)},
                {"ejected", k.ejected}};
  return {{"masters", masters},       {"masterFiles", files}, {"config", configs},
          {"storedEvents", events},   {"codes", codes},       {"serials", serials},
          {"messages", messages},     {"hubCommands", texts(d.hubCommands())},
          {"kiosk", kiosk}};
}

}  // namespace hubsim
