/*
 * Gives handlers the parameters, headers and body of a civetweb request. A parameter lookup goes
 * through findParam, which tries the query string and only then asks bodyOf for the body. bodyOf
 * keeps the body in the CivetRequestState bound to the connection, so later readers get the stored
 * copy instead of a drained connection. The state therefore has to be bound, with its bodyLimit
 * set, before the first reader asks for the body. Headers, remote address and port come from
 * civetweb's request information and leave the body unread.
 */
#include "web/civet_request.h"

#include <CivetServer.h>
#include <civetweb.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "web/web_client_config.h"
#include "zavt/log.h"

namespace ZAVT {

// The connection keeps just the pointer, so the state must stay alive until it is unbound or the
// connection is no longer used with it.
void CIVET_BindRequestState(mg_connection* conn, CivetRequestState* state) {
  if (conn != nullptr) mg_set_user_connection_data(conn, state);
}

namespace {

// The cast is unchecked: the connection's user-data slot must hold a CivetRequestState or null. A
// caller's own pointer belongs in the state's userData.
CivetRequestState* boundState(mg_connection* conn) {
  return static_cast<CivetRequestState*>(mg_get_user_connection_data(conn));
}

std::string readBody(mg_connection* conn, long long limit) {
  const long long length = CivetAnnouncedBodyLength(conn);
  // A handler that takes no body never has one read for it.
  if (length <= 0 || limit <= 0) return {};
  // The limit is inclusive: with kMaxRequestBodyBytes, a body of 33554432 bytes is read and one
  // byte more is refused.
  if (length > limit) {
    // A body this size is no request of ours; allocating it would let one
    // client exhaust the server's memory.
    LOGW("corpo da requisicao grande demais: %lld bytes", length);
    return {};
  }
  std::string body(static_cast<size_t>(length), '\0');
  size_t got = 0;
  // One mg_read may deliver fewer bytes than asked for, so the loop continues at the offset
  // reached. Zero or a negative result means that nothing more will come and ends it.
  while (got < body.size()) {
    int r = mg_read(conn, body.data() + got, body.size() - got);
    if (r <= 0) break;
    got += static_cast<size_t>(r);
  }
  // Cuts off the zero bytes that were never filled: if 100 bytes were announced and 60 arrived,
  // the body is 60 bytes long.
  body.resize(got);
  return body;
}

const std::string& bodyOf(mg_connection* conn, std::string& scratch) {
  CivetRequestState* state = boundState(conn);
  if (state == nullptr) {
    // The returned reference points into the caller's scratch here, so it is valid only as long as
    // that string lives and stays unchanged.
    scratch = readBody(conn, kMaxRequestBodyBytes);
    return scratch;
  }
  if (!state->bodyRead) {
    state->body = readBody(conn, state->bodyLimit);
    // Set even when the body came back empty or was refused for its size, so the connection is not
    // read again and the warning is not repeated.
    state->bodyRead = true;
  }
  return state->body;
}

// The parameter from the query string, else from a form body.
bool findParam(mg_connection* conn, const char* name, std::string& value) {
  if (conn == nullptr || name == nullptr) return false;
  const mg_request_info* ri = mg_get_request_info(conn);
  if (ri == nullptr) return false;
  // The final 0 asks for the first occurrence of the name. A match here returns before the body is
  // touched: "?id=3" with a form body "id=7" gives 3.
  if (ri->query_string != nullptr &&
      CivetServer::getParam(ri->query_string, std::strlen(ri->query_string), name, value, 0))
    return true;
  std::string scratch;
  const std::string& body = bodyOf(conn, scratch);
  // A body above the form limit is not searched, but it has been read by now and stays in the
  // bound state for CivetRequestBody.
  if (body.empty() || body.size() > kMaxFormBodyBytes) return false;
  return CivetServer::getParam(body.data(), body.size(), name, value, 0);
}

}  // namespace

long long CivetAnnouncedBodyLength(mg_connection* conn) {
  const char* lengthText = conn != nullptr ? mg_get_header(conn, "Content-Length") : nullptr;
  if (lengthText == nullptr) return 0;
  char* end = nullptr;
  const long long length = std::strtoll(lengthText, &end, 10);
  // Text without leading digits leaves `end` at the start and counts as 0, as does a negative
  // number. A value too large for long long saturates at its maximum, far above
  // kMaxRequestBodyBytes.
  return end == lengthText || length < 0 ? 0 : length;
}

const std::string& CivetRequestBody(mg_connection* conn, std::string& scratch) {
  return bodyOf(conn, scratch);
}

}  // namespace ZAVT

