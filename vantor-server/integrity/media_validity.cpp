// Media whose validity date has passed are disabled and queued for the hub.
#include <string>

#include "utils/data_reader.h"
#include "utils/sinc_codes.h"
#include "vantor-server/integrity/lent_connection.h"
#include "vantor-server/server/vantor_server.h"
#include "vantor-server/sync/sinc_queues.h"
#include "zavt/log.h"
#include "zavt/zavt_vantor.h"

namespace {
constexpr const char* kValidityCheck = "VANTOR_checkMidiaValidade";
}  // namespace

void cVantorServer::VANTOR_checkMidiaValidade(cBD* lender) {
  ZAVT::DataReader reader(kValidityCheck);
  ConnectCheckReader(reader, config->ConnInfo(), lender);
  // SINC_TO_SEND makes the next synchronisation pass send the disabled
  // state. A medium that has left the hub (on its way off it, or off it), or
  // whose owner has, is left as it is: sending it again would cancel its
  // removal. A medium without a code is left as it is too.
  reader.exec(std::string("UPDATE tblmidias SET sinc=" SINC_SQL(SINC_TO_SEND) ",habilitado='2' "
                          "WHERE  (sinc NOT IN " SINC_LEFT_THE_HUB_CODES " AND enb_validade=1 AND "
                          "(habilitado<>'2') AND data_validade<=NOW() AND NOT ") +
              kSincOwnerLeftTheHub + " )");
  // Runs every 30 seconds: a failure is told once while it lasts.
  if (reader.HasError())
    outages.Failed(kValidityCheck, reader.error.c_str(), vantor::log::Level::error);
  else
    outages.Worked(kValidityCheck);
}
