/*
 * Checks what the server does around a handler: the options handed to civetweb, failed starts,
 * files that must stay unreachable, exceptions, the client id header, body delivery and parallel
 * requests. The option tests need no running server, but clear the process-wide settings before
 * and after themselves. Tests that send requests first register hooks with route(), then call
 * start(). Hooks run on server threads, so a variable they share with the test is guarded by a
 * mutex.
 */
#include "web/web_server.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "support/test_support.h"
#include "web_test_fixture.h"
#include "zavt/settings.h"

namespace {

using nlohmann::json;
using vantor::test::RawHttpRequest;
using vantor::test::WebServerFixture;

json bodyJson(const vantor::test::RawHttpReply& r) {
  return json::parse(r.body, nullptr, false);
}

TEST(WebServerOptions, PlainListIsTheFixedOneWithListingOff) {
  vantor::Settings::instance().clear();
  auto o = ZAVT::WebServer::Options("/srv/root", 9094, 10, false);
  // Names and values alternate, so a value always has an odd index: 3 is the listening port and 11
  // the request timeout, which is 2000 when no setting gives one.
  EXPECT_EQ(o, (std::vector<std::string>{"document_root", "/srv/root", "listening_ports", "9094",
                                         "num_threads", "10", "tcp_nodelay", "1",
                                         "enable_keep_alive", "no", "request_timeout_ms",
                                         "2000", "enable_directory_listing", "no",
                                         "enable_auth_domain_check", "no"}));
  vantor::Settings::instance().set("status_request_timeout_ms", "15000");
  EXPECT_EQ(ZAVT::WebServer::Options("/r", 9094, 10, false)[11], "15000");
  vantor::Settings::instance().set("status_listen", "127.0.0.1");
  EXPECT_EQ(ZAVT::WebServer::Options("/r", 9094, 10, false)[3], "127.0.0.1:9094");
  vantor::Settings::instance().set("status_listen", "::1");
  // An IPv6 address is put in brackets, as its own colons could not be told from the one before
  // the port.
  EXPECT_EQ(ZAVT::WebServer::Options("/r", 9094, 10, false)[3], "[::1]:9094");
  vantor::Settings::instance().clear();
}

TEST(WebServerOptions, TlsListensSecureWithTheQuotedCipherList) {
  vantor::Settings::instance().clear();
  vantor::Settings::instance().set("web_tls_certificate", "/etc/vantor-server/server.pem");
  auto o = ZAVT::WebServer::Options("/r", 9094, 10, true);
  // Guards the indexes and the slice up to element 10 below.
  ASSERT_GE(o.size(), 10u);
  EXPECT_EQ(o[2], "listening_ports");
  // The trailing "s" makes civetweb speak TLS on the port. Without status_listen the address is
  // written out here, while the plain form gives the port alone.
  EXPECT_EQ(o[3], "0.0.0.0:9094s");
  EXPECT_EQ((std::vector<std::string>(o.begin() + 4, o.begin() + 10)),
            (std::vector<std::string>{"ssl_certificate", "/etc/vantor-server/server.pem",
                                      "ssl_protocol_version", "4", "ssl_cipher_list",
                                      "\"ECDH+AESGCM+AES256:!aNULL:!MD5:!DSS\""}));
  vantor::Settings::instance().clear();
}

class WebServerTest : public WebServerFixture {};

TEST_F(WebServerTest, InvalidPortStartsNothing) {
  auto& h = route("/x");
  h.onGet = [](ZAVT::WS_ZAVT_Common& c) { return c.SendOkWithoutData(), 1; };
  // A port that is not positive gives 7, unlike the 1 of a port that cannot be bound.
  EXPECT_EQ(server_->Start(".", 0, 2, false), 7);
  EXPECT_EQ(server_->Start(".", -1, 2, false), 7);
  EXPECT_TRUE(server_->ListeningPorts().empty());
}

TEST_F(WebServerTest, PortInUseGivesCivetwebsText) {
  ASSERT_NE(start(), 0);
  ZAVT::WebServer second;
  // Captured just around the second Start, so the text searched for the port number comes from the
  // failed attempt.
  testing::internal::CaptureStderr();
  EXPECT_EQ(second.Start(".", port_, 2, false), 1);
  const std::string stderrText = testing::internal::GetCapturedStderr();
  EXPECT_NE(second.LastError().find("binding to port"), std::string::npos) << second.LastError();
  EXPECT_NE(stderrText.find(std::to_string(port_)), std::string::npos) << stderrText;
  EXPECT_TRUE(second.ListeningPorts().empty());
}

TEST_F(WebServerTest, UnansweredRequestsNeverReachFilesOfTheMachine) {
  auto& h = route("/vsws/Status.ZAVT");
  // Returning 0 passes the request on to civetweb's own file handling, which finds nothing under
  // the document root and answers 404.
  h.onGet = [](ZAVT::WS_ZAVT_Common&) { return 0; };  // left to civetweb
  ASSERT_NE(start(), 0);

  // A file in the working directory, which the process would once serve.
  const std::string probe = "h5-web-probe-" + std::to_string(getpid()) + ".txt";
  // The unnamed stream is destroyed at the end of the statement, so the file is written and closed
  // before it is requested. The process id keeps test runs side by side from sharing a name.
  std::ofstream(probe) << "must not be served";
  EXPECT_EQ(get("/" + probe).status, 404);
  std::filesystem::remove(probe);

  EXPECT_EQ(get("/vsws/Status.ZAVT").status, 404);
  auto listing = get("/");
  EXPECT_NE(listing.status, 200) << listing.raw;
  EXPECT_TRUE(std::filesystem::is_directory(ZAVT::WebServer::DocumentRoot()));
  // rfind from position 0 tests a prefix: the document root lies under the test's data directory,
  // although start() passes "." to the server.
  EXPECT_EQ(ZAVT::WebServer::DocumentRoot().rfind(dataDir_, 0), 0u);
}

TEST_F(WebServerTest, AThrowingHandlerGetsAnErrorReplyAndTheServerGoesOn) {
  auto& h = route("/boom");
  // The kinds cover a standard exception, a thrown value that is not one, and a throw after the
  // reply has been written.
  h.onGet = [](ZAVT::WS_ZAVT_Common& c) -> int {
    if (c.GetQueryValue("kind") == "int") throw 42;
    if (c.GetQueryValue("kind") == "late") {
      c.SendOkWithId(3);
      throw std::runtime_error("after the reply");
    }
    throw std::runtime_error("handler failed");
  };
  // The return type must be spelled out: a body that only throws would deduce void, which a hook
  // returning int does not accept.
  h.onPost = [](ZAVT::WS_ZAVT_Common&, u_string&) -> int { throw std::bad_alloc(); };
  auto& ok = route("/ok");
  ok.onGet = [](ZAVT::WS_ZAVT_Common& c) { return c.SendOkWithId(1), 1; };
  ASSERT_NE(start(), 0);

  for (const char* target : {"/boom", "/boom?kind=int"}) {
    auto r = get(target);
    ASSERT_TRUE(r.ok) << r.error;
    // A failed handler is reported in the JSON with ret 1 under status 200, and the exception's
    // own text stays out of it.
    EXPECT_EQ(r.status, 200);
    json j = bodyJson(r);
    EXPECT_EQ(j.value("ret", 0), 1) << r.body;
    EXPECT_EQ(j.value("error", ""), "Erro interno ao atender a requisição");
    EXPECT_EQ(j.dump().find("handler failed"), std::string::npos);
  }
  RawHttpRequest post;
  post.method = "POST";
  post.target = "/boom";
  post.body = "{}";
  EXPECT_EQ(bodyJson(send(post)).value("ret", 0), 1);

  // A reply already written is the only one the client gets.
  auto late = get("/boom?kind=late");
  // The whole body is compared, so an error object written after the first reply would fail it.
  EXPECT_EQ(bodyJson(late), json({{"count", 0}, {"error", ""}, {"id", 3}, {"ret", 0}}));

  EXPECT_EQ(bodyJson(get("/ok")).value("id", 0), 1);
}

TEST_F(WebServerTest, ClientIdFromTheHeaderWhenTheHandlerAsks) {
  std::mutex m;
  int seen = -1;
  auto& h = route("/id");
  h.clientIdInHeader = true;
  h.onGet = [&](ZAVT::WS_ZAVT_Common& c) {
    std::lock_guard lock(m);
    seen = c.clienteid;
    return c.SendOkWithoutData(), 1;
  };
  auto& plain = route("/plain");
  // The copied hook refers to the same mutex and variable, so the two routes differ only in the
  // clientIdInHeader flag.
  plain.onGet = h.onGet;
  ASSERT_NE(start(), 0);

  struct Case {
    const char* route;
    const char* header;
    // Only a positive number counts: "0", "abc" and "-3" all give 0. /plain gives 0 even for "12",
    // as its handler does not ask for the header.
    int want;
  } cases[] = {{"/id", "12", 12}, {"/id", "0", 0}, {"/id", "abc", 0}, {"/id", "-3", 0},
               {"/plain", "12", 0}};
  for (const auto& c : cases) {
    ASSERT_TRUE(get(c.route, {{"clienteid", c.header}}).ok);
    // Released at the end of each round; the hook takes the same mutex, so holding it during the
    // next get() would block the reply.
    std::lock_guard lock(m);
    EXPECT_EQ(seen, c.want) << c.route << " clienteid: " << c.header;
  }
}

TEST_F(WebServerTest, PostBodyReachesTheHookWholeUnlessUploadsAreOn) {
  std::mutex m;
  std::string body;
  int uploads = 0;
  auto post = [&](ZAVT::WS_ZAVT_Common& c, u_string& b) {
    std::lock_guard lock(m);
    body = b;
    return c.SendOkWithoutData(), 1;
  };
  auto& plain = route("/plain");
  plain.onPost = post;
  auto& up = route("/up");
  up.uploads = true;
  up.onPost = post;
  up.onUpload = [&](ZAVT::WS_ZAVT_Common& c) {
    std::lock_guard lock(m);
    ++uploads;
    return c.SendOkWithoutData(), 1;
  };
  ASSERT_NE(start(), 0);

  const std::string multipart = "--b\r\nContent-Disposition: form-data; name=\"f\"\r\n\r\nx\r\n--b--\r\n";
  RawHttpRequest r;
  r.method = "POST";
  r.headers = {{"Content-Type", "multipart/form-data; boundary=b"}};
  r.body = multipart;
  r.target = "/plain";
  ASSERT_TRUE(send(r).ok);
  {
    std::lock_guard lock(m);
    // Without uploads the multipart text arrives unparsed, boundaries included.
    EXPECT_EQ(body, multipart);
    EXPECT_EQ(uploads, 0);
  }
  r.target = "/up";
  ASSERT_TRUE(send(r).ok);
  {
    std::lock_guard lock(m);
    // With uploads on, a multipart body goes to the upload hook instead.
    EXPECT_EQ(uploads, 1);
  }
  const std::string big(300000, 'z');
  // The same route with a body that is not multipart: it goes to onPost even with uploads on, and
  // all 300000 bytes must arrive.
  r.headers = {{"Content-Type", "application/json"}};
  r.body = big;
  ASSERT_TRUE(send(r).ok);
  std::lock_guard lock(m);
  EXPECT_EQ(body, big);
}

TEST_F(WebServerTest, ManyClientsAtOnceEachGetTheirOwnReply) {
  auto& h = route("/echo");
  h.onGet = [](ZAVT::WS_ZAVT_Common& c) {
    c.AddHeader("X-Seq", c.GetQueryValueInt("n", -1));
    return c.SendOkWithId(c.GetQueryValueInt("n", -1)), 1;
  };
  ASSERT_NE(start(), 0);
  std::vector<std::thread> threads;
  std::atomic<int> good{0};
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 10; ++i) {
        // Unique for each request, since i stays below 100: thread 3 in round 7 asks for 307.
        int n = t * 100 + i;
        auto r = get("/echo?n=" + std::to_string(n));
        // The number must come back in both the body and the header, so a mix-up between requests
        // shows in either. The fallback -2 differs from the hook's own -1.
        if (bodyJson(r).value("id", -2) == n && r.header("X-Seq") == std::to_string(n)) ++good;
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(good.load(), 80);
}

}  // namespace
