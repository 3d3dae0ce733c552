// The check of the history folders at the server start.
#include <sys/stat.h>

#include "vantor-server/vantor_server.h"
#include "zavt/log.h"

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
}
