// The container's server list as its readers take it (the status routes, the
// workers, the tests), the wait of a worker slot without a server, and the
// client id that 0 stands for. The workers and
// the start of a server are the application's: app/vantor_server_multi.cpp.
#include "vantor-server/server/vantor_server_multi.h"

#include "vantor-server/server/vantor_server.h"
#include "zavt/settings.h"

int32_t cVantorServerMulti::defaultClientId() {
  const auto id = vantor::Settings::instance().getInt("client_id", vantor::defaults::kClientId);
  return static_cast<int32_t>(id.value_or(vantor::defaults::kClientId));
}

cVantorServerMulti::cVantorServerMulti() = default;

// The servers stay: worker, task and web threads may still hold them.
cVantorServerMulti::~cVantorServerMulti() = default;

std::vector<cVantorServer*> cVantorServerMulti::Servers() const {
  std::lock_guard lock(serversLock);
  std::vector<cVantorServer*> all;
  for (const Entry& e : servers) all.push_back(e.server);
  return all;
}

std::vector<cVantorServer*> cVantorServerMulti::StartedServers() const {
  std::lock_guard lock(serversLock);
  std::vector<cVantorServer*> started;
  for (const Entry& e : servers)
    if (e.started) started.push_back(e.server);
  return started;
}

void cVantorServerMulti::WaitForServerInSlot(int32_t slot) {
  std::unique_lock lock(serversLock);
  serversChanged.wait(lock, [&] {
    for (const Entry& e : servers)
      if (e.started && e.server->slot == slot) return true;
    return false;
  });
}

cVantorServer* cVantorServerMulti::FindServer(int32_t clientId) const {
  if (clientId == 0) clientId = defaultClientId();
  std::lock_guard lock(serversLock);
  for (const Entry& e : servers)
    if (e.server->clientId == clientId) return e.server;
  return nullptr;
}
