// The reply writers and the dispatch of a request to its route.
#include <cstring>

#include "fcgi/fcgi_json.h"

namespace {

// The compact form of the JSON library; invalid UTF-8 never throws out of a
// handler.
std::string compact(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void put(FCGX_Request* request, const std::string& text) {
  FCGX_PutStr(text.data(), static_cast<int>(text.size()), request->out);
}

}  // namespace

void u_SEND_JSON_RET(FCGX_Request* request, int ret, const char* retdesc) {
  u_SEND_JSON(request, {{"ret", ret}, {"retdesc", retdesc != nullptr ? retdesc : ""}});
}

void u_SEND_JSON(FCGX_Request* request, const nlohmann::json& value) {
  u_SEND_JSON_HEADER(request);
  put(request, "[\n" + compact(value) + "]\n");
}

int u_SEND_JSON_HEADER(FCGX_Request* request) {
  FCGX_PutS(kFcgiJsonHeader, request->out);
  return 0;
}

void u_GET_URI_PATH(const char* uri, std::string& path) {
  if (uri == nullptr) {
    path.clear();
    return;
  }
  path.assign(uri, std::strcspn(uri, "?"));
}

int u_FCGI_DISPATCH(FCGX_Request* request, const tpFCGI_ROUTE* routes) {
  std::string path;
  u_GET_URI_PATH(FCGX_GetParam("REQUEST_URI", request->envp), path);
  for (const tpFCGI_ROUTE* route = routes; route != nullptr && route->handler != nullptr; ++route) {
    if (route->path != nullptr && path == route->path) return route->handler(request);
  }
  return kFcgiNoRoute;
}
