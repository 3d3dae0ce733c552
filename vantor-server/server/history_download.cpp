// What the history tick keeps from one pass to the next (history_download.h).
#include "vantor-server/server/history_download.h"

#include "zavt/hub_wire_format.h"
#include "zavt/settings.h"

HistoryDownloadState::HistoryDownloadState(int clientId) {
  http_.UseMbedTls();
  http_.SetCaFile(vantor::Settings::instance().get("hub_ca_file"));
  http_.PutHeader(ZAVT::hubwire::kClientIdKey, clientId);
}

bool HistoryDownloadState::NewFailure(const std::string& key) {
  thisPass_.insert(key);
  return lastPass_.count(key) == 0;
}

void HistoryDownloadState::EndPass() {
  lastPass_.swap(thisPass_);
  thisPass_.clear();
}
