#pragma once
// The web server holder: collects route and handler pairs, starts civetweb
// once and registers the routes.
//
// The address it listens on is the setting status_listen (empty or 0.0.0.0:
// all interfaces). civetweb serves only an empty folder made for the purpose
// under the data folder, with directory listing off, so a request that no
// handler answers never reaches a file of the machine.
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

  // Pairs added after Start are never registered.
  void AddHandler(const std::string& route, CivetHandler* handler);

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

 private:
  std::unique_ptr<CivetServer> server_;  // null until Start succeeded
  std::vector<vHandlersType> handlers_;  // touched only before Start
  u_string lastError_;
};

}  // namespace ZAVT
