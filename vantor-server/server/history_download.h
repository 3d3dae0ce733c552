#pragma once
// What the history tick keeps from one pass to the next: the kept-alive
// HTTPS connection to the hub's file service; which files the hub lists
// failed on the last pass (a name refused, a delete the hub refused), so
// that a file that fails on every pass is logged at its level when it
// starts and at debug while it lasts, instead of several times a second;
// and the files whose download failed (refused for their size, not served,
// not an envelope, not written), which wait on the hub (retry_backoff.h)
// instead of being fetched again on every pass, until the hub no longer
// lists them. These are the hub's files, each met once a pass; a service
// that does not answer is a road of the server's outage report.
//
// The history worker's thread only. The server object holds it (its
// construction needs the whole type), so it lives beside the server object;
// the history tick (events/history_tick.cpp) is its only user.
#include <set>
#include <string>

#include "vantor-server/server/retry_backoff.h"
#include "zavt/http_client.h"

class HistoryDownloadState {
 public:
  // One connection for every request of every pass (TLS verified against
  // the setting hub_ca_file; the header "clienteid" on each request).
  explicit HistoryDownloadState(int clientId);

  ZAVT::HttpClient& http() { return http_; }
  // Files whose download failed, by name.
  RetryBackoff& retries() { return retries_; }

  // Notes a failure of this pass under `key` (a file's); true when the same
  // key did not fail on the pass before (log it at its level), false while
  // it keeps failing (log it at debug).
  bool NewFailure(const std::string& key);
  // Ends the pass: its failures become the last pass's.
  void EndPass();

 private:
  ZAVT::HttpClient http_;
  RetryBackoff retries_;
  std::set<std::string> lastPass_;
  std::set<std::string> thisPass_;
};
