#pragma once
// What the event road (the history import and the saves of its events)
// tells the operator when something fails. One call writes both places an
// operator looks: the log line ("clienteid: <id> <text>" at the level given)
// and the record of the "hist" channel that the status routes serve.
//
// A failure that lasts from one pass to the next (the database away) is a
// road of the server's outage report (outage_report.h), named by its key:
// told at its level when it starts and at debug while it lasts (its texts
// name each envelope that waits, so only the first is told), and its end
// once at info with how long it lasted: a database outage writes two lines,
// not a few a second.
//
// The history worker's thread only. The server object holds it (its
// construction needs the whole type), so it lives beside the server object;
// the history import (events/uploaded_history_import.cpp) is its user.
#include <map>
#include <set>
#include <string>

#include "zavt/log.h"

class cVantorServer;

class EventRoadReport {
 public:
  explicit EventRoadReport(cVantorServer& server);

  // One failure: logged at `level` and written to "hist" as {ret, func,
  // line, text}.
  void failure(int ret, const char* func, int line, const std::string& text,
               vantor::log::Level level = vantor::log::Level::error) const;

  // A failure that lasts, on the road `key`: told as failure() when it
  // starts, at debug while it lasts. `overText` is what the info line says
  // when it ends.
  void lasting(const std::string& key, int ret, const char* func, int line,
               const std::string& text, const std::string& overText,
               vantor::log::Level level = vantor::log::Level::error);
  bool ongoing(const std::string& key) const { return ongoing_.count(key) != 0; }

  // Ends a pass that looked at everything its lasting failures depend on:
  // each one it did not meet is over, told once at info.
  void EndPass();

 private:
  cVantorServer& server_;
  // Lasting failures under way, with their over texts, and those met in
  // this pass.
  std::map<std::string, std::string> ongoing_;
  std::set<std::string> metThisPass_;
};
