#pragma once
// What the event road (the history import and the saves of its events)
// tells the operator when something fails. One call writes both places an
// operator looks: the log line ("clienteid: <id> <text>" at the level given)
// and the record of the "hist" channel that the status routes serve.
//
// A failure that lasts from one pass to the next (the database away) is a
// road of the server's outage report (outage_report.h), named by its key:
// its reason told at its level when the outage starts or the reason is new,
// at debug while it lasts (what it holds up, each envelope that waits, only
// at debug), and its end once at info with how long it lasted: a database
// outage writes two lines, not a few a second. The outage report alone
// remembers what fails; this report knows only the roads it speaks for and
// which of them it met in the pass under way.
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

  // A failure that lasts, on the road `key`, for `reason`: told through
  // the outage report (see above), `detail` (what waits; may be empty) at
  // debug, and written to "hist" as {ret, func, line, "<detail>: <reason>"}
  // on every call. `overText` is what the info line says when it ends.
  void lasting(const std::string& key, int ret, const char* func, int line,
               const std::string& reason, const std::string& detail,
               const std::string& overText,
               vantor::log::Level level = vantor::log::Level::error);

  // Ends a pass that looked at everything its lasting failures depend on:
  // each road it did not meet is over, told once at info.
  void EndPass();

 private:
  cVantorServer& server_;
  // The roads of lasting failures, with their over texts, and those met in
  // this pass.
  std::map<std::string, std::string> roads_;
  std::set<std::string> metThisPass_;
};
