#pragma once
// Formatted console output of the maintenance jobs, to the console or to a
// connected socket.

// The console channel: standard output, flushed after every text.
inline constexpr int kConsoleChannel = 0;

// Writes the printf-formatted text unchanged: on channel 0 to standard
// output (then flushed), on any other channel to that connected socket
// descriptor. The number of bytes written, or -1 when nothing could be
// written.
int u_tcp_fprintf(int channel, const char* format, ...) __attribute__((format(printf, 2, 3)));
