// The check of the history folders at the server start, and the making of
// the import's temporary folder.
#include "vantor-server/server/vantor_server.h"
#include "zavt/log.h"
#include "zavt/private_temp_folder.h"
#include "zavt/system.h"

void cVantorServer::SincHistorico_Process_Master_UploadedData_Init() {
  LOGD("Iniciando");
  for (const u_string& path : {Path_Uploaded(), Path_UploadedProcessed()}) {
    LOGD("%s", path.c_str());
    if (!ZAVT::sDirectory::Exists(path)) LOGE("FALHA, DIRETORIO NAO EXISTE: %s", path.c_str());
  }
  // The import's own folder of temporary files, made now (mode 0700) and
  // checked again by every pass that uses it.
  std::string temp, error;
  if (!ZAVT::PrivateTempFolder(temp, error))
    LOGE("clienteid: %d pasta temporária inutilizável: %s", clientId, error.c_str());
}
