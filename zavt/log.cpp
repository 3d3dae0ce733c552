/*
 * Turns printf-style calls into one-line records on a shared spdlog logger. write() puts a message
 * through three gates in turn: a logger is installed, its level admits the line, and the thread's
 * debug budget has room. Only then is the text formatted, escaped and handed over. The logger
 * pointer is guarded by a mutex, while the budgets form a chain of their own in each thread and
 * need no lock.
 */
#include "zavt/log.h"

#include <spdlog/spdlog.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>

namespace vantor::log {
namespace {

// Never destroyed: detached threads (the event-bus client's, the hub's
// event channel) may still log while the process runs its exit.
std::mutex& g_mutex = *new std::mutex;
std::shared_ptr<spdlog::logger>& g_logger = *new std::shared_ptr<spdlog::logger>;  // guarded by g_mutex
std::atomic<bool> g_ready{false};          // fast test before the lock

spdlog::level::level_enum toSpd(Level level) {
  switch (level) {
    case Level::fatal: return spdlog::level::critical;
    case Level::error: return spdlog::level::err;
    case Level::warning: return spdlog::level::warn;
    case Level::info: return spdlog::level::info;
    case Level::debug: return spdlog::level::debug;
    case Level::verbose: return spdlog::level::trace;
  }
  return spdlog::level::info;
}

bool isContinuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

std::string EscapeControl(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    // Unsigned, so that UTF-8 bytes from 0x80 up are not negative and do not pass for control
    // characters below.
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      default: break;
    }
    if (byte < 0x20 || byte == 0x7F) {
      static const char kHex[] = "0123456789abcdef";
      out += "\\x";
      out += kHex[byte >> 4];
      out += kHex[byte & 0xF];
      continue;
    }
    out += c;
  }
  return out;
}

std::string Excerpt(std::string_view text, size_t maxBytes) {
  if (text.size() <= maxBytes) return std::string(text);
  // text[n] is the first byte left out; while it continues a character, the cut moves back. "aé"
  // (3 bytes) cut to 2 finds the second byte of é at text[2], so n becomes 1 and the result is
  // "a... (3 bytes)".
  size_t n = maxBytes;
  while (n > 0 && isContinuationByte(text[n])) --n;
  return std::string(text.substr(0, n)) + "... (" + std::to_string(text.size()) + " bytes)";
}

// The thread's budget is not looked at, so write() may still leave out a debug line after true
// here.
bool enabled(Level level) {
  if (!g_ready.load(std::memory_order_acquire)) return false;
  auto l = logger();
  return l && l->should_log(toSpd(level));
}

// A null logger closes the gate again: g_ready turns false and write() returns at its first test.
void setLogger(std::shared_ptr<spdlog::logger> l) {
  std::lock_guard lock(g_mutex);
  g_logger = std::move(l);
  g_ready.store(g_logger != nullptr);
}

// Returns a copy, so the logger stays alive for the caller even if setLogger replaces it
// meanwhile.
std::shared_ptr<spdlog::logger> logger() {
  std::lock_guard lock(g_mutex);
  return g_logger;
}

namespace {
// The budget of debug lines this thread writes under, if any.
thread_local DebugLineBudget* t_budget = nullptr;
}  // namespace

DebugLineBudget::DebugLineBudget(uint64_t maxLines) : max_(maxLines), outer_(t_budget) {
  t_budget = this;
}

DebugLineBudget::~DebugLineBudget() { End(); }

uint64_t DebugLineBudget::End() {
  // open_ lets the destructor follow an explicit End() without putting outer_ back a second time,
  // over a budget made since.
  if (open_) {
    open_ = false;
    t_budget = outer_;
  }
  return leftOut_;
}

bool DebugLineBudget::Take() {
  if (written_ < max_) {
    ++written_;
    return true;
  }
  ++leftOut_;
  return false;
}

void write(Level level, const char* func, int line, const char* format, ...) {
  if (!g_ready.load(std::memory_order_acquire)) return;
  auto l = logger();
  // A line the level leaves out is not even formatted: the routine of a
  // pass over a long file must cost nothing at the default level.
  if (!l || !l->should_log(toSpd(level))) return;
  // Asked after the level test, so lines the level drops use up none of the budget.
  if (t_budget != nullptr && (level == Level::debug || level == Level::verbose) &&
      !t_budget->Take())
    return;
  char small[1024];
  va_list args;
  va_start(args, format);
  va_list copy;
  // The first vsnprintf uses up args; a message of 1024 bytes or more is formatted again from this
  // copy.
  va_copy(copy, args);
  int n = std::vsnprintf(small, sizeof small, format, args);
  va_end(args);
  std::string text;
  if (n < 0) {
    text = format;
  } else if (static_cast<size_t>(n) < sizeof small) {
    text.assign(small, static_cast<size_t>(n));
  } else {
    // One byte more for the terminating NUL, cut off again after formatting.
    text.resize(static_cast<size_t>(n) + 1);
    std::vsnprintf(text.data(), text.size(), format, copy);
    text.resize(static_cast<size_t>(n));
  }
  va_end(copy);
  // The text goes in as an argument, so braces in it are not read as spdlog placeholders.
  l->log(spdlog::source_loc{"", line, func}, toSpd(level), "{}", EscapeControl(text));
}

}  // namespace vantor::log
