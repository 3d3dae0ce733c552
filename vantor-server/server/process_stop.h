#pragma once
// How the server process stops: SIGINT (Ctrl-C in a terminal) and SIGTERM
// end it at once, both the same way, after one info line that names the
// signal and what stops with it. main() blocks both first
// (zavt/stop_signals.h), so only this thread takes them.
#include <functional>
#include <string>

namespace vantor {

// Starts the thread that waits for SIGINT or SIGTERM. On the first, it logs
// at info the signal and `whatStops()`, then ends the process by that signal
// at its default action, so that the parent sees the exit status it always
// saw ("killed by SIGINT"). The workers are not joined: the process keeps
// nothing that a restart would not rebuild from the database, and
// PostgreSQL rolls back what was open when the connections drop.
void StartProcessStopThread(std::function<std::string()> whatStops);

}  // namespace vantor
