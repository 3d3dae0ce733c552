// Media whose validity date has passed are disabled and queued for the hub.
#include <string>

#include "utils/data_reader.h"
#include "vantor-server/server/vantor_server.h"
#include "vantor-server/sync/sinc_queues.h"
#include "zavt/log.h"
#include "zavt/zavt_vantor.h"

void cVantorServer::VANTOR_checkMidiaValidade() {
  ZAVT::DataReader reader("VANTOR_checkMidiaValidade");
  reader.Connect(config->ConnInfo());
  // sinc '0' makes the next synchronisation pass send the disabled state.
  // A medium on its way off the hub or off it ('2', '6', '7', 'D'), or whose
  // owner has left the hub, is left as it is: sending it again would cancel
  // its removal.
  reader.exec(std::string("UPDATE tblmidias SET sinc='0',habilitado='2' WHERE  (sinc<>'2' AND "
                          "sinc<>'D' AND sinc<>'6' AND sinc<>'7' AND enb_validade=1 AND "
                          "(habilitado<>'2') AND data_validade<=NOW() AND NOT ") +
              kSincOwnerLeftTheHub + " )");
  if (reader.HasError()) LOGE("ERRO: %s", reader.error.c_str());
}
