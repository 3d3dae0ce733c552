/*
 * Writes failures to the log and the hist channel, and works out which lasting ones have ended:
 * lasting() marks a road as met, and EndPass() reports the unmarked roads as working, then clears
 * the marks for the next pass.
 */
#include "vantor-server/server/event_road_report.h"

#include "vantor-server/server/status_channel.h"
#include "vantor-server/server/vantor_server.h"

EventRoadReport::EventRoadReport(cVantorServer& server) : server_(server) {}

void EventRoadReport::failure(int ret, const char* func, int line, const std::string& text,
                              vantor::log::Level level) const {
  vantor::log::write(level, func, line, "clienteid: %d %s", server_.clientId, text.c_str());
  server_.hist.WriteRecord(ret, func, line, text);
}

void EventRoadReport::lasting(const std::string& key, int ret, const char* func, int line,
                              const std::string& reason, const std::string& detail,
                              const std::string& overText, vantor::log::Level level) {
  // A repeated key overwrites the text, so the latest one is used when the road ends.
  roads_[key] = overText;
  metThisPass_.insert(key);
  server_.outages.Failed(key, reason, level, func, line);
  if (!detail.empty())
    vantor::log::write(vantor::log::Level::debug, func, line, "clienteid: %d %s: %s",
                       server_.clientId, key.c_str(), detail.c_str());
  server_.hist.WriteRecord(ret, func, line, detail.empty() ? reason : detail + ": " + reason);
}

void EventRoadReport::EndPass() {
  // Roads are not removed from roads_, so Worked is called again on each later pass that does not
  // meet them.
  for (const auto& [road, overText] : roads_)
    if (metThisPass_.count(road) == 0) server_.outages.Worked(road, overText);
  metThisPass_.clear();
}
