// Stand-ins for the side effects of a stored access event (the credential's
// presence status with occupancy, and the visitor's visit and badge), which
// are not built yet; the occupancy work replaces this file. Until then each
// changes nothing (no visit is found for a visitor's event).
#include "vantor-server/event_record.h"
#include "vantor-server/not_built_yet.h"
#include "vantor-server/vantor_server.h"

void cVantorServer::VANTOR_EVENTO_UpdateMidiaStatus(cBD* /*db*/, tpEVTSalvarBd* /*event*/) {
  VANTOR_NOT_BUILT_YET("the presence status and occupancy of credentials from access events");
}

void cVantorServer::ProcessInformationVisitor(cBD* /*db*/, tpEVTSalvarBd* /*event*/,
                                              int* visitId) {
  if (visitId != nullptr) *visitId = 0;
  VANTOR_NOT_BUILT_YET("the visits and badges of visitors from access events");
}
