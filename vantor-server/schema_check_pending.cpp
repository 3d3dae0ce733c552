// The schema check is not part of this build yet: callers go on as if it
// had nothing to do, and its pending flag stays as they left it.
#include <atomic>

#include "vantor-server/vantor_server.h"
#include "zavt/log.h"

int cVantorServer::CheckTable(int) {
  static std::atomic<bool> said{false};
  if (!said.exchange(true)) LOGW("not built yet: the schema upgrade");
  return 0;
}
