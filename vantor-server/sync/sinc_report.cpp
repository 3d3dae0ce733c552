#include "vantor-server/sync/sinc_report.h"

#include "vantor-server/server/status_channel.h"
#include "vantor-server/server/vantor_server.h"

void SincLog(vantor::log::Level level, int clientId, const char* step, const std::string& text) {
  vantor::log::write(level, step, 0, "clienteid: %d %s: %s", clientId, step, text.c_str());
}

SincReport::SincReport(cVantorServer& server, const char* step) : server_(server), step_(step) {}

void SincReport::failure(int ret, int line, const std::string& text, vantor::log::Level level,
                         const std::string& row) const {
  failure(server_.sinc, ret, line, text, level, row);
}

void SincReport::failure(StatusChannel& channel, int ret, int line, const std::string& text,
                         vantor::log::Level level, const std::string& row) const {
  SincLog(level, server_.clientId, step_, row.empty() ? text : row + ": " + text);
  channel.WriteRecord(ret, step_, line, text);
}
