// The check of the history folders at the server start, and the making of
// the import's temporary folder.
#include <sys/stat.h>

#include "vantor-server/vantor_server.h"
#include "zavt/log.h"
#include "zavt/private_temp_folder.h"

namespace {
bool isFolder(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}
}  // namespace

void cVantorServer::SincHistorico_Process_Master_UploadedData_Init() {
  LOGI("Iniciando");
  for (const u_string& path : {Path_Uploaded(), Path_UploadedProcessed()}) {
    LOGI("%s", path.c_str());
    if (!isFolder(path)) LOGE("FALHA, DIRETORIO NAO EXISTE: %s", path.c_str());
  }
  // The import's own folder of temporary files, made now (mode 0700) and
  // checked again by every pass that uses it.
  std::string temp, error;
  if (!ZAVT::PrivateTempFolder(temp, error))
    LOGE("clienteid: %d pasta temporária inutilizável: %s", clientId, error.c_str());
}
