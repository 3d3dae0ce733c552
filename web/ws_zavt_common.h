#pragma once
// The context of one web request: the connection and its reply writer, the
// client the request names, that client's configuration and connection
// texts, and the caller's key and login.
//
// One context lives for exactly one dispatch, on one civetweb worker thread.
#include <nlohmann/json.hpp>

#include "web/web_server_utils.h"
#include "zavt/u_string.h"

struct mg_connection;

namespace ZAVT {

class WS_ZAVT_Common : public WebServerUtils {
 public:
  WS_ZAVT_Common() = default;

  // Binds the context to the connection; client id 0, main connection text
  // cleared.
  void SetConnection(mg_connection* conn);

  // The client id from the header "clienteid" when it is above 0 (then
  // `clienteIdFromHeader`), else from the parameter "clienteid"; 0 becomes
  // the installation's own client id. Returns 0.
  int CheckClienteId(mg_connection* conn, int* id);

  // The request check: true when the request may proceed. A refused request
  // has been answered with one error reply already. `ignoreKey` lets a
  // request without a valid key through; `ignoreClientConfig` skips the
  // client configuration; `unused` changes nothing.
  bool CheckBasicInfo(bool ignoreKey, bool ignoreClientConfig, bool unused);

  // True when the request carries NO valid temporary key ("skey"); a valid
  // one sets the login it grants (temporary_key.cpp).
  bool CheckTemporaryKey();

  int clienteid = 0;
  u_string strConn;        // main database connection text
  u_string strConnKordex;  // hub connection text
  u_string key;            // the header "key" as received
  u_string loginText;      // the deciphered key
  nlohmann::json loginJson;     // null when there is no login
  // The client's configuration in use plus "cliente". The connection texts
  // are kept out of it (in the members here) so that a handler that sends
  // the configuration on can never leak them.
  nlohmann::json clientConfig;
  u_string strConnRo;        // report database connection text
  u_string strConnKordexRo;  // hub connection text, read-only

  bool connectionInfoFromDatabase = false;
  bool connectionInfoForceReadFromDatabase = false;
  bool clienteIdFromHeader = false;
};

}  // namespace ZAVT
