// Media whose validity date has passed are disabled and queued for the hub.
#include "utils/data_reader.h"
#include "vantor-server/vantor_server.h"
#include "zavt/log.h"
#include "zavt/zavt_vantor.h"

void cVantorServer::VANTOR_checkMidiaValidade() {
  ZAVT::DataReader reader("VANTOR_checkMidiaValidade");
  reader.Connect(config->ConnInfo());
  // sinc '0' makes the next synchronisation pass send the disabled state.
  reader.execFmt(
      "UPDATE tblmidias SET sinc='0',habilitado='2' WHERE  (sinc<>'2' AND sinc<>'D' AND "
      "enb_validade=1 AND (habilitado<>'2') AND data_validade<=NOW() )");
  if (reader.HasError()) LOGI("ERRO: %s", reader.error.c_str());
}
