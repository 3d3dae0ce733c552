#pragma once
// Helpers of the server object's tests: settings for a hermetic server and
// a journal of status writes (and, for their users, the log capture).
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "support/log_capture.h"
#include "vantor-server/server/status_channel.h"

class cVantorServer;

namespace vantor::test {

// Settings for a server that reaches nothing outside the test: fresh data
// and log folders, no hub, server type "local", network time and the cloud
// time service pointed at loopback ports where nothing answers. `conninfo`
// is the client's database.
void resetServerSettings(const std::string& name, const std::string& conninfo = "");

// Sets TZ for the process (and the C library's idea of the zone).
void setTimeZone(const char* tz);

// Points the network time of the periodic checks at `ntpAddress` (an
// NtpResponder's), for tests whose task runner reaches the 10-minute group
// (its check of event dates asks the network time) on the manual clock,
// which runs ahead of the database's as the test moves it.
void useNetworkTimeForChecks(const std::string& ntpAddress);

// Statements that drop `table` and make the database refuse its creation
// (an event trigger, "tabela recusada") the first `refusals` times: the
// schema step that makes the table fails that often. The sequence
// `recusas` counts the attempts to create it.
std::string RefuseTableCreationSql(const std::string& table, int refusals);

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
