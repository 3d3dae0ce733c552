// The server object's live-event target: made once per server, handed to
// the hub SDK as callback data, and cut from the server by its destructor.
#include "vantor-server/server/live_event_target.h"

#include <mutex>
#include <vector>

#include "vantor-server/server/vantor_server.h"

namespace {

// Guards the making of targets and their list.
std::mutex g_targetLock;
std::vector<LiveEventTarget*>& keptTargets() {
  static auto* targets = new std::vector<LiveEventTarget*>;
  return *targets;
}

}  // namespace

void* cVantorServer::LiveEventUserData() {
  std::lock_guard made(g_targetLock);
  if (liveEventTarget_ == nullptr) {
    auto* target = new LiveEventTarget;
    target->server = this;
    target->clientId = clientId;
    keptTargets().push_back(target);
    liveEventTarget_ = target;
  }
  return liveEventTarget_;
}

void cVantorServer::EndLiveEvents() {
  LiveEventTarget* target = nullptr;
  {
    std::lock_guard made(g_targetLock);
    target = liveEventTarget_;
  }
  if (target == nullptr) return;
  std::lock_guard hold(target->lock);
  target->server = nullptr;
}
