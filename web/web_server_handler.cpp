#include "web/web_server_handler.h"

#include <exception>

#include "web/civet_request.h"
#include "web/json_tolerant.h"
#include "zavt/log.h"

namespace ZAVT {
namespace {

const char* const kInternalError = "Erro interno ao atender a requisição";

// A hook that throws has either replied already or not; either way the
// client gets exactly one reply and civetweb a handled request.
bool answerFailure(WS_ZAVT_Common& context, const char* what) {
  const mg_request_info* ri = mg_get_request_info(context.connection());
  LOGE("%s %s: %s", ri != nullptr && ri->request_method ? ri->request_method : "?",
       ri != nullptr && ri->local_uri ? ri->local_uri : "?", what);
  if (!context.Replied()) {
    try {
      context.SendError("%s", kInternalError);
    } catch (...) {
      // The connection is closed after this request in any case.
    }
  }
  return true;
}

}  // namespace

bool WebServerHandler::dispatch(Method method, CivetServer* server, mg_connection* conn) {
  WS_ZAVT_Common context;
  server_.store(server);
  try {
    context.SetConnection(conn);
    if (checkClientIdInHeader()) {
      int id = CIVET_GetHeaderValue(conn, "clienteid").ToInt();
      if (id > 0) context.clienteid = id;
    }
    int result = 0;
    switch (method) {
      case Method::get:
        result = handleGet(context);
        break;
      case Method::head:
        result = handleHead(context);
        break;
      case Method::del:
        result = handleDelete(context);
        break;
    }
    return result != 0;
  } catch (const std::exception& e) {
    return answerFailure(context, e.what());
  } catch (...) {
    return answerFailure(context, "unknown exception");
  }
}

bool WebServerHandler::dispatchPost(CivetServer* server, mg_connection* conn) {
  WS_ZAVT_Common context;
  server_.store(server);
  try {
    context.SetConnection(conn);
    int result;
    if (Upload_Enable() &&
        CIVET_GetHeaderValue(conn, "Content-Type").find("multipart/form-data") !=
            std::string::npos) {
      result = Upload(context);
    } else {
      u_string body = context.GetPostValue();
      result = handlePost(context, body);
    }
    return result != 0;
  } catch (const std::exception& e) {
    return answerFailure(context, e.what());
  } catch (...) {
    return answerFailure(context, "unknown exception");
  }
}

bool WebServerHandler::handleGet(CivetServer* server, mg_connection* conn) {
  return dispatch(Method::get, server, conn);
}

bool WebServerHandler::handlePost(CivetServer* server, mg_connection* conn) {
  return dispatchPost(server, conn);
}

bool WebServerHandler::handleHead(CivetServer* server, mg_connection* conn) {
  return dispatch(Method::head, server, conn);
}

bool WebServerHandler::handleDelete(CivetServer* server, mg_connection* conn) {
  return dispatch(Method::del, server, conn);
}

int WebServerHandler::handleGet(WS_ZAVT_Common&) { return 0; }

bool WebServerHandler::checkClientIdInHeader() { return false; }

int WebServerHandler::handlePost(WS_ZAVT_Common&, u_string&) { return 0; }

bool WebServerHandler::Upload_Enable() { return false; }

int WebServerHandler::handleDelete(WS_ZAVT_Common&) { return 0; }

nlohmann::json WebServerHandler::json_parse(const u_string& text) {
  return JsonParseOrError(std::string_view(text), kJsonParseErrorWeb);
}

}  // namespace ZAVT
