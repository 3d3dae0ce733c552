/*
 * Gives each test a server of its own with cleared settings and a fresh data directory. A test
 * adds its routes, calls start(), and then sends requests to the port kept in port_. Tear-down
 * stops the server first, because it holds plain pointers to the handlers.
 */
#include "web_test_fixture.h"

#include "support/free_port.h"
#include "support/test_support.h"
#include "web/web_client_config.h"
#include "zavt/settings.h"

namespace vantor::test {

void WebServerFixture::SetUp() {
  auto& settings = vantor::Settings::instance();
  // Settings outlive a test, so leftovers must go before new ones are set.
  settings.clear();
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  dataDir_ = freshDir(std::string("web-") + info->test_suite_name() + "-" + info->name());
  settings.set("data_dir", dataDir_);
  settings.set("status_listen", "127.0.0.1");
  server_ = std::make_unique<ZAVT::WebServer>();
}

void WebServerFixture::TearDown() {
  server_.reset();  // stops civetweb before the handlers go
  handlers_.clear();
  ZAVT::SetWebClientConfigSource(nullptr);
  vantor::Settings::instance().clear();
}

void WebServerFixture::serveOwnClient() {
  vantor::Settings::instance().set("client_id", "3");
  // Accepts whatever id it is asked for.
  ZAVT::SetWebClientConfigSource([](int, ZAVT::WebClientConfig& out) {
    out.vantorStrConn = "host=db";
    return true;
  });
}

FnHandler& WebServerFixture::route(const std::string& path) {
  // Held by pointer, so a handler's address stays valid when the vector grows.
  handlers_.push_back(std::make_unique<FnHandler>());
  server_->AddHandler(path, handlers_.back().get());
  return *handlers_.back();
}

int WebServerFixture::start() {
  // The free port may be taken again before civetweb binds it: try a few.
  for (int attempt = 0; attempt < 20; ++attempt) {
    int port = unusedTcpPort();
    // port_ is set only once Start has succeeded with 0.
    if (port > 0 && server_->Start(".", port, 4, false) == 0) return port_ = port;
  }
  ADD_FAILURE() << "no free port for the web server: " << server_->LastError();
  return 0;
}

RawHttpReply WebServerFixture::get(const std::string& target,
                                   std::vector<std::pair<std::string, std::string>> headers) {
  RawHttpRequest request;
  request.target = target;
  request.headers = std::move(headers);
  return rawHttp(port_, request);
}

RawHttpReply WebServerFixture::send(const RawHttpRequest& request) {
  return rawHttp(port_, request);
}

}  // namespace vantor::test
