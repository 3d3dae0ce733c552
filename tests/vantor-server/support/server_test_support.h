#pragma once
// Helpers of the server object's tests: settings for a hermetic server, a
// capture of the process log and a journal of status writes.
#include <spdlog/sinks/base_sink.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "vantor-server/server/status_channel.h"

class cVantorServer;
namespace spdlog {
class logger;
}

namespace vantor::test {

// Settings for a server that reaches nothing outside the test: fresh data
// and log folders, no hub, server type "local", network time and the cloud
// time service pointed at loopback ports where nothing answers. `conninfo`
// is the client's database.
void resetServerSettings(const std::string& name, const std::string& conninfo = "");

// Sets TZ for the process (and the C library's idea of the zone).
void setTimeZone(const char* tz);

// Copies of the lines written to the process log while the object lives.
class LogCapture {
 public:
  // Captures the lines at `level` and above (all of them by default).
  explicit LogCapture(spdlog::level::level_enum level = spdlog::level::trace);
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<std::string> lines() const;
  bool contains(const std::string& text) const;
  // A line containing `text` written at `level`.
  bool contains(const std::string& text, spdlog::level::level_enum level) const;
  size_t count(const std::string& text) const;
  // Lines containing `text` written at `level`.
  size_t count(const std::string& text, spdlog::level::level_enum level) const;
  // Lines containing `text` written at `level` or above: what the log holds
  // at that log_level.
  size_t countAtLeast(const std::string& text, spdlog::level::level_enum level) const;
  // Index of the first line containing `text` at or after `from`; -1 if none.
  int find(const std::string& text, int from = 0) const;

 private:
  size_t countBetween(const std::string& text, spdlog::level::level_enum lowest,
                      spdlog::level::level_enum highest) const;

  class Sink;
  std::shared_ptr<Sink> sink_;
  std::shared_ptr<spdlog::logger> previous_;
};

// Every write to a server's status channels, in order.
struct StatusWrite {
  std::string channel;
  StatusChannel::Map content;
  // The record's fields as written ("line" -1 and empty texts when absent).
  int line() const;
  int ret() const;
  std::string func() const;
  std::string desc() const;
};

class StatusJournal {
 public:
  explicit StatusJournal(cVantorServer& server);
  ~StatusJournal();
  std::vector<StatusWrite> writes() const;
  // The writes that carry a "line" different from the channel's previous
  // write, i.e. the whole records, as "channel:line".
  std::vector<std::string> records() const;

 private:
  cVantorServer& server_;
  mutable std::mutex mutex_;
  std::vector<StatusWrite> writes_;
};

}  // namespace vantor::test
