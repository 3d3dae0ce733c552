// Stand-ins for the side effects of a stored access event (the credential's
// presence status with occupancy, and the visitor's visit and badge), which
// are not built yet. Each logs once and changes nothing.
#include <atomic>

#include "vantor-server/event_record.h"
#include "vantor-server/vantor_server.h"
#include "zavt/log.h"

void cVantorServer::VANTOR_EVENTO_UpdateMidiaStatus(cBD* /*db*/, tpEVTSalvarBd* /*event*/) {
  static std::atomic<bool> said{false};
  if (!said.exchange(true))
    LOGW("not built yet: the presence status and occupancy of credentials from access events");
}

void cVantorServer::ProcessInformationVisitor(cBD* /*db*/, tpEVTSalvarBd* /*event*/,
                                              int* visitId) {
  if (visitId != nullptr) *visitId = 0;
  static std::atomic<bool> said{false};
  if (!said.exchange(true))
    LOGW("not built yet: the visits and badges of visitors from access events");
}
