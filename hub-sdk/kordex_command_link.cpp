// The raw TCP command link (port 1003): its thread and its send callback.
#include <atomic>

#include "hub-sdk/kordex_link.h"
#include "zavt/log.h"

void tkConectar(cKORDEX_CMD* /*handle*/) {
  static std::atomic<bool> told{false};
  if (!told.exchange(true)) LOGW("tkConectar: the TCP command link is not built yet");
}

int cKORDEX_CMD::psend(const void* /*context*/) {
  static std::atomic<bool> told{false};
  if (!told.exchange(true)) LOGW("psend: the TCP command link is not built yet");
  return 1;
}
