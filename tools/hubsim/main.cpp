// hubsim: a simulated KORDEX hub on a loopback address, for trying the
// server and the SDK by hand, and for end-to-end tests and benchmarks that
// drive it as a process of its own.
//
//   hubsim [--address 127.0.0.N] [--port P] [--link-port P|off]
//          [--event-port P|off] [--kiosk-port P|off] [--admin-port P]
//          [--dir FOLDER] [--quiet]
//
// Serves the HTTPS command transport and the file service of uploaded
// history files (port 443 unless given), the raw TCP command link (port 1003
// unless given; "off" serves none), the event channel (port 1005 unless
// given; "off" serves none), with --kiosk-port the card-dispenser kiosk
// beside the hub (the kiosks listen on 1010) and, with --admin-port, the admin
// interface (plain HTTP with JSON, hub_admin.h); a port of 0 takes a free
// one. Prints where each listens and where the CA
// file of its fresh test CA is (point the setting hub_ca_file there), then
// one journal line per request until it is stopped with SIGINT or SIGTERM.
#include <cstdio>
#include <cstring>
#include <string>

#include "hub_access_commands.h"
#include "hub_admin.h"
#include "hub_device_commands.h"
#include "hub_file_service.h"
#include "hub_simulator.h"
#include "tools/http/peer_program.h"
#include "zavt/hub_wire_format.h"
#include "zavt/stop_signals.h"

namespace {

void usage() {
  std::fprintf(stderr,
               "usage: hubsim [--address 127.0.0.N] [--port P] [--link-port P|off] "
               "[--event-port P|off] [--kiosk-port P|off] [--admin-port P] [--dir FOLDER] "
               "[--quiet]\n");
}

// The simulator's own options: --link-port, --event-port and --kiosk-port
// (a port, or "off" for none) and --dir.
int readOwnOption(hubsim::SimulatorOptions& options, const std::string& option, const char* value) {
  if (value == nullptr) return -1;
  if (option == "--dir") {
    options.dir = value;
    return 1;
  }
  int* port = option == "--link-port"    ? &options.linkPort
              : option == "--event-port" ? &options.eventPort
              : option == "--kiosk-port" ? &options.kioskPort
                                         : nullptr;
  if (port == nullptr) return -1;
  if (std::strcmp(value, "off") == 0) {
    *port = -1;
    return 1;
  }
  *port = vantor::http::ParsePortArgument(value);
  return *port < 0 ? -1 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  hubsim::SimulatorOptions options;
  options.linkPort = ZAVT::hubwire::kCommandLinkPort;
  options.eventPort = ZAVT::hubwire::kEventChannelPort;
  // The kiosk is a device of its own: served only when asked for.
  options.kioskPort = -1;
  vantor::http::PeerOptions peer;
  peer.port = 443;
  const auto own = [&](const std::string& option, const char* value) {
    return readOwnOption(options, option, value);
  };
  if (!vantor::http::ReadPeerOptions(argc, argv, peer, own)) {
    usage();
    return 2;
  }
  options.address = peer.address;
  options.port = peer.port;

  // Stop signals are taken by WaitForStopSignal below, not by a handler.
  ZAVT::BlockStopSignals();

  hubsim::HubSimulator hub(options);
  hubsim::InstallAccessCommands(hub);
  hubsim::InstallDeviceCommands(hub);
  hubsim::InstallFileService(hub);
  if (!peer.quiet) {
    hub.journal().setListener([](const hubsim::JournalEntry& entry) {
      std::printf("%s\n", entry.text().c_str());
      std::fflush(stdout);
    });
  }
  std::string error;
  if (!hub.start(&error)) {
    std::fprintf(stderr, "hubsim: %s\n", error.c_str());
    return 1;
  }
  std::printf("hubsim: listening on https://%s (hub address %s)\n", hub.hubAddress().c_str(),
              hub.hubAddress().c_str());
  if (hub.linkPort() != 0)
    std::printf("hubsim: command link on %s:%d\n", hub.address().c_str(), hub.linkPort());
  if (hub.eventPort() != 0)
    std::printf("hubsim: event channel on %s:%d\n", hub.address().c_str(), hub.eventPort());
  if (hub.kioskPort() != 0)
    std::printf("hubsim: kiosk on %s:%d\n", hub.address().c_str(), hub.kioskPort());
  hubsim::HubAdmin admin(hub);
  if (peer.adminPort >= 0) {
    if (!admin.start(hub.address(), peer.adminPort, &error)) {
      std::fprintf(stderr, "hubsim: %s\n", error.c_str());
      hub.stop();
      return 1;
    }
    std::printf("hubsim: admin interface on %s\n", admin.url().c_str());
  }
  std::printf("hubsim: CA file %s\n", hub.caFile().c_str());
  std::fflush(stdout);

  ZAVT::WaitForStopSignal();
  admin.stop();
  hub.stop();
  std::printf("hubsim: stopped\n");
  return 0;
}
