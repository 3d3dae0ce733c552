#pragma once
// What the test peer programs (hubsim, eventbus) share around their main():
// reading a port from the command line, and running until SIGINT or SIGTERM.

namespace vantor::http {

// "0".."65535" as a port; -1 for anything else.
int ParsePortArgument(const char* text);

// Blocks SIGINT and SIGTERM in the calling thread and every thread it starts
// afterwards, so that WaitForStopSignal takes them instead of a handler.
// Call it first in main(), before any thread starts.
void BlockStopSignals();
// Waits for SIGINT or SIGTERM (blocked by BlockStopSignals) and answers it.
int WaitForStopSignal();

}  // namespace vantor::http
