/*
 * Keeps one ordered map entry per failing key: Failed sets its deadline, Due compares the clock
 * with it, and Succeeded or ForgetMissing erases it, so the next failure counts as new.
 */
#include "vantor-server/server/retry_backoff.h"

#include <algorithm>

#include "zavt/time_seam.h"

bool RetryBackoff::Due(const std::string& key) const {
  const auto it = entries_.find(key);
  return it == entries_.end() || vantor::timeseam::monotonicMs() >= it->second.nextTryMs;
}

RetryBackoff::Failure RetryBackoff::Failed(const std::string& key, const std::string& reason) {
  Failure failure;
  auto [it, inserted] = entries_.try_emplace(key);
  Entry& entry = it->second;
  // A fresh entry's reason is empty, so without the inserted test a first failure with an empty
  // reason would double a wait of 0.
  failure.isNew = inserted || entry.reason != reason;
  // From 5 s, the seventh repeat would reach 640 s and is cut to 600.
  entry.waitMs = failure.isNew ? kFirstWaitMs : std::min(entry.waitMs * 2, kLongestWaitMs);
  entry.reason = reason;
  entry.nextTryMs = vantor::timeseam::monotonicMs() + entry.waitMs;
  failure.waitMs = entry.waitMs;
  return failure;
}

bool RetryBackoff::Succeeded(const std::string& key) { return entries_.erase(key) != 0; }

void RetryBackoff::ForgetMissing(const std::string& prefix,
                                 const std::function<bool(const std::string& key)>& present) {
  // Keys sharing a prefix are adjacent in the map, so the first mismatch ends the scan.
  for (auto it = entries_.lower_bound(prefix);
       it != entries_.end() && it->first.compare(0, prefix.size(), prefix) == 0;) {
    if (present(it->first))
      ++it;
    else
      it = entries_.erase(it);
  }
}
