// hubsim: a simulated KORDEX hub on a loopback address, for trying the
// server and the SDK by hand.
//
//   hubsim [--address 127.0.0.N] [--port P] [--dir FOLDER] [--quiet]
//
// Prints where it listens and where the CA file of its fresh test CA is
// (point the setting hub_ca_file there), then one journal line per request
// until it is stopped with SIGINT or SIGTERM.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "hub_simulator.h"

namespace {

void usage() {
  std::fprintf(stderr, "usage: hubsim [--address 127.0.0.N] [--port P] [--dir FOLDER] [--quiet]\n");
}

}  // namespace

int main(int argc, char** argv) {
  hubsim::SimulatorOptions options;
  options.port = 443;
  bool quiet = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool hasValue = i + 1 < argc;
    if (arg == "--address" && hasValue) {
      options.address = argv[++i];
    } else if (arg == "--port" && hasValue) {
      char* end = nullptr;
      const long port = std::strtol(argv[++i], &end, 10);
      if (*end != '\0' || port < 0 || port > 65535) {
        usage();
        return 2;
      }
      options.port = static_cast<int>(port);
    } else if (arg == "--dir" && hasValue) {
      options.dir = argv[++i];
    } else if (arg == "--quiet") {
      quiet = true;
    } else {
      usage();
      return 2;
    }
  }

  // Signals are taken by sigwait below, not by a handler.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  hubsim::HubSimulator hub(options);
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
  std::printf("hubsim: CA file %s\n", hub.caFile().c_str());
  std::fflush(stdout);

  int signal = 0;
  sigwait(&signals, &signal);
  hub.stop();
  std::printf("hubsim: stopped\n");
  return 0;
}
