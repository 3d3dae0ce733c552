#include "platform/debug_printer.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <memory>
#include <mutex>

#include "zavt/switches.h"

namespace {

constexpr int kBufferSize = 32768;
constexpr int kFormatLimit = 32512;

// Constructed before main and never destroyed, so threads that print during
// process exit still find it.
std::mutex& printLock() {
  static auto* m = new std::mutex;
  return *m;
}

int g_lineCounter = 0;  // guarded by printLock()

}  // namespace

const char* DEBUG_PrintAppExecFileName() { return "vantor-server"; }

void DEBUG_Printf(const char* format, ...) {
  std::lock_guard lock(printLock());
  if (ZAVTS4I.word[ZAVTS4I_DEBUG].load(std::memory_order_relaxed) == 0) return;

  auto buffer = std::make_unique<char[]>(kBufferSize);
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(buffer.get(), kFormatLimit, format, args);
  va_end(args);
  // A formatting failure keeps what the formatter left, up to its first zero.
  if (n < 0) n = kBufferSize - 3;
  if (n >= kFormatLimit) n = kFormatLimit - 1;

  // Trailing white space goes (the header's "\n\t"), leading stays.
  char* end = buffer.get() + n;
  while (end > buffer.get() && std::isspace(static_cast<unsigned char>(end[-1]))) {
    --end;
    *end = '\0';
  }
  *end = '\0';

  if (++g_lineCounter > 1000) g_lineCounter = 0;
  // Texts in memory are already UTF-8: no conversion on the way out.
  std::fprintf(stdout, "[%03d]: %s", g_lineCounter, buffer.get());
  std::fflush(stdout);
}
