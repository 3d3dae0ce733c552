/*
 * Formats the whole text in memory first, then writes it to standard output or passes it to
 * u_tcp_send().
 */
#include "zavt/tcp_print.h"

#include <cstdarg>
#include <cstdio>
#include <string>

#include "zavt/tcp_client.h"

int u_tcp_fprintf(int channel, const char* format, ...) {
  if (format == nullptr) return -1;
  va_list args;
  va_start(args, format);
  va_list copy;
  // The measuring pass uses up a va_list, so it gets a copy and `args` stays fresh for the real
  // formatting.
  va_copy(copy, args);
  const int size = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (size < 0) {
    va_end(args);
    return -1;
  }
  // One byte more for vsnprintf's terminator, cut off again below.
  std::string text(static_cast<size_t>(size) + 1, '\0');
  std::vsnprintf(text.data(), text.size(), format, args);
  va_end(args);
  text.resize(static_cast<size_t>(size));

  if (channel == kConsoleChannel) {
    const size_t written = std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
    return written == text.size() ? size : -1;
  }
  return u_tcp_send(channel, text.data(), size);
}
