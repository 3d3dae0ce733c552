// The grid the rows of a synchronisation pass start on (sinc_pace.h).
#include "vantor-server/sync/sinc_pace.h"

#include <cstdint>

#include "vantor-server/server/cadences.h"
#include "vantor-server/server/start_pacer.h"
#include "vantor-server/server/vantor_server.h"

namespace {

// Each thread paces its own rows.
StartPacer& rowPacer() {
  thread_local StartPacer pacer(vantor::cadence::kHubRowSpacingMs * int64_t{1000},
                                vantor::cadence::kHubRowCatchUpRows);
  return pacer;
}

}  // namespace

void SincPaceRestart() { rowPacer().Restart(); }

void cVantorServer::Yield(int) { rowPacer().Pace(); }
