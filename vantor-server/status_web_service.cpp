/*
 * Answers two GET routes with JSON about one client's server: one gives its id and six status
 * channels, the other its info channel. Start() keeps the multi-server pointer, builds both
 * handlers around it and only then starts the HTTP server. For each request a handler looks up the
 * server by client id, copies the channels and sends them, or sends an error text when the lookup
 * gives null.
 */
#include "vantor-server/status_web_service.h"

#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "vantor-server/vantor_server.h"
#include "vantor-server/vantor_server_multi.h"
#include "zavt/settings.h"

namespace {

constexpr const char* kStatusRoute = "/vsws/Status.ZAVT";
constexpr const char* kInfoRoute = "/vsws/Info.ZAVT";
constexpr const char* kNoSuchClient = "Cliente não encontrado";
constexpr int kDefaultStatusPort = 9094;
constexpr int kStatusThreads = 10;

nlohmann::json channelJson(const cVantorServer& server, const StatusChannel& channel) {
  // Made an object explicitly, so an empty channel is sent as {} and not as null.
  nlohmann::json out = nlohmann::json::object();
  for (auto& [key, value] : server.CopyChannel(channel)) out[key] = std::move(value);
  return out;
}

// The server the request names. The check never refuses with these flags;
// it only reads the client id (header, then parameter, 0 → own client).
cVantorServer* requestedServer(cVantorServerMulti* multi, ZAVT::WS_ZAVT_Common& context) {
  context.CheckBasicInfo(true, true, false);
  if (multi == nullptr) return nullptr;
  return multi->FindServer(context.clienteid);
}

}  // namespace

int hVSWS_ServerStatus::handleGet(ZAVT::WS_ZAVT_Common& context) {
  cVantorServer* server = requestedServer(multi_, context);
  if (server == nullptr) {
    context.SendError("%s", kNoSuchClient);
    return 1;
  }
  std::map<std::string, nlohmann::json> reply;
  reply["clienteid"] = server->clientId;
  // Each channel is copied by its own call, so the six may show slightly different moments.
  reply["evtonline"] = channelJson(*server, server->evtonline);
  reply["hist"] = channelJson(*server, server->hist);
  reply["kordex"] = channelJson(*server, server->kordex);
  reply["sinc"] = channelJson(*server, server->sinc);
  reply["task"] = channelJson(*server, server->task);
  reply["tasklong"] = channelJson(*server, server->tasklong);
  context.SendJson(reply, false);
  return 1;
}

int hVSWS_ServerInfo::handleGet(ZAVT::WS_ZAVT_Common& context) {
  cVantorServer* server = requestedServer(multi_, context);
  if (server == nullptr) {
    context.SendError("%s", kNoSuchClient);
    return 1;
  }
  std::map<std::string, nlohmann::json> reply;
  reply["info"] = channelJson(*server, server->info);
  context.SendJson(reply, false);
  return 1;
}

int32_t cStatusWebService::Start(cVantorServerMulti* multi) {
  // Must be set before RegisterHandlers(), which passes it to both handlers.
  multi_ = multi;
  RegisterHandlers();
  const auto port = vantor::Settings::instance().getInt("status_port", kDefaultStatusPort);
  // An empty setting result becomes port 0, not kDefaultStatusPort.
  server_.Start(".", port ? static_cast<int>(*port) : 0, kStatusThreads, false);
  return 0;
}

void cStatusWebService::RegisterHandlers() {
  statusHandler_ = std::make_unique<hVSWS_ServerStatus>(multi_);
  // The server gets a bare pointer; the member keeps ownership, so it must outlive the server's
  // use of it.
  server_.AddHandler(kStatusRoute, statusHandler_.get());
  infoHandler_ = std::make_unique<hVSWS_ServerInfo>(multi_);
  server_.AddHandler(kInfoRoute, infoHandler_.get());
}

int cStatusWebService::ListeningPort() const {
  const auto ports = server_.ListeningPorts();
  // With several ports only the first is reported; 0 means none is open.
  return ports.empty() ? 0 : ports.front();
}
