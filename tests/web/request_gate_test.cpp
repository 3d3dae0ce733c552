// What every request meets around the route handlers: one well-formed reply
// whatever it asks, no body read for a method the route does not take, and
// no worker held by a client that never finishes its request head.
#include "web/request_gate.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <regex>
#include <string>
#include <vector>

#include "support/test_support.h"
#include "web_test_fixture.h"
#include "zavt/settings.h"

namespace {

using nlohmann::json;
using vantor::test::RawHttpReply;
using vantor::test::WebServerFixture;

// A request line and headers as a client would send them ("\r\n" ends each
// line; the blank line is added).
std::string requestHead(const std::string& line, int port,
                        const std::vector<std::string>& headers = {}) {
  std::string text = line + "\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n";
  for (const auto& h : headers) text += h + "\r\n";
  return text + "Connection: close\r\n\r\n";
}

// Status line, header lines of the form "Name: value", and a body exactly as
// long as "Content-Length" says.
void expectWellFormed(const RawHttpReply& reply) {
  ASSERT_TRUE(reply.ok) << reply.error << "\n" << reply.raw;
  EXPECT_TRUE(std::regex_match(reply.statusLine, std::regex("HTTP/1\\.[01] [1-5][0-9][0-9] .+")))
      << reply.statusLine;
  for (const auto& line : reply.headerLines)
    EXPECT_TRUE(std::regex_match(line, std::regex("[A-Za-z0-9-]+: .*"))) << line;
  const std::string length = reply.header("Content-Length");
  if (!length.empty()) {
    EXPECT_EQ(reply.body.size(), std::stoul(length)) << reply.raw;
  }
}

class RequestGateTest : public WebServerFixture {
 protected:
  void SetUp() override {
    WebServerFixture::SetUp();
    auto& status = route("/vsws/Status.ZAVT");
    status.onGet = [](ZAVT::WS_ZAVT_Common& c) { return c.SendOkWithId(5), 1; };
    auto& posts = route("/posts");
    posts.onPost = [](ZAVT::WS_ZAVT_Common& c, u_string& body) {
      return c.SendOkWithId(static_cast<int>(body.size())), 1;
    };
  }
};

TEST_F(RequestGateTest, EveryRequestGetsOneWellFormedReply) {
  ASSERT_NE(start(), 0);
  struct Case {
    const char* name;
    std::string request;
    int status;
    std::string allow;  // the "Allow" header a 405 carries
  };
  const int p = port_;
  const std::vector<Case> cases = {
      {"GET on the route", requestHead("GET /vsws/Status.ZAVT HTTP/1.1", p), 200, ""},
      {"WebSocket upgrade",
       requestHead("GET /vsws/Status.ZAVT HTTP/1.1", p,
                   {"Upgrade: websocket", "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==",
                    "Sec-WebSocket-Version: 13"}),
       400, ""},
      {"absolute target naming this server",
       requestHead("GET http://127.0.0.1:" + std::to_string(p) + "/vsws/Status.ZAVT HTTP/1.1", p),
       200, ""},
      {"absolute target naming another server",
       requestHead("GET http://host/vsws/Status.ZAVT HTTP/1.1", p), 421, ""},
      {"OPTIONS on the route", requestHead("OPTIONS /vsws/Status.ZAVT HTTP/1.1", p), 405,
       "GET, HEAD"},
      {"PROPFIND on the route", requestHead("PROPFIND /vsws/Status.ZAVT HTTP/1.1", p, {"Depth: 1"}),
       405, "GET, HEAD"},
      {"PUT on the route", requestHead("PUT /vsws/Status.ZAVT HTTP/1.1", p), 405, "GET, HEAD"},
      {"DELETE on the route", requestHead("DELETE /vsws/Status.ZAVT HTTP/1.1", p), 405,
       "GET, HEAD"},
      {"POST on the route", requestHead("POST /vsws/Status.ZAVT HTTP/1.1", p), 405, "GET, HEAD"},
      {"OPTIONS on the document root", requestHead("OPTIONS / HTTP/1.1", p), 405, "GET, HEAD"},
      {"OPTIONS *", requestHead("OPTIONS * HTTP/1.1", p), 405, "GET, HEAD"},
      {"PROPFIND on the document root", requestHead("PROPFIND / HTTP/1.1", p, {"Depth: 1"}), 405,
       "GET, HEAD"},
      {"MKCOL on the document root", requestHead("MKCOL /new HTTP/1.1", p), 405, "GET, HEAD"},
      {"GET of a missing file", requestHead("GET /missing.txt HTTP/1.1", p), 404, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const RawHttpReply reply = vantor::test::rawHttpBytes(port_, c.request);
    expectWellFormed(reply);
    EXPECT_EQ(reply.status, c.status) << reply.raw;
    EXPECT_EQ(reply.header("Allow"), c.allow) << reply.raw;
    // Nothing answers as a WebDAV server.
    EXPECT_EQ(reply.header("DAV"), "");
  }
}

// HEAD is GET's head without its body.
TEST_F(RequestGateTest, HeadIsTheHeadOfGet) {
  ASSERT_NE(start(), 0);
  const RawHttpReply get =
      vantor::test::rawHttpBytes(port_, requestHead("GET /vsws/Status.ZAVT HTTP/1.1", port_));
  const RawHttpReply head =
      vantor::test::rawHttpBytes(port_, requestHead("HEAD /vsws/Status.ZAVT HTTP/1.1", port_));
  ASSERT_TRUE(head.ok) << head.error;
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.header("Content-Length"), std::to_string(get.body.size()));
  EXPECT_EQ(head.body, "");
}

// A POST is refused before its body is read: the reply comes while the
// client holds almost all of its body back, for a route that takes no POST
// and for one whose limit (32 MiB) the body exceeds. A route that takes it
// reads it.
TEST_F(RequestGateTest, ABodyIsReadOnlyByARouteThatTakesItWithinItsLimit) {
  ASSERT_NE(start(), 0);
  const std::string first(64 * 1024, 'x');  // the first bytes of the body
  struct Case {
    const char* target;
    long long announced;
    int status;
  };
  const Case cases[] = {{"/vsws/Status.ZAVT", 30LL << 20, 405},
                        {"/", 30LL << 20, 405},
                        {"/posts", 40LL << 20, 413}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    const RawHttpReply reply = vantor::test::rawHttpBytes(
        port_, requestHead(std::string("POST ") + c.target + " HTTP/1.1", port_,
                           {"Content-Length: " + std::to_string(c.announced),
                            "Content-Type: application/json"}) +
                   first);
    expectWellFormed(reply);
    EXPECT_EQ(reply.status, c.status) << reply.raw;
  }
  const RawHttpReply small = vantor::test::rawHttpBytes(
      port_, requestHead("POST /posts HTTP/1.1", port_, {"Content-Length: 5"}) + "12345");
  EXPECT_EQ(small.status, 200) << small.raw;
  EXPECT_EQ(json::parse(small.body, nullptr, false).value("id", 0), 5) << small.body;
}

int connectLoopback(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return fd;
  if (fd >= 0) ::close(fd);
  return -1;
}

// Waits until the server closes `fd` (whatever it wrote before); false when
// it is still open after `timeout`.
bool closedByServer(int fd, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  char buf[4096];
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return true;
  }
  return false;
}

