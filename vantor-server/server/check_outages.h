#pragma once
// CheckOutages: which periodic checks of one server are failing now, so
// that each outage is told to the operator once.
//
// The checks of the task runner run every few minutes; a database that went
// away, or a table a check cannot use, would otherwise repeat the same
// warning on every run. A check tells this object each run's outcome: the
// first failure of an outage is logged at warning, the repeats at debug, and
// the first run that works again at info.
#include <mutex>
#include <set>
#include <string>

class CheckOutages {
 public:
  // A run of `check` failed; the log line says "clienteid: <id> <check>:
  // <what>" at warning the first time since it last worked, else at debug.
  void Failed(int clientId, const std::string& check, const std::string& what);
  // A run of `check` worked; logged at info when it had been failing.
  void Worked(int clientId, const std::string& check);
  bool IsFailing(const std::string& check) const;

 private:
  mutable std::mutex lock_;
  std::set<std::string> failing_;  // guarded by lock_
};
