#pragma once
// A web server on a free loopback port with handlers whose hooks are
// functions given by the test.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/raw_http_client.h"
#include "web/web_server.h"
#include "web/web_server_handler.h"

namespace vantor::test {

class FnHandler : public ZAVT::WebServerHandler {
 public:
  std::function<int(ZAVT::WS_ZAVT_Common&)> onGet, onHead, onDelete, onUpload;
  std::function<int(ZAVT::WS_ZAVT_Common&, u_string&)> onPost;
  bool clientIdInHeader = false;
  bool uploads = false;

  using ZAVT::WebServerHandler::handleDelete;
  using ZAVT::WebServerHandler::handleGet;
  using ZAVT::WebServerHandler::handleHead;
  using ZAVT::WebServerHandler::handlePost;
  int handleGet(ZAVT::WS_ZAVT_Common& c) override { return onGet ? onGet(c) : 0; }
  int handleHead(ZAVT::WS_ZAVT_Common& c) override { return onHead ? onHead(c) : 0; }
  int handleDelete(ZAVT::WS_ZAVT_Common& c) override { return onDelete ? onDelete(c) : 0; }
  int handlePost(ZAVT::WS_ZAVT_Common& c, u_string& body) override {
    return onPost ? onPost(c, body) : 0;
  }
  // The methods of the hooks the test gave (GET and HEAD always).
  unsigned Methods() override {
    return ZAVT::kWebGet | ZAVT::kWebHead | (onPost || uploads ? ZAVT::kWebPost : 0u) |
           (onDelete ? ZAVT::kWebDelete : 0u);
  }
  bool checkClientIdInHeader() override { return clientIdInHeader; }
  bool Upload_Enable() override { return uploads; }
  int Upload(ZAVT::WS_ZAVT_Common& c) override { return onUpload ? onUpload(c) : 0; }
};

class WebServerFixture : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Registers a handler for `route`; call before start().
  FnHandler& route(const std::string& path);
  // The installation's client is 3, with a database connection text, so
  // that a request with a valid key passes the request check.
  void serveOwnClient();
  // Starts the server on a free loopback port; the port, or 0.
  int start();

  RawHttpReply get(const std::string& target,
                   std::vector<std::pair<std::string, std::string>> headers = {});
  RawHttpReply send(const RawHttpRequest& request);

  std::string dataDir_;
  std::vector<std::unique_ptr<FnHandler>> handlers_;  // outlive the server
  std::unique_ptr<ZAVT::WebServer> server_;
  int port_ = 0;
};

}  // namespace vantor::test
