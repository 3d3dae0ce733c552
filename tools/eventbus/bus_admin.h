#pragma once
// The fake event bus's admin interface: plain HTTP with JSON bodies on a
// loopback port, so that end-to-end tests and the demo can watch and steer a
// bus that runs as a process of its own.
//
//   GET  /journal   {"entries": [...], "next": N}; ?since=S gives the entries
//                   whose sequence is S or more (entry form: bus_journal.h)
//   POST /reset     a fresh bus: connections dropped, normal greeting, empty
//                   journal
//   GET  /mode      the mode: {"greeting": ..., "closeAfterBytes": N}
//   PUT  /mode      sets the keys of the body (event_bus.h); answers the mode
// Errors answer 400, 404 or 405 with {"error": "<reason>"}.
#include <memory>
#include <string>

#include "event_bus.h"

namespace vantor::http {
class HttpServer;
struct Request;
struct Reply;
}  // namespace vantor::http

namespace eventbus {

class BusAdmin {
 public:
  explicit BusAdmin(EventBus& bus);
  ~BusAdmin();
  BusAdmin(const BusAdmin&) = delete;
  BusAdmin& operator=(const BusAdmin&) = delete;

  // Listens on `address` (loopback only) at `port` (0: a free one). False
  // with the reason.
  bool start(const std::string& address, int port, std::string* error = nullptr);
  void stop();
  int port() const;
  std::string url(const std::string& path = "/") const;

 private:
  vantor::http::Reply handle(const vantor::http::Request& request);

  EventBus& bus_;
  std::string address_;
  std::unique_ptr<vantor::http::HttpServer> server_;
};

}  // namespace eventbus
