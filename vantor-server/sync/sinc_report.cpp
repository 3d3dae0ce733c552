/*
 * Tells a failure twice: the log line carries the row's name, the status record only the bare
 * text. Failures that end the pass go to the outage report under kSincPassRoad, the road a
 * completed pass reports as working again.
 */
#include "vantor-server/sync/sinc_report.h"

#include "vantor-server/server/hub_link_status.h"
#include "vantor-server/server/status_channel.h"
#include "vantor-server/server/vantor_server.h"
#include "zavt/zavt_vantor.h"

namespace {

std::string withRow(const std::string& row, const std::string& text) {
  return row.empty() ? text : row + ": " + text;
}

}  // namespace

void SincLog(vantor::log::Level level, int clientId, const char* step, const std::string& text,
             int line) {
  vantor::log::write(level, step, line, "clienteid: %d %s: %s", clientId, step, text.c_str());
}

// The step pointer is kept, not copied, so its text must outlive the reporter; kSincPassFunc does.
SincReport::SincReport(cVantorServer& server, const char* step) : server_(server), step_(step) {}

void SincReport::failure(int ret, int line, const std::string& text, vantor::log::Level level,
                         const std::string& row) const {
  failure(server_.sinc, ret, line, text, level, row);
}

void SincReport::failure(StatusChannel& channel, int ret, int line, const std::string& text,
                         vantor::log::Level level, const std::string& row) const {
  SincLog(level, server_.clientId, step_, withRow(row, text), line);
  channel.WriteRecord(ret, step_, line, text);
}

void SincReport::cut(int ret, int line, const std::string& text, const std::string& row) const {
  server_.outages.Failed(kSincPassRoad, withRow(row, text), vantor::log::Level::error, step_, line);
  server_.sinc.WriteRecord(ret, step_, line, text);
}

void SincReport::hubCut(int ret, int line, const std::string& text, const std::string& row) const {
  // The link state decides whose outage this is: with the link up, the failure belongs to the pass
  // and takes the ordinary cut; otherwise ReportHubLink tells it after the record is written.
  if (!HubLinkStatusOf(server_.config->HubHandle()).failed) {
    cut(ret, line, text, row);
    return;
  }
  SincLog(vantor::log::Level::debug, server_.clientId, step_, withRow(row, text), line);
  server_.sinc.WriteRecord(ret, step_, line, text);
  ReportHubLink(server_, step_, line);
}
