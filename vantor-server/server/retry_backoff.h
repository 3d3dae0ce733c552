#pragma once
// What failed and is not tried again on every pass: an envelope the import
// could not finish for a reason that does not pass by itself within a pass
// (a statement the database refuses, a full temporary folder), a hub file
// whose download failed. Each waits before its next try: 5 s after its first
// failure, twice as long after each failure for the same reason, at most
// 10 minutes; another reason starts again at 5 s. The caller logs a failure
// at its level when Failed says it is new, at debug while it repeats, and
// says so once when it ends (Succeeded).
//
// Waits run on the time seam's monotonic clock. The history worker's
// thread only. The server object holds one for the import, and the history
// download state another, so it lives beside the server object; the history
// road in events/ uses it.
#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "vantor-server/server/cadences.h"

class RetryBackoff {
 public:
  static constexpr int64_t kFirstWaitMs = vantor::cadence::kHistoryRetryFirstWaitMs;
  static constexpr int64_t kLongestWaitMs = vantor::cadence::kHistoryRetryLongestWaitMs;

  struct Failure {
    bool isNew = false;  // first failure of the key, or another reason than the last
    int64_t waitMs = 0;  // until the next try
  };

  // True when `key` may be tried now: it never failed, or its wait is over.
  bool Due(const std::string& key) const;
  // Notes a failure of `key` for `reason`.
  Failure Failed(const std::string& key, const std::string& reason);
  // Forgets `key` once it succeeded; true when it had failed before.
  bool Succeeded(const std::string& key);
  // Forgets the keys that start with `prefix` and that `present` no longer
  // finds (an envelope someone removed).
  void ForgetMissing(const std::string& prefix,
                     const std::function<bool(const std::string& key)>& present);
  size_t size() const { return entries_.size(); }

 private:
  struct Entry {
    std::string reason;
    int64_t waitMs = 0;
    int64_t nextTryMs = 0;
  };
  std::map<std::string, Entry> entries_;
};
