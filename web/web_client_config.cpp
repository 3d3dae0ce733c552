#include "web/web_client_config.h"

#include <atomic>
#include <memory>
#include <mutex>

#include "zavt/log.h"
#include "zavt/settings.h"

namespace ZAVT {
namespace {

bool defaultSource(int clientId, WebClientConfig& out);

std::mutex sourceMutex;
std::shared_ptr<const WebClientConfigSource> installedSource;  // guarded by sourceMutex

std::shared_ptr<const WebClientConfigSource> currentSource() {
  std::lock_guard lock(sourceMutex);
  return installedSource;
}

bool defaultSource(int clientId, WebClientConfig& out) {
  (void)clientId;
  (void)out;
  static std::atomic<bool> warned{false};
  if (!warned.exchange(true)) LOGW("GetConfigFromCache: not built yet");
  return false;
}

}  // namespace

void SetWebClientConfigSource(WebClientConfigSource source) {
  std::shared_ptr<const WebClientConfigSource> next;
  if (source) next = std::make_shared<const WebClientConfigSource>(std::move(source));
  std::lock_guard lock(sourceMutex);
  installedSource = std::move(next);
}

bool GetWebClientConfig(int clientId, WebClientConfig& out) {
  auto source = currentSource();
  if (source) return (*source)(clientId, out);
  return defaultSource(clientId, out);
}

int WebDefaultClientId() {
  auto id = vantor::Settings::instance().getInt("client_id", 1);
  return id ? static_cast<int>(*id) : 1;
}

}  // namespace ZAVT
