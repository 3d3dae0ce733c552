/*
 * Hands out the client configuration through a source that can be swapped at run time. The
 * installed source is shared by all request threads under one mutex, and the settings-based
 * default serves whenever none is installed.
 */
#include "web/web_client_config.h"

#include <memory>
#include <mutex>

#include "zavt/settings.h"
#include "zavt/zavt_vantor.h"

namespace ZAVT {
namespace {

std::mutex sourceMutex;
std::shared_ptr<const WebClientConfigSource> installedSource;  // guarded by sourceMutex

// Returns a counted copy, so the caller runs the source without holding the mutex, and a source
// replaced during a call lives until that call ends.
std::shared_ptr<const WebClientConfigSource> currentSource() {
  std::lock_guard lock(sourceMutex);
  return installedSource;
}

// The client library's own view of the installation's client: its
// configuration object, filled from the settings.
bool defaultSource(int clientId, WebClientConfig& out) {
  zavt_vantor config(clientId, true);
  out.cfginuse = config.Sysconfig_GetJson();
  out.cliente = nlohmann::json{{"id", config.ClientId()}, {"nome", config.ClientName()}};
  out.vantorStrConn = config.ConnInfo();
  out.vantorStrConnRo = config.ConnInfoReport();
  out.kordexStrConn = config.HubAddress();
  out.kordexStrConnRo = out.kordexStrConn;
  return true;
}

}  // namespace

void SetWebClientConfigSource(WebClientConfigSource source) {
  std::shared_ptr<const WebClientConfigSource> next;
  // An empty function leaves `next` null, and null is what makes GetWebClientConfig use the
  // default.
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
  auto id = vantor::Settings::instance().getInt("client_id", vantor::defaults::kClientId);
  return static_cast<int>(id.value_or(vantor::defaults::kClientId));
}

}  // namespace ZAVT
