/*
 * Answers HTTP list, download and delete requests from a store of named texts, and converts that
 * store and its fault switches to and from JSON. InstallFileService() sets a route that hands each
 * request and the hub's files to ServeFileService(), which checks the client id first and then
 * picks list(), download() or remove(). These read the fault switches anew on each request, so a
 * change shows from the next one on.
 */
#include "hub_file_service.h"

#include <civetweb.h>

#include <cctype>
#include <vector>

#include "zavt/hub_wire_format.h"

namespace hubsim {
namespace {

using nlohmann::json;
using vantor::http::Reply;
using vantor::http::Request;
using namespace ZAVT::hubwire;

// Longest name the service takes from a query.
constexpr size_t kMaxNameBytes = 4096;

// The switches by their names in the admin interface.
struct FaultSwitch {
  const char* name;
  bool FileServiceFaults::*flag;
};
// FaultsFromJson() refuses a switch missing from this table and FaultsToJson() leaves it out, so a
// new flag needs a row here.
constexpr FaultSwitch kSwitches[] = {
    {"listWithoutCount", &FileServiceFaults::listWithoutCount},
    {"downloadWithoutDtsend", &FileServiceFaults::downloadWithoutDtsend},
    {"refuseDelete", &FileServiceFaults::refuseDelete},
};

// The replace handler turns invalid UTF-8 into U+FFFD where the default one would throw; names and
// bodies may hold any bytes.
std::string dump(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

Reply answer(int status, const json& body) {
  Reply reply;
  reply.status = status;
  reply.body = dump(body);
  return reply;
}

Reply failure(int status, const std::string& reason) {
  return answer(status, {{"ret", 1}, {"error", reason}});
}

// Only the digits and the length are checked: 9999999999 passes, an eleven-digit text does not.
bool isClientId(const std::string& text) {
  if (text.empty() || text.size() > 10) return false;
  for (char c : text)
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

// The decoded value of `key` in the query; false when it is not there.
bool queryValue(const std::string& query, const char* key, std::string* value) {
  std::vector<char> buffer(kMaxNameBytes + 1);
  const int n = mg_get_var(query.data(), query.size(), key, buffer.data(), buffer.size());
  // The result is negative both for an absent key and for a value too long for the buffer, so an
  // overlong name counts as not given. An empty value gives 0 and is found.
  if (n < 0) return false;
  value->assign(buffer.data(), static_cast<size_t>(n));
  return true;
}

Reply list(const HubFiles& files) {
  json data = json::array();
  const std::vector<std::string> names = files.names();
  for (const std::string& name : names) data.push_back({{"fname", name}});
  json body = {{"ret", 0}, {"count", names.size()}, {"data", data}};
  if (files.faults().listWithoutCount) body.erase("count");
  return answer(200, body);
}

Reply download(const HubFiles& files, const std::string& name) {
  std::optional<std::string> body = files.get(name);
  if (!body) return failure(404, "no such file");
  Reply reply;
  reply.body = *body;
  if (files.faults().downloadWithoutDtsend) {
    // Text that is not JSON parses to a discarded value instead of throwing, fails is_object() and
    // goes out as stored.
    json envelope = json::parse(*body, nullptr, false);
    if (envelope.is_object()) {
      envelope.erase("dtsend");
      reply.body = dump(envelope);
    }
  }
  return reply;
}

Reply remove(HubFiles& files, const std::string& name) {
  // Tested before the lookup, so a name the store lacks also gets 500 while this is on.
  if (files.faults().refuseDelete) return failure(500, "delete refused");
  if (!files.remove(name)) return failure(404, "no such file");
  return answer(200, {{"ret", 0}});
}

}  // namespace

Reply ServeFileService(const Request& request, HubFiles& files) {
  if (!isClientId(request.header(kClientIdKey)))
    return failure(400, "the header clienteid must be a client id");
  std::string name;
  const bool named = queryValue(request.query, kFileNameKey, &name);
  if (request.method == "GET") {
    std::string getlist;
    // getlist=1 wins over fname; with any other value the request can still be a download.
    if (queryValue(request.query, "getlist", &getlist) && getlist == "1") return list(files);
    if (named) return download(files, name);
    return failure(400, "neither getlist=1 nor fname=");
  }
  if (request.method == "DELETE") {
    if (named) return remove(files, name);
    return failure(400, "no fname=");
  }
  return failure(405, "GET or DELETE");
}

void InstallFileService(HubSimulator& hub) {
  hub.setRoute(kFileServicePath, [](const Request& request, HubSimulator& h) {
    return ServeFileService(request, h.files());
  });
}

json FilesToJson(const HubFiles& files) {
  return {{"files", files.names()}, {"faults", FaultsToJson(files.faults())}};
}

bool PutFileFromJson(const json& request, HubFiles& files, std::string* error) {
  if (!request.is_object() || !request.contains("name") || !request["name"].is_string() ||
      !request.contains("body")) {
    *error = "a file is {\"name\": <text>, \"body\": <envelope or text>}";
    return false;
  }
  // A JSON null counts as a body and is stored as the text "null".
  const json& body = request["body"];
  files.put(request["name"].get<std::string>(),
            body.is_string() ? body.get<std::string>() : dump(body));
  return true;
}

bool FaultsFromJson(const json& in, FileServiceFaults* faults, std::string* error) {
  if (!in.is_object()) {
    *error = "the faults are an object of switches";
    return false;
  }
  // Filled aside and copied out at the end, so a refused object leaves *faults as it was.
  FileServiceFaults out;
  for (const auto& [key, value] : in.items()) {
    const FaultSwitch* known = nullptr;
    for (const FaultSwitch& s : kSwitches)
      if (key == s.name) known = &s;
    if (known == nullptr || !value.is_boolean()) {
      *error = "no such switch, or not a boolean: " + key;
      return false;
    }
    out.*(known->flag) = value.get<bool>();
  }
  *faults = out;
  return true;
}

json FaultsToJson(const FileServiceFaults& faults) {
  json out = json::object();
  for (const FaultSwitch& s : kSwitches) out[s.name] = faults.*(s.flag);
  return out;
}

}  // namespace hubsim
