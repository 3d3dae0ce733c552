/*
 * Answers two GET routes with JSON built from the progress channels of one client's server. A
 * request first resolves its client to a server in the shared container, then copies the channels
 * it needs and sends them, or sends an error text when no server matches. Start stores the
 * container, registers the handlers and only then opens the port. CheckSettings is a separate step
 * that judges the settings without starting anything.
 */
#include "vantor-server/status/status_web_service.h"

#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "vantor-server/server/vantor_server.h"
#include "vantor-server/server/vantor_server_multi.h"
#include "zavt/settings.h"

namespace {

constexpr const char* kStatusRoute = "/vsws/Status.ZAVT";
constexpr const char* kInfoRoute = "/vsws/Info.ZAVT";
constexpr const char* kNoSuchClient = "Cliente não encontrado";
using vantor::defaults::kStatusPort;
using vantor::defaults::kStatusRequestTimeoutMs;
using vantor::defaults::kStatusThreads;
constexpr long kMaxStatusThreads = 1024;  // civetweb's own limit
// The messages in CheckSettings spell out this limit and the one above as digits, so change them
// together.
constexpr long kMaxRequestTimeoutMs = 60000;

// Starting from object() makes an empty channel come out as {} and not null. Values can be moved
// because they belong to the copy, not to the live channel.
nlohmann::json channelJson(const cVantorServer& server, const StatusChannel& channel) {
  nlohmann::json out = nlohmann::json::object();
  for (auto& [key, value] : server.CopyChannel(channel)) out[key] = std::move(value);
  return out;
}

// The server the request names. The check never refuses with these flags;
// it only reads the client id (header, then parameter, 0 → own client).
cVantorServer* requestedServer(cVantorServerMulti* multi, ZAVT::WS_ZAVT_Common& context) {
  // Must run before clienteid is read below, since this call fills it in.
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
  // Each channel is copied under its own hold of the lock, so two channels in one reply may show
  // slightly different moments.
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
  // Set before RegisterHandlers, because each handler copies this pointer when it is constructed.
  multi_ = multi;
  RegisterHandlers();
  auto& settings = vantor::Settings::instance();
  const auto port = settings.getInt("status_port", kStatusPort);
  const long threads =
      settings.getInt("status_threads", kStatusThreads).value_or(kStatusThreads);
  // A port setting that yields no number is passed on as 0, while the thread count falls back to
  // its default. Ranges are tested in CheckSettings, not here.
  server_.Start(".", port ? static_cast<int>(*port) : 0, static_cast<int>(threads), false);
  return 0;
}

// Stops at the first bad setting, so one call reports one problem. Either pointer may be null, and
// neither string is touched on success.
bool cStatusWebService::CheckSettings(std::string* key, std::string* problem) {
  auto& settings = vantor::Settings::instance();
  auto fail = [&](const char* k, const char* p) {
    if (key != nullptr) *key = k;
    if (problem != nullptr) *problem = p;
    return false;
  };
  const std::string listen = settings.get("status_listen");
  // Tested before the general address check so that an IPv6 address gets the message about the
  // library's limits.
  if (ZAVT::WebServer::IsIPv6Address(listen) && !ZAVT::WebServer::ServesIPv6())
    return fail("status_listen",
                "is an IPv6 address, and the installed web library serves IPv4 only: use a "
                "numeric IPv4 address (0.0.0.0 for all interfaces)");
  if (!ZAVT::WebServer::ValidListenAddress(listen))
    return fail("status_listen", "must be a numeric IPv4 or IPv6 address (empty: all interfaces)");
  const auto port = settings.getInt("status_port", kStatusPort);
  // The empty result is ruled out before it is dereferenced; 65535 passes, 0 and 65536 do not.
  if (!port || *port <= 0 || *port > 65535)
    return fail("status_port", "must be a port number from 1 to 65535");
  const auto threads = settings.getInt("status_threads", kStatusThreads);
  if (!threads || *threads <= 0 || *threads > kMaxStatusThreads)
    return fail("status_threads", "must be a whole number from 1 to 1024");
  const auto timeout =
      settings.getInt("status_request_timeout_ms", kStatusRequestTimeoutMs);
  if (!timeout || *timeout <= 0 || *timeout > kMaxRequestTimeoutMs)
    return fail("status_request_timeout_ms",
                "must be a whole number of milliseconds from 1 to 60000");
  return true;
}

void cStatusWebService::RegisterHandlers() {
  // The web server is handed a raw pointer, so this member has to keep the handler alive while
  // requests can arrive.
  statusHandler_ = std::make_unique<hVSWS_ServerStatus>(multi_);
  server_.AddHandler(kStatusRoute, statusHandler_.get());
  infoHandler_ = std::make_unique<hVSWS_ServerInfo>(multi_);
  server_.AddHandler(kInfoRoute, infoHandler_.get());
}

int cStatusWebService::ListeningPort() const {
  const auto ports = server_.ListeningPorts();
  // Only the first port is reported, even if the server listens on several.
  return ports.empty() ? 0 : ports.front();
}
