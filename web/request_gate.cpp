#include "web/request_gate.h"

#include <civetweb.h>
#include <strings.h>

#include <cstring>

#include "web/civet_reply.h"
#include "web/web_server.h"
#include "web/web_server_handler.h"

namespace ZAVT {
namespace {

constexpr unsigned kDocumentRootMethods = kWebGet | kWebHead;

const char* const kNoWebSocket = "Este servidor não atende WebSocket";
const char* const kOtherServer = "A requisição é dirigida a outro servidor";
const char* const kBadRequest = "Requisição inválida";

// Whether civetweb reached the request of the connection this worker thread
// serves: then civetweb or a handler has answered it. civetweb calls
// begin_request, http_error and connection_close of one connection on the
// worker thread that serves it, and a worker serves one connection at a time.
thread_local bool t_requestReached = false;

const WebServer* webServerOf(const mg_connection* conn) {
  const auto* civet = static_cast<const CivetServer*>(mg_get_user_data(mg_get_context(conn)));
  return civet != nullptr ? static_cast<const WebServer*>(civet->getUserContext()) : nullptr;
}

bool isWebSocketUpgrade(mg_connection* conn) {
  const char* upgrade = mg_get_header(conn, "Upgrade");
  return upgrade != nullptr && strcasestr(upgrade, "websocket") != nullptr;
}

// The methods the target of the request takes; 0 when it is a handler of
// civetweb's own kind, which decides for itself.
unsigned methodsOf(mg_connection* conn, const char* uri) {
  const WebServer* server = webServerOf(conn);
  CivetHandler* handler = server != nullptr ? server->HandlerFor(uri) : nullptr;
  if (handler == nullptr) return kDocumentRootMethods;
  auto* ours = dynamic_cast<WebServerHandler*>(handler);
  return ours != nullptr ? ours->Methods() : 0;
}

int beginRequest(mg_connection* conn) {
  t_requestReached = true;
  // Every connection closes after its one request (keep-alive is off).
  // Saying so to civetweb also keeps it from reading and discarding, after
  // the reply, a request body that nobody read: a client could trickle such
  // a body for ever and hold the worker.
  mg_disable_connection_keep_alive(conn);
  const mg_request_info* ri = mg_get_request_info(conn);
  if (ri == nullptr) return 0;
  if (isWebSocketUpgrade(conn)) {
    CivetSendRefusal(conn, "400 Bad Request", kNoWebSocket);
    return 400;
  }
  const unsigned allowed = methodsOf(conn, ri->local_uri);
  if (allowed != 0 && (WebServerHandler::MethodBit(ri->request_method) & allowed) == 0) {
    WebServerHandler::RefuseMethod(conn, allowed);
    return 405;
  }
  return 0;
}

int httpError(mg_connection*, int, const char*) {
  t_requestReached = true;
  return 1;  // civetweb writes its own error reply
}

// A target in absolute form ("http://host/path"), which civetweb serves only
// when it names this server's port.
bool absoluteTarget(const char* target) {
  for (const char* scheme : {"http://", "https://", "ws://", "wss://"})
    if (strncasecmp(target, scheme, std::strlen(scheme)) == 0) return true;
  return false;
}

void connectionClose(const mg_connection* closing) {
  const bool reached = t_requestReached;
  t_requestReached = false;
  if (reached) return;
  const mg_request_info* ri = mg_get_request_info(closing);
  // Without a parsed request line there is nothing to answer: the client
  // sent no whole request head in time, or nothing.
  if (ri == nullptr || ri->request_method == nullptr || ri->request_uri == nullptr) return;
  // civetweb hands the connection over still open; only its own reply
  // writer needs it writable.
  auto* conn = const_cast<mg_connection*>(closing);
  if (absoluteTarget(ri->request_uri)) {
    CivetSendRefusal(conn, "421 Misdirected Request", kOtherServer);
  } else if ((WebServerHandler::MethodBit(ri->request_method) & kDocumentRootMethods) == 0) {
    WebServerHandler::RefuseMethod(conn, kDocumentRootMethods);
  } else {
    CivetSendRefusal(conn, "400 Bad Request", kBadRequest);
  }
}

}  // namespace

CivetCallbacks RequestGateCallbacks() {
  CivetCallbacks callbacks;
  callbacks.begin_request = beginRequest;
  callbacks.http_error = httpError;
  callbacks.connection_close = connectionClose;
  return callbacks;
}

}  // namespace ZAVT
