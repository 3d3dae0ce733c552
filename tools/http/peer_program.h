#pragma once
// What the test peer programs (hubsim, eventbus) share around their main():
// reading a port from the command line. They run until SIGINT or SIGTERM
// (zavt/stop_signals.h).

namespace vantor::http {

// "0".."65535" as a port; -1 for anything else.
int ParsePortArgument(const char* text);

}  // namespace vantor::http
