#pragma once
// The client configuration a request check needs, behind a replaceable
// source.
//
// The request check (WS_ZAVT_Common::CheckBasicInfo) needs the client's
// configuration in use and its connection texts. Where they come from (the
// client library's cache, or the database, which lives in a layer above the
// web framework) is decided by whoever installs the source. The default
// source is the client library's configuration object of the client
// (ZAVT::zavt_vantor, filled from the settings): its configuration JSON, its
// name and its connection texts.
#include <functional>
#include <nlohmann/json.hpp>
#include <string>

namespace ZAVT {

struct WebClientConfig {
  nlohmann::json cfginuse = nlohmann::json::object();  // the configuration in use
  nlohmann::json cliente = nlohmann::json::object();   // the client's identity
  // Connection texts: secrets, never logged and never sent in a reply.
  std::string vantorStrConn;     // main database
  std::string vantorStrConnRo;   // report database
  std::string kordexStrConn;     // hub
  std::string kordexStrConnRo;   // hub, read-only
};

// Fills `out` for the client; false when the client's configuration cannot
// be had.
using WebClientConfigSource = std::function<bool(int clientId, WebClientConfig& out)>;

// Installs the source (null restores the default). Set before the web server
// starts; requests read it concurrently.
void SetWebClientConfigSource(WebClientConfigSource source);
bool GetWebClientConfig(int clientId, WebClientConfig& out);

// The installation's own client id (setting client_id).
int WebDefaultClientId();

}  // namespace ZAVT
