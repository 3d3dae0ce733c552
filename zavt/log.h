#pragma once
// printf-style log lines, for every layer of the program.
//
// Lines go to the process logger that the first server object sets up; until
// then they are dropped, so nothing is printed before the log exists. Texts
// are UTF-8. Never pass a password or a connection text to these macros.
//
// Every message is one line: its control characters are written as escapes
// ("\n", "\t", "\x1b"), so text from outside (a
// file name a hub lists, a database's multi-line error) can never end a line
// and forge the next. Text from outside goes in cut to a bound, through
// Excerpt.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace spdlog {
class logger;
}

namespace vantor::log {

enum class Level { fatal, error, warning, info, debug, verbose };

// Installs the process logger (kept for the life of the process).
void setLogger(std::shared_ptr<spdlog::logger> logger);
// The installed logger, or null before set-up.
std::shared_ptr<spdlog::logger> logger();

void write(Level level, const char* func, int line, const char* format, ...)
    __attribute__((format(printf, 4, 5)));

// Whether a line at `level` would be written now.
bool enabled(Level level);

// While one lives, the thread that made it writes at most `maxLines` lines
// at debug and verbose level; the others are left out and counted. The
// work over one large input (an events file of a million lines) keeps one,
// so that its routine cannot roll the whole log window over the lines that
// matter, and says at its end how many lines were left out. Budgets nest:
// the innermost counts. The thread that made it ends it.
class DebugLineBudget {
 public:
  explicit DebugLineBudget(uint64_t maxLines);
  ~DebugLineBudget();
  DebugLineBudget(const DebugLineBudget&) = delete;
  DebugLineBudget& operator=(const DebugLineBudget&) = delete;

  // Ends the budget before its destruction (the lines after it are written
  // as usual); the number of lines it left out.
  uint64_t End();
  // For write(): true when one more line may be written.
  bool Take();

 private:
  uint64_t max_;
  uint64_t written_ = 0;
  uint64_t leftOut_ = 0;
  DebugLineBudget* outer_;
  bool open_ = true;
};

// `text` with its control characters escaped, as write()
// puts every message.
std::string EscapeControl(std::string_view text);

// How much of a text from outside a log line carries.
constexpr size_t kExcerptBytes = 300;
// `text` cut to `maxBytes` (never inside a UTF-8 sequence), with "..." and
// the whole size when it was cut: enough to recognise it, never a line of
// any size.
std::string Excerpt(std::string_view text, size_t maxBytes = kExcerptBytes);

}  // namespace vantor::log

#define VANTOR_LOG_(level, ...) ::vantor::log::write(level, __func__, __LINE__, __VA_ARGS__)
#define LOGF(...) VANTOR_LOG_(::vantor::log::Level::fatal, __VA_ARGS__)
#define LOGE(...) VANTOR_LOG_(::vantor::log::Level::error, __VA_ARGS__)
#define LOGW(...) VANTOR_LOG_(::vantor::log::Level::warning, __VA_ARGS__)
#define LOGI(...) VANTOR_LOG_(::vantor::log::Level::info, __VA_ARGS__)
#define LOGD(...) VANTOR_LOG_(::vantor::log::Level::debug, __VA_ARGS__)
#define LOGV(...) VANTOR_LOG_(::vantor::log::Level::verbose, __VA_ARGS__)

// A warning logged only the first time the program passes this place: for a
// condition that stays as it is for the whole run, once is enough for the
// operator.
#define LOGW_ONCE(...)                                   \
  do {                                                   \
    static std::atomic<bool> loggedOnce_{false};         \
    if (!loggedOnce_.exchange(true)) LOGW(__VA_ARGS__);  \
  } while (0)
