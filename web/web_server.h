#pragma once
// The web server holder: collects route and handler pairs, starts civetweb
// once and registers the routes.
//
// The address it listens on is the setting status_listen (empty or 0.0.0.0:
// all interfaces). civetweb serves only an empty folder made for the purpose
// under the data folder, with directory listing off, so a request that no
// handler answers never reaches a file of the machine.
//
// civetweb gives each connection one of its worker threads from the moment
// it is accepted, while the client sends its request head. A few clients that
// open connections and send nothing, or trickle their head byte by byte,
// would hold every worker and keep the routes from everyone else; so the
// workers are many (the caller's count) and a client has
// status_request_timeout_ms (2 s by default) to send its whole request head
// before its connection is closed. The request gate (request_gate.h) sees
// that every request gets one well-formed reply.
#include <memory>
#include <string>
#include <vector>

#include "zavt/u_string.h"

class CivetHandler;
class CivetServer;

namespace ZAVT {

class WebServer {
 public:
  struct vHandlersType {
    CivetHandler* handler;  // not owned: the caller keeps it alive
    std::string route;
  };

  WebServer();
  ~WebServer();
  WebServer(const WebServer&) = delete;
  WebServer& operator=(const WebServer&) = delete;

  // Pairs added after Start are never registered (nor kept).
  void AddHandler(const std::string& route, CivetHandler* handler);
  // The handler civetweb gives a request for `uri` (the decoded path), or
  // null: an exact route first, then a route followed by '/', then a route
  // that starts the path, ignoring case, as civetweb matches plain routes.
  CivetHandler* HandlerFor(const char* uri) const;

  // 0 started; 7 invalid port; 1 civetweb refused to start (its text in
  // LastError()). `document_root` is not served from (see above).
  int Start(const char* document_root, int port, int threads, bool tls);

  const u_string& LastError() const { return lastError_; }
  // The ports civetweb listens on (empty before a successful Start).
  std::vector<int> ListeningPorts() const;

  // The civetweb option list, name and value alternately.
  static std::vector<std::string> Options(const std::string& documentRoot, int port, int threads,
                                          bool tls);
  // The empty folder served as document root (created by Start).
  static std::string DocumentRoot();
  // True for an address the web server can listen on: empty (all
  // interfaces), a numeric IPv4 address, or a numeric IPv6 address when the
  // web library serves IPv6 (ServesIPv6).
  static bool ValidListenAddress(const std::string& address);
  // True for a numeric IPv6 address.
  static bool IsIPv6Address(const std::string& address);
  // Whether the installed web library was built to listen on IPv6; without
  // it an IPv6 address starts no listener at all.
  static bool ServesIPv6();

 private:
  std::unique_ptr<CivetServer> server_;  // null until Start succeeded
  std::vector<vHandlersType> handlers_;  // touched only before Start
  u_string lastError_;
};

}  // namespace ZAVT
