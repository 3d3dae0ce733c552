// Stand-ins for the multipart upload of the web handlers, which is not built
// yet; the upload reader replaces this file. No handler enables uploads
// (Upload_Enable answers false), so neither is reached today.
#include "web/web_server_handler.h"
#include "zavt/log.h"

namespace ZAVT {

int WebServerHandler::handleHead(WS_ZAVT_Common& context) {
  (void)context;
  if (!Upload_Enable()) return 0;
  LOGW_ONCE("handleHead: upload resume query not built yet");
  return 0;
}

int WebServerHandler::Upload(WS_ZAVT_Common&) {
  LOGW_ONCE("Upload: not built yet");
  return 0;
}

}  // namespace ZAVT
