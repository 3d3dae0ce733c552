#pragma once
// printf-style log lines, for every layer of the program.
//
// Lines go to the process logger that the first server object sets up; until
// then they are dropped, so nothing is printed before the log exists. Texts
// are UTF-8. Never pass a password or a connection text to these macros.
#include <atomic>
#include <memory>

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

}  // namespace vantor::log

#define VANTOR_LOG_(level, ...) ::vantor::log::write(level, __func__, __LINE__, __VA_ARGS__)
#define LOGF(...) VANTOR_LOG_(::vantor::log::Level::fatal, __VA_ARGS__)
#define LOGE(...) VANTOR_LOG_(::vantor::log::Level::error, __VA_ARGS__)
#define LOGW(...) VANTOR_LOG_(::vantor::log::Level::warning, __VA_ARGS__)
#define LOGI(...) VANTOR_LOG_(::vantor::log::Level::info, __VA_ARGS__)
#define LOGD(...) VANTOR_LOG_(::vantor::log::Level::debug, __VA_ARGS__)
#define LOGV(...) VANTOR_LOG_(::vantor::log::Level::verbose, __VA_ARGS__)

// A warning logged only the first time the program passes this place, as the
// stand-ins of work not built yet do: once is enough for the operator.
#define LOGW_ONCE(...)                                   \
  do {                                                   \
    static std::atomic<bool> loggedOnce_{false};         \
    if (!loggedOnce_.exchange(true)) LOGW(__VA_ARGS__);  \
  } while (0)
