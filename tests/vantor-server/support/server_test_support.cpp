#include "vantor-server/support/server_test_support.h"

#include <spdlog/spdlog.h>

#include <cstdlib>
#include <ctime>

#include "support/free_port.h"
#include "support/test_support.h"
#include "vantor-server/server/log_setup.h"
#include "vantor-server/server/vantor_server.h"
#include "zavt/log.h"
#include "zavt/settings.h"

namespace vantor::test {

void resetServerSettings(const std::string& name, const std::string& conninfo) {
  auto& s = vantor::Settings::instance();
  s.clear();
  const std::string dir = freshDir("vantor-server-" + name);
  s.set("data_dir", dir + "/data");
  // The log is set up once per process: the first test of the process names
  // its folder.
  s.set("log_dir", dir + "/log");
  // The import's temporary files are named after the client and the
  // envelope: tests running side by side keep theirs apart.
  s.set("temp_dir", dir + "/tmp");
  s.set("db_conninfo", conninfo);
  s.set("server_mode", "local");
  s.set("hub_address", "");
  s.set("set_clock", "0");
  s.set("ntp_server", "127.0.0.1:" + std::to_string(unusedUdpPort()));
  s.set("ntp_timeout_ms", "300");
  s.set("time_service_host", "127.0.0.1:" + std::to_string(unusedTcpPort()));
  s.set("devices_service_port", std::to_string(unusedTcpPort()));
}

void setTimeZone(const char* tz) {
  setenv("TZ", tz, 1);
  tzset();
}

// LogCapture -------------------------------------------------------------------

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

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    lines_.emplace_back(msg.payload.data(), msg.payload.size());
    levels_.push_back(msg.level);
  }
  void flush_() override {}

 private:
  // Guarded by the base sink's mutex_; one level per line.
  std::vector<std::string> lines_;
  std::vector<spdlog::level::level_enum> levels_;
};

LogCapture::LogCapture(spdlog::level::level_enum level) : sink_(std::make_shared<Sink>()) {
  previous_ = vantor::log::logger();
  std::vector<spdlog::sink_ptr> sinks;
  if (previous_) sinks = previous_->sinks();
  sinks.push_back(sink_);
  auto logger = std::make_shared<spdlog::logger>("vantor-server-test", sinks.begin(), sinks.end());
  logger->set_level(level);
  vantor::log::setLogger(logger);
}

LogCapture::~LogCapture() { vantor::log::setLogger(previous_); }

std::vector<std::string> LogCapture::lines() const { return sink_->lines(); }

bool LogCapture::contains(const std::string& text) const { return find(text) >= 0; }

size_t LogCapture::count(const std::string& text) const {
  size_t n = 0;
  for (const auto& l : lines())
    if (l.find(text) != std::string::npos) ++n;
  return n;
}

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
  const auto all = lines();
  const auto levels = sink_->levels();
  size_t n = 0;
  for (size_t i = 0; i < all.size() && i < levels.size(); ++i)
    if (levels[i] >= lowest && levels[i] <= highest && all[i].find(text) != std::string::npos) ++n;
  return n;
}

int LogCapture::find(const std::string& text, int from) const {
  const auto all = lines();
  for (size_t i = from < 0 ? 0 : static_cast<size_t>(from); i < all.size(); ++i)
    if (all[i].find(text) != std::string::npos) return static_cast<int>(i);
  return -1;
}

// StatusJournal ----------------------------------------------------------------

namespace {
const nlohmann::json* field(const StatusChannel::Map& m, const char* key) {
  auto it = m.find(key);
  return it == m.end() ? nullptr : &it->second;
}
}  // namespace

int StatusWrite::line() const {
  const auto* v = field(content, "line");
  return v != nullptr && v->is_number_integer() ? v->get<int>() : -1;
}
int StatusWrite::ret() const {
  const auto* v = field(content, "ret");
  return v != nullptr && v->is_number_integer() ? v->get<int>() : -1;
}
std::string StatusWrite::func() const {
  const auto* v = field(content, "func");
  return v != nullptr && v->is_string() ? v->get<std::string>() : "";
}
std::string StatusWrite::desc() const {
  const auto* v = field(content, "desc");
  return v != nullptr && v->is_string() ? v->get<std::string>() : "";
}

StatusJournal::StatusJournal(cVantorServer& server) : server_(server) {
  server_.SetStatusObserver([this](const std::string& channel, const StatusChannel::Map& m) {
    std::lock_guard lock(mutex_);
    writes_.push_back(StatusWrite{channel, m});
  });
}

StatusJournal::~StatusJournal() { server_.SetStatusObserver(nullptr); }

std::vector<StatusWrite> StatusJournal::writes() const {
  std::lock_guard lock(mutex_);
  return writes_;
}

std::vector<std::string> StatusJournal::records() const {
  std::vector<std::string> out;
  std::map<std::string, int> lastLine;
  for (const auto& w : writes()) {
    const int line = w.line();
    if (line < 0) continue;
    auto it = lastLine.find(w.channel);
    if (it != lastLine.end() && it->second == line) continue;
    lastLine[w.channel] = line;
    out.push_back(w.channel + ":" + std::to_string(line));
  }
  return out;
}

}  // namespace vantor::test
