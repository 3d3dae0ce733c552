/*
 * Turns civetweb's callbacks into calls of the handler's method hooks. Each request is first
 * checked against the methods the handler takes, then gets its own context on the stack, and the
 * hook's int becomes civetweb's "handled" flag. POST has a separate path, because the choice
 * between upload and plain body and the size check must come before any body is read. Exceptions
 * from either path end in one helper that replies only if nothing was sent yet. The handler object
 * itself is shared by concurrent requests, so request state belongs in the context.
 */
#include "web/web_server_handler.h"

#include <cstring>
#include <exception>
#include <utility>

#include "web/civet_reply.h"
#include "web/civet_request.h"
#include "web/json_tolerant.h"
#include "zavt/log.h"

namespace ZAVT {
namespace {

const char* const kInternalError = "Erro interno ao atender a requisição";
const char* const kMethodNotAllowed = "Método não permitido";
const char* const kBodyTooLarge = "Corpo da requisição grande demais";

// A hook that throws has either replied already or not; either way the
// client gets exactly one reply and civetweb a handled request.
bool answerFailure(WS_ZAVT_Common& context, const char* what) {
  const mg_request_info* ri = mg_get_request_info(context.connection());
  LOGE("%s %s: %s", ri != nullptr && ri->request_method ? ri->request_method : "?",
       ri != nullptr && ri->local_uri ? ri->local_uri : "?", what);
  if (!context.Replied()) {
    try {
      // The text goes through "%s" because SendError's first argument is a printf format.
      context.SendError("%s", kInternalError);
    } catch (...) {
      // The connection is closed after this request in any case.
    }
  }
  return true;
}

}  // namespace

unsigned WebServerHandler::Methods() {
  // An override that adds a POST or DELETE hook has to add the bit as well, or the dispatcher
  // answers 405 before the hook is reached.
  return kWebGet | kWebHead | (Upload_Enable() ? kWebPost : 0u);
}

long long WebServerHandler::PostBodyLimit() { return kMaxRequestBodyBytes; }

unsigned WebServerHandler::MethodBit(const char* method) {
  // The comparison is case-sensitive, as HTTP method names are; "get" yields 0.
  if (method == nullptr) return 0;
  if (std::strcmp(method, "GET") == 0) return kWebGet;
  if (std::strcmp(method, "HEAD") == 0) return kWebHead;
  if (std::strcmp(method, "POST") == 0) return kWebPost;
  if (std::strcmp(method, "DELETE") == 0) return kWebDelete;
  return 0;
}

std::string WebServerHandler::AllowValue(unsigned methods) {
  std::string value;
  // The order of this list is the order in the header: kWebGet | kWebPost, 1 | 4 = 5, gives "GET,
  // POST".
  for (const auto& [bit, name] : {std::pair{kWebGet, "GET"}, std::pair{kWebHead, "HEAD"},
                                  std::pair{kWebPost, "POST"}, std::pair{kWebDelete, "DELETE"}}) {
    if ((methods & bit) == 0) continue;
    if (!value.empty()) value += ", ";
    value += name;
  }
  return value;
}

bool WebServerHandler::RefuseMethod(mg_connection* conn, unsigned methods) {
  CivetSendRefusal(conn, "405 Method Not Allowed", kMethodNotAllowed,
                   "Allow: " + AllowValue(methods) + "\r\n");
  return true;
}

bool WebServerHandler::refuseMethod(mg_connection* conn) { return RefuseMethod(conn, Methods()); }

bool WebServerHandler::dispatch(WebMethod method, CivetServer* server, mg_connection* conn) {
  if ((Methods() & method) == 0) return refuseMethod(conn);
  // Declared outside the try block so that it is still alive in the catch clauses, where
  // answerFailure asks it whether a reply was sent.
  WS_ZAVT_Common context;
  server_.store(server);
  try {
    context.SetConnection(conn);
    if (checkClientIdInHeader()) {
      // An absent, zero or negative id leaves the context's own clienteid in place.
      int id = CIVET_GetHeaderValue(conn, "clienteid").ToInt();
      if (id > 0) context.clienteid = id;
    }
    int result = 0;
    switch (method) {
      case kWebGet:
        result = handleGet(context);
        break;
      case kWebHead:
        // Without a HEAD hook of its own, HEAD is GET without the body (the
        // reply writers leave the body out of a HEAD reply).
        result = handleHead(context);
        // All three conditions matter: a HEAD hook that handled or answered the request must not
        // be followed by a second reply, and a handler without GET must not have its GET hook run.
        if (result == 0 && !context.Replied() && (Methods() & kWebGet) != 0)
          result = handleGet(context);
        break;
      case kWebDelete:
        result = handleDelete(context);
        break;
      // POST arrives through dispatchPost; the case only completes the switch.
      case kWebPost:
        break;
    }
    // Zero becomes false, which tells civetweb that the request is still unanswered.
    return result != 0;
  } catch (const std::exception& e) {
    return answerFailure(context, e.what());
  } catch (...) {
    return answerFailure(context, "unknown exception");
  }
}

bool WebServerHandler::dispatchPost(CivetServer* server, mg_connection* conn) {
  // A multipart request counts as an upload only while uploads are on; otherwise it is treated as
  // a plain POST, with the method check and the body limit.
  const bool upload =
      Upload_Enable() && CIVET_GetHeaderValue(conn, "Content-Type").find("multipart/form-data") !=
                             std::string::npos;
  if (!upload && (Methods() & kWebPost) == 0) return refuseMethod(conn);
  const long long limit = PostBodyLimit();
  // Uploads are exempt from this limit, as their reader takes the body in blocks instead of as one
  // text.
  if (!upload && CivetAnnouncedBodyLength(conn) > limit) {
    // Answered before a byte of the body is read; the connection closes
    // after the reply with the body left unread.
    CivetSendRefusal(conn, "413 Payload Too Large", kBodyTooLarge);
    return true;
  }
  WS_ZAVT_Common context;
  server_.store(server);
  try {
    context.SetConnection(conn);
    // Has to precede GetPostValue, which reads the body. An upload passes 0 here instead of
    // PostBodyLimit().
    context.SetBodyLimit(upload ? 0 : limit);
    int result;
    if (upload) {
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
  return dispatch(kWebGet, server, conn);
}

bool WebServerHandler::handlePost(CivetServer* server, mg_connection* conn) {
  return dispatchPost(server, conn);
}

bool WebServerHandler::handleHead(CivetServer* server, mg_connection* conn) {
  return dispatch(kWebHead, server, conn);
}

bool WebServerHandler::handleDelete(CivetServer* server, mg_connection* conn) {
  return dispatch(kWebDelete, server, conn);
}

bool WebServerHandler::handlePut(CivetServer*, mg_connection* conn) { return refuseMethod(conn); }

bool WebServerHandler::handleOptions(CivetServer*, mg_connection* conn) {
  return refuseMethod(conn);
}

bool WebServerHandler::handlePatch(CivetServer*, mg_connection* conn) {
  return refuseMethod(conn);
}

// The default hooks return 0 without replying, so a method that is allowed but not overridden
// falls through to civetweb.
int WebServerHandler::handleGet(WS_ZAVT_Common&) { return 0; }

bool WebServerHandler::checkClientIdInHeader() { return false; }

int WebServerHandler::handlePost(WS_ZAVT_Common&, u_string&) { return 0; }

bool WebServerHandler::Upload_Enable() { return false; }

int WebServerHandler::handleDelete(WS_ZAVT_Common&) { return 0; }

nlohmann::json WebServerHandler::json_parse(const u_string& text) {
  return JsonParseOrError(std::string_view(text), kJsonParseErrorWeb);
}

}  // namespace ZAVT
