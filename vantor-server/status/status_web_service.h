#pragma once
// The status routes: "/vsws/Status.ZAVT" shows the progress channels of one
// client's server, "/vsws/Info.ZAVT" its identity, configuration and start
// time. The client is named by the header or the parameter "clienteid"; none
// or 0 means the installation's own client.
//
// The routes are registered before any server exists, and the container's
// list grows while they answer: the handlers find their server through
// cVantorServerMulti::FindServer (which takes the list's lock) and copy each
// channel under the server's channel lock, so a reply never holds half of a
// record that a worker is writing.
#include <cstdint>
#include <memory>
#include <string>

#include "web/web_server.h"
#include "web/web_server_handler.h"

class cVantorServerMulti;

class hVSWS_ServerStatus : public ZAVT::WebServerHandler {
 public:
  explicit hVSWS_ServerStatus(cVantorServerMulti* multi) : multi_(multi) {}
  ~hVSWS_ServerStatus() override = default;
  using ZAVT::WebServerHandler::handleGet;
  int handleGet(ZAVT::WS_ZAVT_Common& context) override;

 private:
  cVantorServerMulti* multi_;  // not owned
};

class hVSWS_ServerInfo : public ZAVT::WebServerHandler {
 public:
  explicit hVSWS_ServerInfo(cVantorServerMulti* multi) : multi_(multi) {}
  ~hVSWS_ServerInfo() override = default;
  using ZAVT::WebServerHandler::handleGet;
  int handleGet(ZAVT::WS_ZAVT_Common& context) override;

 private:
  cVantorServerMulti* multi_;  // not owned
};

class cStatusWebService {
 public:
  cStatusWebService() = default;
  cStatusWebService(const cStatusWebService&) = delete;
  cStatusWebService& operator=(const cStatusWebService&) = delete;

  // Registers the routes and starts the web server on the setting
  // status_port (9094 by default) with status_threads worker threads and no
  // TLS. A port that cannot be opened leaves the process without status
  // routes (the web server says why on stderr); always 0.
  int32_t Start(cVantorServerMulti* multi);
  // Checks the settings of the routes (status_listen, status_port,
  // status_threads, status_request_timeout_ms); false with the key and the
  // problem when one is bad.
  static bool CheckSettings(std::string* key, std::string* problem);
  void RegisterHandlers();

  cVantorServerMulti* container() const { return multi_; }
  // The port the routes answer on (0 when the web server did not start).
  int ListeningPort() const;

 private:
  cVantorServerMulti* multi_ = nullptr;  // not owned
  // Declared before the web server so that they are destroyed after it:
  // civetweb's threads may be inside a handler until the server is gone.
  std::unique_ptr<hVSWS_ServerStatus> statusHandler_;
  std::unique_ptr<hVSWS_ServerInfo> infoHandler_;
  ZAVT::WebServer server_;
};
