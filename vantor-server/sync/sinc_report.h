#pragma once
// What the synchronisation road tells the operator when something goes
// wrong. A failure is told in one call to both places an operator looks:
// the log (warning or error, with the client id and the step) and the status
// channel the web routes serve. Each step family (the pass, the user
// removal, the media write) keeps one reporter named after itself, so no
// reason ends in a buffer nobody reads or in the debug printer alone.
#include <string>

#include "zavt/log.h"

class cVantorServer;
class StatusChannel;

// The log line of the synchronisation road: "clienteid: <id> <step>: <text>"
// at `level`. For notes that carry no status record.
void SincLog(vantor::log::Level level, int clientId, const char* step, const std::string& text);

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

 private:
  cVantorServer& server_;
  const char* step_;
};
