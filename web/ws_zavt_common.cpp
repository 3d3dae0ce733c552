/*
 * Prepares the context of one request and decides whether that request may proceed. SetConnection
 * has to run first, because CheckBasicInfo reads the headers through the bound connection.
 * CheckBasicInfo settles the client id, then the caller's key and login, then the client's
 * configuration; each refusal sends its error reply before returning false, so the caller must not
 * send another.
 */
#include "web/ws_zavt_common.h"

#include "web/civet_request.h"
#include "web/web_client_config.h"
#include "zavt/json_bounds.h"
#include "zavt/log.h"

namespace ZAVT {

void WS_ZAVT_Common::SetConnection(mg_connection* conn) {
  BindConnection(conn);
  clienteid = 0;
  strConn.clear();
}

int WS_ZAVT_Common::CheckClienteId(mg_connection* conn, int* id) {
  // A header of 7 beats a parameter of 3; a header of 0 or below falls back to the parameter.
  int fromHeader = CIVET_GetHeaderValue(conn, "clienteid").ToInt();
  int value;
  if (fromHeader > 0) {
    value = fromHeader;
    clienteIdFromHeader = true;
  } else {
    value = CIVET_GetValue(conn, "clienteid", 0);
    clienteIdFromHeader = false;
  }
  CIVET_SetClienteId(&value);
  if (id != nullptr) *id = value;
  return 0;
}

bool WS_ZAVT_Common::CheckBasicInfo(bool ignoreKey, bool ignoreClientConfig, bool unused) {
  (void)unused;
  CheckClienteId(conn_, &clienteid);
  key = GetHeaderValue("key");

  if (key.empty() && CheckTemporaryKey()) {
    // Any api-key that is not a non-zero number (an absent one included)
    // counts as no key at all.
    if (GetHeaderValue("api-key").ToInt() == 0 && !ignoreKey) {
      LOGW("NEGADO. Chave invalida");
      SendError("Negado. Chave inválida. Faça login novamente [Invalid KEY]");
      return false;
    }
  }

  loginText = key;
  loginText.DeCrypt();
  nlohmann::json parsed = ParseOutsideJson(static_cast<const std::string&>(loginText));
  if (parsed.is_discarded()) {
    // Cleared before CheckTemporaryKey runs, since that call sets the login a valid temporary key
    // grants. It stands ahead of ignoreKey in the condition so that it runs either way.
    loginJson = nullptr;
    if (CheckTemporaryKey() && !ignoreKey) {
      LOGW("NEGADO. Chave invalida");
      SendError("Negado. Chave inválida. Faça login novamente [Invalid KEY2]");
      return false;
    }
  } else {
    loginJson = std::move(parsed);
  }

  if (ignoreClientConfig) {
    strConn.clear();
    strConnKordex.clear();
    return true;
  }

  LOGD("clienteid: %d", clienteid);
  WebClientConfig config;
  // Any other client id skips the lookup, leaves strConn empty and is refused further down.
  if (clienteid == WebDefaultClientId() && GetWebClientConfig(clienteid, config)) {
    // Starting from an empty object keeps the erase by name from throwing when cfginuse is not an
    // object.
    nlohmann::json items = nlohmann::json::object();
    if (config.cfginuse.is_object()) items = config.cfginuse;
    for (const char* name :
         {"vantor_strconn", "vantor_strconn_ro", "kordex_strconn", "kordex_strconn_ro"})
      items.erase(name);
    items["cliente"] = config.cliente;
    clientConfig = std::move(items);
    strConn = config.vantorStrConn;
    strConnRo = config.vantorStrConnRo;
    strConnKordex = config.kordexStrConn;
    strConnKordexRo = config.kordexStrConnRo;
  } else {
    strConn.clear();
    if (clienteid != WebDefaultClientId()) LOGW("NEGADO. Cliente invalido");
  }

  if (strConn.empty()) {
    LOGE("Falha ao conectar ao banco de dados. [137]. STRING DE CONEXAO NAO FOI INFORMADA");
    SendError("Falha ao conectar ao banco de dados. [137]. STRING DE CONEXÃO NÃO FOI INFORMADA");
    return false;
  }
  return true;
}

}  // namespace ZAVT
