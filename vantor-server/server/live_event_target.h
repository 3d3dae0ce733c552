// What the hub handle's callback data points at: one per server object,
// kept for the life of the process. The server's destructor clears `server`
// under `lock`; the callback holds `lock` for as long as it uses the server,
// so the destructor waits for a callback in progress and a later one finds
// nothing.
#pragma once

#include <cstdint>
#include <mutex>

class cVantorServer;

struct LiveEventTarget {
  std::mutex lock;
  cVantorServer* server = nullptr;  // guarded by lock
  int clientId = 0;                 // constant once made
  // Guarded by lock: live events the database failed (each one lost: the
  // hub keeps no copy for this road). Whether they fail now is the server's
  // outage report's to remember.
  uint64_t lost = 0;
};
