#pragma once
// The base of every web handler: turns each civetweb callback into one
// request context and calls the method hook that a concrete handler
// overrides.
//
// A hook returns 1 once it has written a reply, 0 to leave the request to
// civetweb (which then answers it by its own rules: 404 from the empty
// document root). Whatever a hook throws is caught here and answered with an
// error reply: no request can end the process.
#include <CivetServer.h>

#include <atomic>
#include <nlohmann/json.hpp>

#include "web/ws_zavt_common.h"
#include "zavt/u_string.h"

namespace ZAVT {

class WebServerHandler : public CivetHandler {
 public:
  ~WebServerHandler() override = default;

  // civetweb's callbacks (the dispatchers).
  using CivetHandler::handleDelete;
  using CivetHandler::handleGet;
  using CivetHandler::handleHead;
  using CivetHandler::handlePost;
  bool handleGet(CivetServer* server, mg_connection* conn) override;
  bool handlePost(CivetServer* server, mg_connection* conn) override;
  bool handleHead(CivetServer* server, mg_connection* conn) override;
  bool handleDelete(CivetServer* server, mg_connection* conn) override;

  // The method hooks.
  virtual int handleGet(WS_ZAVT_Common& context);
  // True: GET, HEAD and DELETE take the client id from the header
  // "clienteid" before the hook runs.
  virtual bool checkClientIdInHeader();
  virtual int handlePost(WS_ZAVT_Common& context, u_string& body);
  virtual int handleHead(WS_ZAVT_Common& context);
  // Multipart uploads: a POST with "Content-Type" multipart/form-data goes
  // to Upload when this is true.
  virtual bool Upload_Enable();
  virtual int Upload(WS_ZAVT_Common& context);
  virtual int handleDelete(WS_ZAVT_Common& context);

  // Tolerant parse: the value, or {"desc": message, "ret": 42}.
  nlohmann::json json_parse(const u_string& text);

  // The server of the latest dispatch.
  CivetServer* server() const { return server_.load(); }

 private:
  enum class Method { get, head, del };
  bool dispatch(Method method, CivetServer* server, mg_connection* conn);
  bool dispatchPost(CivetServer* server, mg_connection* conn);

  std::atomic<CivetServer*> server_{nullptr};
};

}  // namespace ZAVT
