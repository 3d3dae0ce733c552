#pragma once
// Reading a request from a civetweb connection: parameters, headers, body.
//
// The request body can be read from the connection only once. The dispatcher
// binds a CivetRequestState to the connection (civetweb's connection user
// data) so that every reader of one request sees the same body, whichever
// asks first, and sets how much of a body the handler takes: none unless the
// handler takes the request's method with a body (POST), so that no request
// makes the server hold a body nobody reads. Without a bound state the
// functions read the connection directly, up to kMaxRequestBodyBytes.
// Nothing here throws for any request.
#include <string>

#include "zavt/u_string.h"

struct mg_connection;
struct mg_callbacks;

namespace ZAVT {

// The largest body a handler may take; bodies above a handler's limit are
// not read (the text is empty and a warning logged).
constexpr long long kMaxRequestBodyBytes = 32LL * 1024 * 1024;
// Form parameters are looked for only in bodies up to this size.
constexpr size_t kMaxFormBodyBytes = 2 * 1024 * 1024;

// civetweb keeps one user-data slot per connection; the request's state holds
// the body and, beside it, what a caller stores with CIVETWEBZAV_AddCallbacks.
struct CivetRequestState {
  bool bodyRead = false;
  std::string body;
  long long bodyLimit = 0;  // bytes of body the handler takes; 0: none is read
  void* userData = nullptr;
};

// The body length the request announces ("Content-Length"); 0 when absent or
// not a number.
long long CivetAnnouncedBodyLength(mg_connection* conn);

// Binds `state` to the connection for the rest of the request; null unbinds.
void CIVET_BindRequestState(mg_connection* conn, CivetRequestState* state);

// The request body, read once per bound request; without a bound state it is
// read into `scratch`.
const std::string& CivetRequestBody(mg_connection* conn, std::string& scratch);

}  // namespace ZAVT

// The parameter `name` from the query string, then from a form body.
// 0 and *out = its integer value when present; 6 (output untouched) when not.
int CIVET_GetValue(mg_connection* conn, const char* name, int* out);
// Its integer value, or `def` when absent.
int CIVET_GetValue(mg_connection* conn, const char* name, int def);
// Its text, empty when absent.
u_string CIVET_GetValue(mg_connection* conn, const char* name);
// The request header's value, empty when absent.
u_string CIVET_GetHeaderValue(mg_connection* conn, const char* name);
// The request body (as many bytes as "Content-Length" announces); empty for a
// null connection, without "Content-Length", or above the bound request's
// limit (kMaxRequestBodyBytes without a bound request).
u_string CIVET_GetPostValue(mg_connection* conn);
// An id of 0 becomes the installation's default client id; returns 0.
int CIVET_SetClienteId(int* id);

// Request facts through civetweb's public request information.
int CIVETWEBZAV_GetNumberOfHeader(mg_connection* conn);
// 6 when `index` is out of range; else copies name and value (cut to the
// buffer sizes, always terminated) and returns 0.
int CIVETWEBZAV_GetHeader(mg_connection* conn, int index, char* name, size_t nameSize,
                          char* value, size_t valueSize);
int CIVETWEBZAV_RemotePort(mg_connection* conn);
// Stores `userData` with the request of the connection (nothing for a
// connection outside a handler's dispatch). A running server's callback
// table cannot be replaced through civetweb's interface: `callbacks` is not
// used, and a non-null table is logged once.
void CIVETWEBZAV_AddCallbacks(mg_connection* conn, const mg_callbacks* callbacks, void* userData);
// What CIVETWEBZAV_AddCallbacks stored for the request; null when nothing.
void* CIVETWEBZAV_ConnGetUserDataContext(mg_connection* conn);
u_string CIVETWEBZAV_RemoteAddress(mg_connection* conn);
