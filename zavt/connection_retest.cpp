#include "zavt/connection_retest.h"

#include <atomic>

namespace ZAVT::aconnectionshttp {
namespace {
std::atomic<uint64_t> g_requests{0};
std::atomic<bool> g_pending{false};
}  // namespace

void ForceRetest() {
  g_requests.fetch_add(1);
  g_pending.store(true);
}

uint64_t RetestRequests() { return g_requests.load(); }

bool TakeRetestRequest() { return g_pending.exchange(false); }

}  // namespace ZAVT::aconnectionshttp
