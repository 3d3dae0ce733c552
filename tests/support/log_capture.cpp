/*
 * Puts a test logger in place of the current one for the life of a LogCapture; it writes to the
 * previous sinks and to one that keeps messages and their levels in memory. The queries search
 * copies taken from that sink under its lock, so other threads may go on logging meanwhile. Nested
 * captures must end in reverse order of creation, since the destructor puts back the logger that
 * the constructor found.
 */
#include "support/log_capture.h"

#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include <mutex>

#include "zavt/log.h"

namespace vantor::test {

class LogCapture::Sink : public spdlog::sinks::base_sink<std::mutex> {
 public:
  std::vector<std::string> lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  std::vector<spdlog::level::level_enum> levels() {
    std::lock_guard lock(mutex_);
    return levels_;
  }
  std::vector<std::string> withoutSource() {
    std::lock_guard lock(mutex_);
    return withoutSource_;
  }

 protected:
  // base_sink holds mutex_ while it calls this, so locking again here, as lines() does, would
  // deadlock. The payload is a view into the caller's message, hence the copy; it is the bare
  // text, without the pattern's prefix.
  void sink_it_(const spdlog::details::log_msg& msg) override {
    lines_.emplace_back(msg.payload.data(), msg.payload.size());
    levels_.push_back(msg.level);
    // The log's pattern shows the source only when it has a line.
    if (msg.source.empty() || msg.source.funcname == nullptr || *msg.source.funcname == '\0')
      withoutSource_.push_back("[@] " + lines_.back());
  }
  void flush_() override {}

 private:
  // Guarded by the base sink's mutex_; one level per line.
  std::vector<std::string> lines_;
  std::vector<spdlog::level::level_enum> levels_;
  std::vector<std::string> withoutSource_;
};

LogCapture::LogCapture(spdlog::level::level_enum level) : sink_(std::make_shared<Sink>()) {
  previous_ = vantor::log::logger();
  std::vector<spdlog::sink_ptr> sinks;
  // Sharing the previous sinks keeps messages flowing to the usual output. With no previous
  // logger, the capture's sink stands alone.
  if (previous_) sinks = previous_->sinks();
  sinks.push_back(sink_);
  auto logger = std::make_shared<spdlog::logger>("vantor-server-test", sinks.begin(), sinks.end());
  logger->set_level(level);
  vantor::log::setLogger(logger);
}

LogCapture::~LogCapture() { vantor::log::setLogger(previous_); }

std::vector<std::string> LogCapture::lines() const { return sink_->lines(); }

std::string LogCapture::text() const {
  std::string all;
  for (const auto& l : lines()) all += l + "\n";
  return all;
}

bool LogCapture::contains(const std::string& text) const { return find(text) >= 0; }

size_t LogCapture::count(const std::string& text) const {
  size_t n = 0;
  for (const auto& l : lines())
    if (l.find(text) != std::string::npos) ++n;
  return n;
}

// critical is the highest level a message carries, so a level of warn counts warn, err and
// critical.
size_t LogCapture::countAtLeast(const std::string& text, spdlog::level::level_enum level) const {
  return countBetween(text, level, spdlog::level::critical);
}

bool LogCapture::contains(const std::string& text, spdlog::level::level_enum level) const {
  return count(text, level) > 0;
}

size_t LogCapture::count(const std::string& text, spdlog::level::level_enum level) const {
  return countBetween(text, level, level);
}

size_t LogCapture::countBetween(const std::string& text, spdlog::level::level_enum lowest,
                                spdlog::level::level_enum highest) const {
  size_t n = 0;
  for (const auto& l : linesBetween(lowest, highest))
    if (l.find(text) != std::string::npos) ++n;
  return n;
}

std::vector<std::string> LogCapture::linesAt(spdlog::level::level_enum level) const {
  return linesBetween(level, level);
}

std::vector<std::string> LogCapture::linesAtLeast(spdlog::level::level_enum level) const {
  return linesBetween(level, spdlog::level::critical);
}

std::vector<std::string> LogCapture::linesBetween(spdlog::level::level_enum lowest,
                                                  spdlog::level::level_enum highest) const {
  const auto all = lines();
  const auto levels = sink_->levels();
  std::vector<std::string> out;
  // lines() and levels() lock separately, so a message logged between the two calls makes levels
  // the longer one. Both only grow at the end, so index i still names the same message in each.
  for (size_t i = 0; i < all.size() && i < levels.size(); ++i)
    if (levels[i] >= lowest && levels[i] <= highest) out.push_back(all[i]);
  return out;
}

std::vector<std::string> LogCapture::withoutSource() const { return sink_->withoutSource(); }

// from is a line index, and a negative one counts as 0. After a hit at 4, passing 5 looks for the
// next; -1 means no line from there on holds the text.
int LogCapture::find(const std::string& text, int from) const {
  const auto all = lines();
  for (size_t i = from < 0 ? 0 : static_cast<size_t>(from); i < all.size(); ++i)
    if (all[i].find(text) != std::string::npos) return static_cast<int>(i);
  return -1;
}

}  // namespace vantor::test
