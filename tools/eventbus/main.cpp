// eventbus: a fake of the suite's event bus on a loopback address, for
// trying the server by hand (scripts/demo) and for end-to-end tests.
//
//   eventbus [--address 127.0.0.N] [--port P] [--admin-port P] [--quiet]
//
// Listens for event-bus clients on the address (127.0.0.1 unless given) at
// port 8080 unless given, answers their greeting, and prints one journal line
// per event (a connection, its greeting, the identity, each message) until it
// is stopped with SIGINT or SIGTERM. With --admin-port it also serves its
// admin interface (plain HTTP with JSON, bus_admin.h); a port of 0 takes a
// free one.
#include <cstdio>
#include <string>

#include "bus_admin.h"
#include "event_bus.h"
#include "tools/http/peer_program.h"
#include "zavt/hub_wire_format.h"
#include "zavt/stop_signals.h"

namespace {

void usage() {
  std::fprintf(stderr, "usage: eventbus [--address 127.0.0.N] [--port P] [--admin-port P] [--quiet]\n");
}

}  // namespace

int main(int argc, char** argv) {
  vantor::http::PeerOptions options;
  options.port = ZAVT::hubwire::kEventBusPort;
  if (!vantor::http::ReadPeerOptions(argc, argv, options)) {
    usage();
    return 2;
  }
  const std::string& address = options.address;

  // Stop signals are taken by WaitForStopSignal below, not by a handler.
  ZAVT::BlockStopSignals();

  eventbus::EventBus bus;
  if (!options.quiet) {
    bus.journal().setListener([](const eventbus::BusEntry& entry) {
      std::printf("%s\n", entry.line().c_str());
      std::fflush(stdout);
    });
  }
  std::string error;
  if (!bus.start(address, options.port, &error)) {
    std::fprintf(stderr, "eventbus: %s\n", error.c_str());
    return 1;
  }
  std::printf("eventbus: listening on %s:%d\n", bus.address().c_str(), bus.port());
  eventbus::BusAdmin admin(bus);
  if (options.adminPort >= 0) {
    if (!admin.start(address, options.adminPort, &error)) {
      std::fprintf(stderr, "eventbus: %s\n", error.c_str());
      bus.stop();
      return 1;
    }
    std::printf("eventbus: admin interface on %s\n", admin.url().c_str());
  }
  std::fflush(stdout);

  ZAVT::WaitForStopSignal();
  admin.stop();
  bus.stop();
  std::printf("eventbus: stopped\n");
  return 0;
}
