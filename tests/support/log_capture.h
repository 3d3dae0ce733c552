#pragma once
// A capture of the process log for one test.
#include <spdlog/common.h>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace spdlog {
class logger;
}

namespace vantor::test {

// Copies of the lines written to the process log while the object lives.
class LogCapture {
 public:
  // Captures the lines at `level` and above (all of them by default).
  explicit LogCapture(spdlog::level::level_enum level = spdlog::level::trace);
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<std::string> lines() const;
  // The lines written at `level`, and those at `level` or above.
  std::vector<std::string> linesAt(spdlog::level::level_enum level) const;
  std::vector<std::string> linesAtLeast(spdlog::level::level_enum level) const;
  // Every line captured, each ended by a line break: for checks that no
  // line holds a text, and for failure messages.
  std::string text() const;
  bool contains(const std::string& text) const;
  // A line containing `text` written at `level`.
  bool contains(const std::string& text, spdlog::level::level_enum level) const;
  size_t count(const std::string& text) const;
  // Lines containing `text` written at `level`.
  size_t count(const std::string& text, spdlog::level::level_enum level) const;
  // Lines containing `text` written at `level` or above: what the log holds
  // at that log_level.
  size_t countAtLeast(const std::string& text, spdlog::level::level_enum level) const;
  // The lines captured whose source (function and line) is missing, each
  // as it would show in the log: "[@] text".
  std::vector<std::string> withoutSource() const;
  // Index of the first line containing `text` at or after `from`; -1 if none.
  int find(const std::string& text, int from = 0) const;

 private:
  size_t countBetween(const std::string& text, spdlog::level::level_enum lowest,
                      spdlog::level::level_enum highest) const;
  std::vector<std::string> linesBetween(spdlog::level::level_enum lowest,
                                        spdlog::level::level_enum highest) const;

  class Sink;
  std::shared_ptr<Sink> sink_;
  std::shared_ptr<spdlog::logger> previous_;
};

}  // namespace vantor::test
