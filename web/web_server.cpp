/*
 * Collects routes, starts civetweb with an option list built from the settings, and then registers
 * each route with it. Handlers must be added before a successful Start, because the list is read
 * without a lock once the web threads run. Start makes the document root first, then the server,
 * then the routes, and reports a failure both in the log and on stderr. HandlerFor repeats
 * civetweb's route choice on the same list, so the two have to stay in step.
 */
#include "web/web_server.h"

#include <CivetServer.h>
#include <arpa/inet.h>
#include <strings.h>

#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string_view>
#include <system_error>

#include "web/request_gate.h"
#include "zavt/log.h"
#include "zavt/settings.h"
#include "zavt/system.h"

namespace ZAVT {
namespace {

// "<address>:<port>" for one address, the bare port for all interfaces.
std::string listenValue(int port, bool tls) {
  std::string address = vantor::Settings::instance().get("status_listen");
  std::string value;
  if (address.empty() || (address == "0.0.0.0" && !tls)) {
    value = std::to_string(port);
  } else {
    // The colons of an IPv6 address would run into the one before the port, hence the brackets:
    // "::1" on port 8080 with TLS becomes "[::1]:8080s". The closing "s" is civetweb's mark for a
    // TLS port.
    if (address.find(':') != std::string::npos && address.front() != '[')
      address = "[" + address + "]";
    value = address + ":" + std::to_string(port);
  }
  if (tls) value += "s";
  return value;
}

// Start runs before the process log exists, so its failures would be lost
// there; the operator sees them on stderr.
void reportStartFailure(int port, const std::string& why) {
  std::fprintf(stderr, "%s: web server on port %d not started: %s\n",
               sSystem::ProgramName().c_str(), port, why.c_str());
  std::fflush(stderr);
}

}  // namespace

WebServer::WebServer() = default;

// Defined here, where CivetServer is a complete type: the header only declares it, and unique_ptr
// can't delete an incomplete type.
WebServer::~WebServer() = default;

void WebServer::AddHandler(const std::string& route, CivetHandler* handler) {
  // Web threads read the list once civetweb runs.
  if (server_ != nullptr) return;
  handlers_.push_back(vHandlersType{handler, route});
}

// Three passes, from the strictest match to the loosest; within a pass the route added first wins.
// With the route "/api", the path "/api" matches in the first pass, "/api/x" in the second, and
// "/APIs" only in the third. Merging the passes would let an early loose match hide a later exact
// one.
CivetHandler* WebServer::HandlerFor(const char* uri) const {
  if (uri == nullptr) return nullptr;
  const std::string_view path(uri);
  for (const auto& h : handlers_)
    if (path == h.route) return h.handler;
  for (const auto& h : handlers_)
    if (path.size() > h.route.size() && path[h.route.size()] == '/' && path.starts_with(h.route))
      return h.handler;
  for (const auto& h : handlers_)
    if (path.size() >= h.route.size() &&
        strncasecmp(path.data(), h.route.data(), h.route.size()) == 0)
      return h.handler;
  return nullptr;
}

bool WebServer::ValidListenAddress(const std::string& address) {
  if (address.empty()) return true;
  // Sized for the larger IPv6 form, so the same buffer also holds the 4 bytes of an IPv4 address.
  // inet_pton takes numeric text only, so a host name is refused without a lookup.
  unsigned char binary[sizeof(in6_addr)];
  if (inet_pton(AF_INET, address.c_str(), binary) == 1) return true;
  return IsIPv6Address(address) && ServesIPv6();
}

bool WebServer::IsIPv6Address(const std::string& address) {
  unsigned char binary[sizeof(in6_addr)];
  return inet_pton(AF_INET6, address.c_str(), binary) == 1;
}

bool WebServer::ServesIPv6() {
  constexpr unsigned kFeatureIPv6 = 8;  // MG_FEATURES_IPV6
  return mg_check_feature(kFeatureIPv6) != 0;
}

std::string WebServer::DocumentRoot() { return u_AppDataPath() + "/webroot"; }

std::vector<std::string> WebServer::Options(const std::string& documentRoot, int port,
                                            int threads, bool tls) {
  // Names and values must stay in pairs: an entry added or dropped alone would shift every option
  // after it.
  std::vector<std::string> o = {"document_root", documentRoot, "listening_ports",
                                listenValue(port, tls)};
  if (tls) {
    o.insert(o.end(), {"ssl_certificate", vantor::Settings::instance().get("web_tls_certificate"),
                       "ssl_protocol_version", "4", "ssl_cipher_list",
                       "\"ECDH+AESGCM+AES256:!aNULL:!MD5:!DSS\""});
  }
  // The time a client has to send its request head.
  using vantor::defaults::kStatusRequestTimeoutMs;
  const long timeoutMs = vantor::Settings::instance()
                            .getInt("status_request_timeout_ms", kStatusRequestTimeoutMs)
                            .value_or(kStatusRequestTimeoutMs);
  o.insert(o.end(), {"num_threads", std::to_string(threads), "tcp_nodelay", "1",
                     "enable_keep_alive", "no", "request_timeout_ms", std::to_string(timeoutMs),
                     "enable_directory_listing", "no",
                     // A target in absolute form that names this server's port
                     // is served whatever host it names.
                     "enable_auth_domain_check", "no"});
  return o;
}

int WebServer::Start(const char* document_root, int port, int threads, bool tls) {
  (void)document_root;
  LOGI("WebServer INIT. PORT: %d", port);
  if (port <= 0) {
    LOGF("PORTA INVALIDA: %d", port);
    reportStartFailure(port, "invalid port");
    return 7;
  }
  const std::string root = DocumentRoot();
  std::error_code ec;
  std::filesystem::create_directories(root, ec);
  // This test decides, not the error code of create_directories, so a folder that already exists
  // passes and a plain file of that name fails.
  if (!std::filesystem::is_directory(root, ec)) {
    lastError_ = "cannot create the document root " + root;
    LOGF("WebServer PORTA: %d", port);
    reportStartFailure(port, lastError_);
    return 1;
  }
  try {
    const CivetCallbacks callbacks = RequestGateCallbacks();
    // The CivetServer constructor throws when civetweb does not start, so server_ is assigned only
    // for a running server, and AddHandler and ListeningPorts can take a non-null pointer as
    // "started".
    server_ = std::make_unique<CivetServer>(Options(root, port, threads, tls), &callbacks,
                                            static_cast<const void*>(this));
  } catch (const std::exception& e) {
    server_.reset();
    lastError_ = e.what();
    LOGF("WebServer PORTA: %d", port);
    reportStartFailure(port, lastError_);
    return 1;
  }
  // Drops the text of an earlier failed attempt, so LastError() is empty after a successful start.
  lastError_.clear();
  // Between civetweb's start and these lines a request finds no route: the
  // document root answers it.
  for (const auto& h : handlers_) server_->addHandler(h.route, h.handler);
  return 0;
}

std::vector<int> WebServer::ListeningPorts() const {
  return server_ ? server_->getListeningPorts() : std::vector<int>{};
}

}  // namespace ZAVT
