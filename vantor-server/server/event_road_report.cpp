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
                              const std::string& text, const std::string& overText,
                              vantor::log::Level level) {
  metThisPass_.insert(key);
  if (ongoing_.count(key) != 0) {
    vantor::log::write(vantor::log::Level::debug, func, line, "clienteid: %d %s: %s",
                       server_.clientId, key.c_str(), text.c_str());
    return;
  }
  ongoing_[key] = overText;
  server_.outages.Failed(key, text, level, func, line);
  server_.hist.WriteRecord(ret, func, line, text);
}

void EventRoadReport::EndPass() {
  for (auto it = ongoing_.begin(); it != ongoing_.end();) {
    if (metThisPass_.count(it->first) != 0) {
      ++it;
      continue;
    }
    server_.outages.Worked(it->first, it->second);
    it = ongoing_.erase(it);
  }
  metThisPass_.clear();
}
