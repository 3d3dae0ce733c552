#pragma once
// OutageReport: what one server tells the operator of the failures that
// last. Every road of the server reports here under its own name: the
// start-up (its database, its steps), the synchronisation's database, the
// hub, the synchronisation pass, the resynchronisation, the event import
// and the live events, the task runner, the report workers, the migrations
// and each periodic check. It is the server's only memory of what fails. Their loops retry every few seconds; each retry tells its outcome
// and the log gets, per road:
//   - the first failure, at the level given (warning or error), with the
//     client id, the reason and where it was met;
//   - nothing more while the reasons already told last (debug only): a
//     reason is the same when it differs only in its numbers (the
//     milliseconds a connection took, a byte count);
//   - a new reason once, at the same level;
//   - one line at info when the road works again, with how long it failed.
// A road's status records are its own business: it writes them on every
// failure, as before, whatever the log says.
//
// Shared by the server's threads (the synchronisation worker, the event
// worker, the task workers).
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>

#include "zavt/log.h"

class OutageReport {
 public:
  explicit OutageReport(int clientId);

  // `road` failed for `reason`: "clienteid: <id> <road>: <reason>" at
  // `level` when the road was working or the reason is new to this outage,
  // at debug otherwise. The log line names `func` and `line` as its source
  // (the caller's, unless given).
  void Failed(const std::string& road, const std::string& reason,
              vantor::log::Level level = vantor::log::Level::warning,
              const char* func = __builtin_FUNCTION(), int line = __builtin_LINE());
  // `road` worked. When it was failing: "clienteid: <id> <road>: <what>;
  // fora por <how long>" at info, once.
  void Worked(const std::string& road, const std::string& what = "funciona de novo",
              const char* func = __builtin_FUNCTION(), int line = __builtin_LINE());
  bool IsFailing(const std::string& road) const;
  // The failures of `road` since it last worked (0 while it works). A run
  // whose steps go on after a failure reads it before and after: the same
  // count means the run met none, and may say the road works.
  uint64_t Failures(const std::string& road) const;

  // A reason as a status record shows it: without the line break libpq
  // ends its messages with, cut to the bound of a text from outside.
  static std::string ReasonText(const std::string& reason);

  // "45 s", "3 min 20 s", "2 h 5 min", "3 d 4 h": how long an outage lasted.
  static std::string Duration(int64_t ms);

 private:
  struct Outage {
    int64_t sinceMs = 0;  // monotonic, on the time seam
    uint64_t failures = 0;
    // The reasons told, numbers left out; at most kReasonsKept, after which
    // a new one is told no more (a road whose reason changes on every try
    // names something in it that is not a number).
    std::set<std::string> reasons;
  };
  static constexpr size_t kReasonsKept = 16;

  const int clientId_;
  mutable std::mutex lock_;
  std::map<std::string, Outage> failing_;  // guarded by lock_
};
