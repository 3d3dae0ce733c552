#pragma once
// The stop signals of a program: SIGINT (Ctrl-C in a terminal) and SIGTERM
// (kill, a service manager), taken by one thread with sigwait instead of a
// handler, so that no other thread is interrupted by them.
//
// The disposition a program inherited does not count: one started in the
// background by a shell script begins with SIGINT ignored, and would go on
// running after a Ctrl-C.

namespace ZAVT {

// Blocks SIGINT and SIGTERM in the calling thread, and so in every thread it
// starts afterwards, and sets both back to their default action should they
// have been inherited ignored. Call it first in main(), before any thread
// starts. Programs started with posix_spawn get them back as
// platform/program_runner.cpp starts them: unblocked, at their defaults.
void BlockStopSignals();

// Waits for SIGINT or SIGTERM (blocked by BlockStopSignals) and returns it.
int WaitForStopSignal();

}  // namespace ZAVT
