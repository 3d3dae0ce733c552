#pragma once
// What the test peer programs (hubsim, eventbus) share around their main():
// reading their command line. They run until SIGINT or SIGTERM
// (zavt/stop_signals.h).
#include <functional>
#include <string>

namespace vantor::http {

// "0".."65535" as a port; -1 for anything else.
int ParsePortArgument(const char* text);

// The options every peer program takes: --address A, --port P,
// --admin-port P and --quiet. The program sets its defaults before reading.
struct PeerOptions {
  std::string address = "127.0.0.1";
  int port = 0;
  int adminPort = -1;  // -1: no admin interface
  bool quiet = false;
};

// Reads one option of the program's own: its name, and the argument after
// it (null when the option is last). How many arguments after the name it
// took (0 or 1); -1 when the option is none of the program's or its value
// is wrong.
using OwnOptionReader = std::function<int(const std::string& option, const char* value)>;

// Reads the command line into `options`, the program's own options through
// `own`. False at an option neither knows, a missing value or a port that
// is none (the program then shows its usage).
bool ReadPeerOptions(int argc, char** argv, PeerOptions& options, const OwnOptionReader& own = {});

}  // namespace vantor::http
