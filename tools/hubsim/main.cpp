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

}  // namespace

int main(int argc, char** argv) {
  hubsim::SimulatorOptions options;
  options.port = 443;
  options.linkPort = ZAVT::hubwire::kCommandLinkPort;
  options.eventPort = ZAVT::hubwire::kEventChannelPort;
  // The kiosk is a device of its own: served only when asked for.
  options.kioskPort = -1;
  int adminPort = -1;
  bool quiet = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool hasValue = i + 1 < argc;
    if (arg == "--address" && hasValue) {
      options.address = argv[++i];
    } else if (arg == "--port" && hasValue) {
      options.port = vantor::http::ParsePortArgument(argv[++i]);
      if (options.port < 0) {
        usage();
        return 2;
      }
    } else if (arg == "--link-port" && hasValue) {
      const std::string value = argv[++i];
      options.linkPort = value == "off" ? -1 : vantor::http::ParsePortArgument(value.c_str());
      if (options.linkPort < 0 && value != "off") {
        usage();
        return 2;
      }
    } else if (arg == "--event-port" && hasValue) {
      const std::string value = argv[++i];
      options.eventPort = value == "off" ? -1 : vantor::http::ParsePortArgument(value.c_str());
      if (options.eventPort < 0 && value != "off") {
        usage();
        return 2;
      }
    } else if (arg == "--kiosk-port" && hasValue) {
      const std::string value = argv[++i];
      options.kioskPort = value == "off" ? -1 : vantor::http::ParsePortArgument(value.c_str());
      if (options.kioskPort < 0 && value != "off") {
        usage();
        return 2;
      }
    } else if (arg == "--admin-port" && hasValue) {
      adminPort = vantor::http::ParsePortArgument(argv[++i]);
      if (adminPort < 0) {
        usage();
        return 2;
      }
    } else if (arg == "--dir" && hasValue) {
      options.dir = argv[++i];
    } else if (arg == "--quiet") {
      quiet = true;
    } else {
      usage();
      return 2;
    }
  }

  // Stop signals are taken by WaitForStopSignal below, not by a handler.
  ZAVT::BlockStopSignals();

  hubsim::HubSimulator hub(options);
  hubsim::InstallAccessCommands(hub);
  hubsim::InstallDeviceCommands(hub);
  hubsim::InstallFileService(hub);
  if (!quiet) {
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
  if (adminPort >= 0) {
    if (!admin.start(hub.address(), adminPort, &error)) {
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
