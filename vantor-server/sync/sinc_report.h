#pragma once
// What the synchronisation road tells the operator when something goes
// wrong. A failure is told in one call to both places an operator looks:
// the log (warning or error, with the client id and the step) and the status
// channel the web routes serve. Each step family (the pass, the user
// removal, the media write) keeps one reporter named after itself, so no
// reason ends in a buffer nobody reads or in the debug printer alone.
//
// A failure that ends the pass comes back on the next pass while its cause
// lasts (a hub away, a database that refuses a statement): its record is
// written every time, its log line goes through the server's outage report
// (server/outage_report.h), so the operator reads it once per outage and
// once more when a pass completes again.
#include <string>

#include "zavt/log.h"

class cVantorServer;
class StatusChannel;

// The synchronisation worker's roads in the server's outage report: its
// database (the data step's connection and the check for resynchronisation
// requests) and its pass. The hub is a road of its own (server's kHubRoad).
inline constexpr const char* kSincDatabaseRoad = "sincronismo: banco de dados";
inline constexpr const char* kSincPassRoad = "SincData";

// The log line of the synchronisation road: "clienteid: <id> <step>: <text>"
// at `level`, with the caller's line as its source. For notes that carry no
// status record.
void SincLog(vantor::log::Level level, int clientId, const char* step, const std::string& text,
             int line = __builtin_LINE());

class SincReport {
 public:
  // `step` names the function in the log and in the status records.
  SincReport(cVantorServer& server, const char* step);

  // Logs the text at `level` and writes {ret, line, text} to the channel
  // `sinc`. `row`, when given, names the row in the log line only ("usuario
  // 17"): the record keeps its own text.
  void failure(int ret, int line, const std::string& text,
               vantor::log::Level level = vantor::log::Level::error,
               const std::string& row = "") const;
  // The same on another channel of the server.
  void failure(StatusChannel& channel, int ret, int line, const std::string& text,
               vantor::log::Level level = vantor::log::Level::error,
               const std::string& row = "") const;
  // A failure that ends the pass: its record on `sinc` as failure() writes
  // it, its log line (error) on the pass's road of the outage report.
  void cut(int ret, int line, const std::string& text, const std::string& row = "") const;
  // The same after a hub command failed. When the hub did not answer it, the
  // outage is the hub's: told on the hub's road, with the exchange's reason
  // (ReportHubLink); the line here is debug.
  void hubCut(int ret, int line, const std::string& text, const std::string& row = "") const;

 private:
  cVantorServer& server_;
  const char* step_;
};