// A body that no handler reads is left unread: the server closes the
// connection after its reply even while the client keeps trickling body
// bytes (civetweb would otherwise read and discard them for as long as they
// come, holding the worker).
TEST_F(RequestGateTest, AClientTricklingABodyNobodyReadsIsClosedAfterTheReply) {
  ASSERT_NE(start(), 0);
  const char* requests[] = {"GET /vsws/Status.ZAVT HTTP/1.1", "POST /vsws/Status.ZAVT HTTP/1.1",
                            "GET /missing.txt HTTP/1.1", "POST /posts HTTP/1.1"};
  for (const char* line : requests) {
    SCOPED_TRACE(line);
    const int fd = connectLoopback(port_);
    ASSERT_GE(fd, 0);
    // 40 MiB announced: above the limit of the route that takes POST.
    const std::string head =
        std::string(line) + "\r\nHost: 127.0.0.1\r\nContent-Length: 41943040\r\n\r\n";
    ASSERT_EQ(::send(fd, head.data(), head.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(head.size()));
    std::string reply;
    bool closed = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!closed && std::chrono::steady_clock::now() < deadline) {
      closed = ::send(fd, "x", 1, MSG_NOSIGNAL) != 1;
      pollfd p{fd, POLLIN, 0};
      if (closed || ::poll(&p, 1, 100) <= 0) continue;
      char buf[4096];
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n > 0) reply.append(buf, static_cast<size_t>(n));
      closed = n <= 0;
    }
    ::close(fd);
    EXPECT_TRUE(closed);
    EXPECT_EQ(reply.rfind("HTTP/1.", 0), 0u) << reply;
  }
}

// Clients that open connections and never finish their request head hold
// the workers only for the head's time limit: more of them than there are
// workers do not keep the routes from a client that asks properly.
TEST_F(RequestGateTest, ClientsThatNeverFinishTheirHeadAreCutOff) {
  vantor::Settings::instance().set("status_request_timeout_ms", "300");
  ASSERT_NE(start(), 0);  // 4 workers
  std::vector<int> idle;
  for (int i = 0; i < 8; ++i) {
    const int fd = connectLoopback(port_);
    ASSERT_GE(fd, 0);
    // Half of them send a part of their head, half nothing at all.
    const std::string partial =
        i % 2 != 0 ? "" : "GET /vsws/Status.ZAVT HTTP/1.1\r\nHost: x\r\n";
    ASSERT_EQ(::send(fd, partial.data(), partial.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(partial.size()));
    idle.push_back(fd);
  }
  const RawHttpReply reply =
      vantor::test::rawHttpBytes(port_, requestHead("GET /vsws/Status.ZAVT HTTP/1.1", port_));
  EXPECT_EQ(reply.status, 200) << reply.error;
  for (const int fd : idle) {
    EXPECT_TRUE(closedByServer(fd, std::chrono::seconds(20)));
    ::close(fd);
  }
}

}  // namespace