int CIVET_GetValue(mg_connection* conn, const char* name, int* out) {
  std::string value;
  if (!ZAVT::findParam(conn, name, value)) return 6;
  // The one shared conversion: a number beyond the int range saturates.
  if (out != nullptr) *out = u_string(value).ToInt();
  return 0;
}

int CIVET_GetValue(mg_connection* conn, const char* name, int def) {
  int value = def;
  // Passing an address selects the int* overload, which leaves `value` alone when the parameter is
  // absent, so the default survives.
  CIVET_GetValue(conn, name, &value);
  return value;
}

u_string CIVET_GetValue(mg_connection* conn, const char* name) {
  std::string value;
  if (!ZAVT::findParam(conn, name, value)) return {};
  return u_string(std::move(value));
}

u_string CIVET_GetHeaderValue(mg_connection* conn, const char* name) {
  if (conn == nullptr || name == nullptr) return {};
  return u_string(mg_get_header(conn, name));
}

u_string CIVET_GetPostValue(mg_connection* conn) {
  if (conn == nullptr) return {};
  std::string scratch;
  // The reference may point into the local scratch, so the result is built from it before the
  // function returns.
  return u_string(ZAVT::CivetRequestBody(conn, scratch));
}

int CIVET_SetClienteId(int* id) {
  // Only an id of exactly 0 is replaced; a negative id is kept.
  if (id != nullptr && *id == 0) *id = ZAVT::WebDefaultClientId();
  return 0;
}

int CIVETWEBZAV_GetNumberOfHeader(mg_connection* conn) {
  const mg_request_info* ri = conn != nullptr ? mg_get_request_info(conn) : nullptr;
  return ri != nullptr ? ri->num_headers : 0;
}

int CIVETWEBZAV_GetHeader(mg_connection* conn, int index, char* name, size_t nameSize,
                          char* value, size_t valueSize) {
  const mg_request_info* ri = conn != nullptr ? mg_get_request_info(conn) : nullptr;
  // Indexes start at 0: with three headers, 0 to 2 are valid and 3 returns 6.
  if (ri == nullptr || index < 0 || index >= ri->num_headers) return 6;
  const auto& h = ri->http_headers[index];
  if (name != nullptr && nameSize > 0)
    std::snprintf(name, nameSize, "%s", h.name != nullptr ? h.name : "");
  // Each buffer is optional, so a caller can ask for the name or the value alone. An 8-byte buffer
  // receives at most 7 characters and the terminator, and the result is 0 even when text was cut.
  if (value != nullptr && valueSize > 0)
    std::snprintf(value, valueSize, "%s", h.value != nullptr ? h.value : "");
  return 0;
}

int CIVETWEBZAV_RemotePort(mg_connection* conn) {
  const mg_request_info* ri = conn != nullptr ? mg_get_request_info(conn) : nullptr;
  return ri != nullptr ? ri->remote_port : 0;
}

void CIVETWEBZAV_AddCallbacks(mg_connection* conn, const mg_callbacks* callbacks, void* userData) {
  if (callbacks != nullptr)
    LOGW_ONCE("CIVETWEBZAV_AddCallbacks: a tabela de callbacks de um servidor em execucao nao "
              "pode ser trocada; ignorada");
  ZAVT::CivetRequestState* state = conn != nullptr ? ZAVT::boundState(conn) : nullptr;
  if (state != nullptr) state->userData = userData;
}

void* CIVETWEBZAV_ConnGetUserDataContext(mg_connection* conn) {
  ZAVT::CivetRequestState* state = conn != nullptr ? ZAVT::boundState(conn) : nullptr;
  return state != nullptr ? state->userData : nullptr;
}

u_string CIVETWEBZAV_RemoteAddress(mg_connection* conn) {
  const mg_request_info* ri = conn != nullptr ? mg_get_request_info(conn) : nullptr;
  return ri != nullptr ? u_string(ri->remote_addr) : u_string();
}
