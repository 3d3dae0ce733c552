/*
 * Turns HTTP requests into reads and changes of one EventBus, which is held by reference and must
 * outlive this object. start() accepts a loopback address and creates a server that passes each
 * request to handle(). There the path is chosen before the method, so an unknown path answers 404
 * and a known one with the wrong method 405.
 */
#include "bus_admin.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdlib>

#include "tools/http/http_server.h"

namespace eventbus {
namespace {

using nlohmann::json;
using vantor::http::Reply;
using vantor::http::Request;

Reply answer(int status, const json& body) {
  Reply reply;
  reply.status = status;
  // Journal texts can hold any bytes a client sent. The replace handler turns invalid UTF-8 into a
  // substitute character where dump() would otherwise throw.
  reply.body = body.dump(-1, ' ', false, json::error_handler_t::replace);
  return reply;
}

Reply failure(int status, const std::string& reason) { return answer(status, {{"error", reason}}); }

// The value of `key` in a query text "a=1&b=2", "" when absent.
std::string queryValue(const std::string& query, const std::string& key) {
  // For "a=1&b=2" and key "b", the first pair ends at 3, the next starts at 4 and gives "2". After
  // the last pair `at` is one past the size, which ends the loop. Values are not percent-decoded.
  size_t at = 0;
  while (at <= query.size()) {
    const size_t end = std::min(query.find('&', at), query.size());
    const std::string pair = query.substr(at, end - at);
    if (pair.rfind(key + "=", 0) == 0) return pair.substr(key.size() + 1);
    at = end + 1;
  }
  return "";
}

}  // namespace

BusAdmin::BusAdmin(EventBus& bus) : bus_(bus) {}

BusAdmin::~BusAdmin() { stop(); }

bool BusAdmin::start(const std::string& address, int port, std::string* error) {
  in_addr a{};
  // Only numeric addresses whose first byte is 127 pass; a name such as "localhost" is refused.
  if (inet_pton(AF_INET, address.c_str(), &a) != 1 || (ntohl(a.s_addr) >> 24) != 127) {
    if (error) *error = "the admin interface listens on loopback addresses only, not " + address;
    return false;
  }
  // Comes after the address check, so a refused address leaves a running server alone.
  stop();
  server_ = std::make_unique<vantor::http::HttpServer>(
      [this](const Request& request) { return handle(request); });
  if (!server_->start(address, port, error)) {
    server_.reset();
    return false;
  }
  address_ = address;
  return true;
}

void BusAdmin::stop() {
  if (server_) server_->stop();
  server_.reset();
}

int BusAdmin::port() const { return server_ ? server_->port() : 0; }

std::string BusAdmin::url(const std::string& path) const {
  return "http://" + address_ + ":" + std::to_string(port()) + path;
}

Reply BusAdmin::handle(const Request& request) {
  const std::string& method = request.method;
  if (request.path == "/journal") {
    if (method != "GET") return failure(405, "method not allowed");
    // A missing or non-numeric value reads as 0, which selects the whole journal.
    const uint64_t since = std::strtoull(queryValue(request.query, "since").c_str(), nullptr, 10);
    json entries = json::array();
    // With nothing new the answer repeats `since`; with entries up to 7 it is 8. A client can pass
    // it back to continue without gaps or repeats.
    uint64_t next = since;
    for (const BusEntry& e : bus_.journal().entries()) {
      if (e.sequence < since) continue;
      entries.push_back(e.toJson());
      next = e.sequence + 1;
    }
    return answer(200, {{"entries", entries}, {"next", next}});
  }
  if (request.path == "/reset") {
    if (method != "POST") return failure(405, "method not allowed");
    bus_.reset();
    return answer(200, json::object());
  }
  if (request.path == "/mode") {
    if (method == "GET") return answer(200, ModeToJson(bus_.mode()));
    if (method != "PUT") return failure(405, "method not allowed");
    const json body = json::parse(request.body, nullptr, false);
    if (body.is_discarded()) return failure(400, "the body is not JSON");
    // Starting from the current mode lets a body with one key leave the other unchanged.
    BusMode mode = bus_.mode();
    std::string error;
    if (!ModeFromJson(body, &mode, &error)) return failure(400, error);
    bus_.setMode(mode);
    return answer(200, ModeToJson(mode));
  }
  return failure(404, "no such path");
}

}  // namespace eventbus
