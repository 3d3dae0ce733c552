/*
 * Drives ZAVT::HttpClient against an HttpServer on loopback, mostly over TLS with a certificate
 * chain written for the running test. SetUp makes the folder and the chain, startServer brings up
 * a server with a chosen chain, and the test gives the client the CA file that matches before its
 * first request. Handlers run while the test's thread waits in the client, so what they count or
 * wait for is atomic. Where the client's own answer is not enough, tests also check the server's
 * side: its requests, connections, handled calls or bytes produced.
 */
#include "zavt/http_client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>
#include <vector>

#include "support/test_support.h"
#include "tools/http/http_server.h"
#include "tools/pki/test_pki.h"

namespace {

using vantor::http::HttpServer;
using vantor::http::Reply;
using vantor::http::Request;
using vantor::pki::ChainFiles;

// Echoes what the server received, so tests can see what the client sent.
Reply echo(const Request& r) {
  Reply reply;
  // A header that did not arrive is echoed as an empty string, so a test can assert that it was
  // not sent. count() comes first because at() throws for a missing key.
  nlohmann::json j = {{"method", r.method},
                      {"path", r.path},
                      {"body", r.body},
                      {"clienteid", r.headers.count("clienteid") ? r.headers.at("clienteid") : ""},
                      {"type", r.headers.count("content-type") ? r.headers.at("content-type") : ""},
                      {"evil", r.headers.count("evil") ? "present" : ""}};
  reply.body = j.dump();
  reply.headers["X-Served-By"] = "test";
  return reply;
}

class HttpsFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    // The folder carries the running test's name, so tests of this fixture do not overwrite each
    // other's certificates.
    dir_ = vantor::test::freshDir("http-client-" + std::string(::testing::UnitTest::GetInstance()
                                                                    ->current_test_info()
                                                                    ->name()));
    tls_ = vantor::pki::WriteServerChain(dir_);
    // A fatal failure in SetUp makes gtest skip the test body, so no test runs without a usable
    // chain.
    ASSERT_TRUE(tls_.ok()) << tls_.error;
  }
  // Takes the chain as a parameter instead of reading tls_, so a test can present a certificate
  // its client should refuse. Port 0 lets the system pick a free port, which is why tests build
  // addresses with server->url(). The checks are EXPECT because ASSERT needs a function returning
  // void; a server that failed to start is therefore still returned, with the failure recorded.
  std::unique_ptr<HttpServer> startServer(HttpServer::Handler handler, const ChainFiles& tls) {
    auto server = std::make_unique<HttpServer>(std::move(handler));
    std::string error;
    EXPECT_TRUE(server->setCertificate(tls.certFile, tls.keyFile, &error)) << error;
    EXPECT_TRUE(server->start("127.0.0.1", 0, &error)) << error;
    return server;
  }
  std::string dir_;
  ChainFiles tls_;
};

TEST_F(HttpsFixture, GetPostAndDeleteReachTheServerOverVerifiedTls) {
  auto server = startServer(echo, tls_);
  ZAVT::HttpClient client;
  client.UseMbedTls();
  client.SetCaFile(tls_.caFile);
  // A number is sent as its decimal text: 17 comes back from echo as the string "17".
  client.PutHeader("clienteid", 17);

  ZAVT::HttpResponse get = client.Get(server->url("/cwsdevs/Info.ZAVT?x=1"));
  ASSERT_TRUE(get.answered()) << get.error;
  EXPECT_EQ(get.status, 200);
  EXPECT_EQ(get.error, "");
  // echo sets this header as X-Served-By, and the client's reply gives it under the lower-case
  // name. If it were missing, operator[] would give an empty string and the check would fail
  // without a crash.
  EXPECT_EQ(get.headers["x-served-by"], "test");
  EXPECT_EQ(get.headers["content-type"], "application/json");
  auto j = nlohmann::json::parse(get.body);
  EXPECT_EQ(j["method"], "GET");
  // The server's path leaves out the query, so "?x=1" from the requested address is not in it.
  EXPECT_EQ(j["path"], "/cwsdevs/Info.ZAVT");
  EXPECT_EQ(j["clienteid"], "17");

  // The last two bytes are one UTF-8 character, making 5002 bytes in all. The body has to stay
  // valid UTF-8, because dump() in echo throws on anything else.
  const std::string body = std::string(5000, 'a') + "\xc3\xa7";  // larger than one small write
  ZAVT::HttpResponse post = client.Post(server->url("/up"), body, "text/plain; charset=utf-8");
  ASSERT_TRUE(post.answered()) << post.error;
  j = nlohmann::json::parse(post.body);
  EXPECT_EQ(j["method"], "POST");
  EXPECT_EQ(j["body"], body);
  EXPECT_EQ(j["type"], "text/plain; charset=utf-8");

  ZAVT::HttpResponse del = client.Delete(server->url("/file/1"));
  ASSERT_TRUE(del.answered()) << del.error;
  EXPECT_EQ(nlohmann::json::parse(del.body)["method"], "DELETE");

  // A GET after the POST and DELETE is a plain GET again on the reused handle.
  j = nlohmann::json::parse(client.Get(server->url("/again")).body);
  EXPECT_EQ(j["method"], "GET");
  EXPECT_EQ(j["body"], "");
}

TEST_F(HttpsFixture, PeersThatCannotBeVerifiedAreRefused) {
  auto otherCaDir = vantor::test::freshDir("http-client-other-ca");
  auto otherCa = vantor::pki::WriteServerChain(otherCaDir);
  ASSERT_TRUE(otherCa.ok()) << otherCa.error;
  auto wrongNameDir = vantor::test::freshDir("http-client-wrong-name");
  vantor::pki::ChainOptions wrongName;
  wrongName.names = {"hub.invalid"};
  auto wrongNameTls = vantor::pki::WriteServerChain(wrongNameDir, wrongName);
  ASSERT_TRUE(wrongNameTls.ok()) << wrongNameTls.error;

  struct Case {
    const char* what;
    const ChainFiles* serverTls;
    std::string clientCa;
  };
  const Case cases[] = {
      {"certificate of another CA", &tls_, otherCa.caFile},
      {"test CA not in the system store", &tls_, ""},
      {"certificate for another host name", &wrongNameTls, wrongNameTls.caFile},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Declared before the server, so it is destroyed after it; the handler holds a reference to
    // it.
    std::atomic<int> handled{0};
    auto server = startServer(
        [&](const Request& r) {
          ++handled;
          return echo(r);
        },
        *c.serverTls);
    ZAVT::HttpClient client;
    client.SetCaFile(c.clientCa);
    ZAVT::HttpResponse reply = client.Get(server->url("/secret"));
    EXPECT_FALSE(reply.answered());
    EXPECT_EQ(reply.status, 0);
    EXPECT_NE(reply.error, "");
    EXPECT_EQ(reply.body, "");
    // Starts as a non-null value, so the null check below proves that a failed DoGet clears what
    // the caller passed in.
    nlohmann::json j = 1;
    EXPECT_FALSE(client.DoGet(server->url("/secret"), j));
    EXPECT_TRUE(j.is_null());
    EXPECT_EQ(handled.load(), 0);  // no request was ever sent to the unverified peer
  }
}

TEST_F(HttpsFixture, KeepsOneConnectionAliveUnlessReuseIsForbidden) {
  auto server = startServer(echo, tls_);
  {
    ZAVT::HttpClient client;
    client.SetCaFile(tls_.caFile);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(client.Get(server->url("/k")).status, 200);
    ASSERT_EQ(client.Post(server->url("/k"), "{}", "application/json").status, 200);
    // Three GETs and one POST make four requests, and one connection for all four shows that a
    // change of method does not end the reuse.
    EXPECT_EQ(server->requests(), 4);
    EXPECT_EQ(server->connections(), 1);
  }
  ZAVT::HttpClient fresh;
  fresh.SetCaFile(tls_.caFile);
  fresh.SetForbidReuse(true);
  ASSERT_EQ(fresh.Get(server->url("/k")).status, 200);
  ASSERT_EQ(fresh.Get(server->url("/k")).status, 200);
  // The first client opened one connection and this one opens a new one for each of its two
  // requests: 1 + 2 = 3.
  EXPECT_EQ(server->connections(), 3);
}

TEST_F(HttpsFixture, DoGetGivesJsonOnlyForA2xxJsonReply) {
  auto server = startServer(
      [](const Request& r) {
        Reply reply;
        if (r.path == "/json") reply.body = R"({"cliente":{"kordex_ip":"10.0.0.9"}})";
        if (r.path == "/text") reply.body = "<html>not json</html>";
        if (r.path == "/missing") {
          // The body is valid JSON, so only the 404 status can make DoGet refuse this reply.
          reply.status = 404;
          reply.body = R"({"ret":6})";
        }
        // The status is a 2xx, but there is no body to parse, so DoGet still has to return false.
        if (r.path == "/empty") reply.status = 204;
        // Nested far deeper than any document the program reads.
        if (r.path == "/deep") reply.body = std::string(100000, '[') + std::string(100000, ']');
        return reply;
      },
      tls_);
  ZAVT::HttpClient client;
  client.SetCaFile(tls_.caFile);

  nlohmann::json j;
  ASSERT_TRUE(client.DoGet(server->url("/json"), j));
  EXPECT_EQ(j["cliente"]["kordex_ip"], "10.0.0.9");

  for (const char* path : {"/text", "/missing", "/empty", "/deep"}) {
    SCOPED_TRACE(path);
    // Refilled for each path, so the null check cannot pass on what the previous round left
    // behind.
    j = nlohmann::json::object({{"stale", true}});
    EXPECT_FALSE(client.DoGet(server->url(path), j));
    EXPECT_TRUE(j.is_null());
  }

  // Nothing listening any more: a transport failure, not a reply.
  const std::string gone = server->url("/json");
  // The address was taken while the server was up, so it names the port that has just stopped
  // listening.
  server->stop();
  ZAVT::HttpResponse reply = client.Get(gone);
  EXPECT_FALSE(reply.answered());
  EXPECT_NE(reply.error, "");
  j = 5;
  EXPECT_FALSE(client.DoGet(gone, j));
  EXPECT_TRUE(j.is_null());
}

// DoDelete sends a DELETE with the client's headers and tells a 2xx reply
// from any other status or no reply at all.
TEST_F(HttpsFixture, DoDeleteIsTrueOnlyForA2xxReply) {
  std::atomic<int> deletes{0};
  auto server = startServer(
      [&](const Request& r) {
        Reply reply;
        // Counts only requests with the right method and header. The 500 and 404 paths count as
        // well, so a total of 3 shows that a false result there came from the status and not from
        // a request that never arrived.
        if (r.method == "DELETE" && r.header("clienteid") == "3") ++deletes;
        if (r.path == "/refused") reply.status = 500;
        if (r.path == "/gone") reply.status = 404;
        return reply;
      },
      tls_);
  ZAVT::HttpClient client;
  client.SetCaFile(tls_.caFile);
  client.PutHeader("clienteid", 3);
  EXPECT_TRUE(client.DoDelete(server->url("/file?fname=a.json")));
  EXPECT_FALSE(client.DoDelete(server->url("/refused")));
  EXPECT_FALSE(client.DoDelete(server->url("/gone")));
  EXPECT_EQ(deletes.load(), 3);
  const std::string url = server->url("/file");
  server->stop();
  EXPECT_FALSE(client.DoDelete(url));
}

TEST_F(HttpsFixture, ASlowServerEndsInATimeOut) {
  std::atomic<bool> release{false};
  auto server = startServer(
      [&](const Request& r) {
        // Holds the reply far longer than the client's 300 ms limit. The 20 second cap keeps the
        // handler from waiting forever if release is never set.
        vantor::test::waitFor([&] { return release.load(); }, std::chrono::seconds(20));
        return echo(r);
      },
      tls_);
  ZAVT::HttpClient client;
  client.SetCaFile(tls_.caFile);
  client.SetTimeoutMs(300);
  ZAVT::HttpResponse reply = client.Get(server->url("/slow"));
  // Set before the checks so the handler can finish at once; otherwise it would stay in its wait
  // for up to 20 seconds.
  release = true;
  EXPECT_FALSE(reply.answered());
  EXPECT_NE(reply.error, "");
}

TEST_F(HttpsFixture, HeadersWithLineBreaksAreNotSentAndNamesReplaceInAnyCase) {
  auto server = startServer(echo, tls_);
  ZAVT::HttpClient client;
  client.SetCaFile(tls_.caFile);
  client.PutHeader("clienteid", 1);
  client.PutHeader("ClienteId", "2");  // same header, new value
  // Sent as it stands, this value would end its own line and put "Evil: yes" on the next, which
  // the server would read as a separate header. echo would then report it as "present".
  client.PutHeader("X-Note", "a\r\nEvil: yes");
  client.PutHeader("Evil\r\nX", "1");
  auto j = nlohmann::json::parse(client.Get(server->url("/h")).body);
  EXPECT_EQ(j["clienteid"], "2");
  EXPECT_EQ(j["evil"], "");

  client.ClearHeaders();
  j = nlohmann::json::parse(client.Get(server->url("/h")).body);
  EXPECT_EQ(j["clienteid"], "");
}

TEST_F(HttpsFixture, OneClientSharedByThreadsSerialisesItsExchanges) {
  auto server = startServer(echo, tls_);
  ZAVT::HttpClient client;
  client.SetCaFile(tls_.caFile);
  std::atomic<int> ok{0};
  std::vector<std::thread> threads;
  // The threads share the client without a lock of their own, so any ordering has to come from the
  // client. Four threads with five requests each give the 20 expected below.
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 5; ++i)
        if (client.Get(server->url("/t")).status == 200) ++ok;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok.load(), 20);
  // An exchange begun while another was still under way would need a second connection, so a count
  // of 1 shows they ran one after another.
  EXPECT_EQ(server->connections(), 1);
}

// A reply whose body passes the client's bound is cut there, whether it
// announces its length (refused before the body comes) or not (cut as it
// passes the bound), in memory and into a file: the client never holds or
// writes more than the bound, and a cut file is removed. A reply within the
// bound arrives whole, the file byte for byte.
TEST_F(HttpsFixture, AReplyOverTheBoundIsCutAtTheBound) {
  // 1024 * 1024 is the 1048576 that the error text below must name; change both together.
  constexpr uint64_t kBound = 1024 * 1024;
  constexpr uint64_t kTwoGiB = 2ull * 1024 * 1024 * 1024;
  // What the sockets between the two may hold besides what the client read.
  constexpr uint64_t kInFlight = 16 * 1024 * 1024;
  // Shared with the handler by value, so the counter lives as long as whichever side lets go of it
  // last.
  auto filled = std::make_shared<std::atomic<uint64_t>>(0);
  const std::string head = "{\"dtsend\":\"x\"}";
  auto server = startServer(
      [filled, head](const Request& r) {
        Reply reply;
        reply.body = head;
        // The fill is spaces after the 14 bytes of head, so the small reply is 1014 bytes and well
        // within the bound, while the others offer 2 GiB.
        reply.fillBytes = r.path == "/small" ? 1000 : kTwoGiB;
        reply.fillUnannounced = r.path == "/unannounced";
        reply.filled = filled;
        return reply;
      },
      tls_);
  ZAVT::HttpClient client;
  client.SetCaFile(tls_.caFile);
  client.SetMaxBodyBytes(kBound);
  const std::string file = dir_ + "/download.json";

  for (const char* path : {"/announced", "/unannounced"}) {
    SCOPED_TRACE(path);
    *filled = 0;
    ZAVT::HttpResponse inMemory = client.Get(server->url(path));
    EXPECT_TRUE(inMemory.tooLarge);
    EXPECT_FALSE(inMemory.answered());
    // The part read before the cut is dropped, so a caller cannot mistake it for a whole reply.
    EXPECT_TRUE(inMemory.body.empty());
    EXPECT_EQ(inMemory.error, "reply larger than 1048576 bytes");

    ZAVT::HttpResponse toFile = client.GetToFile(server->url(path), file);
    EXPECT_TRUE(toFile.tooLarge);
    EXPECT_FALSE(toFile.fileFailed);
    EXPECT_FALSE(std::filesystem::exists(file));
    // The counter is reset for each path and covers both requests made there, hence the factor 2:
    // 2 * (1 MiB + 16 MiB) = 34 MiB. A client that read on to the end would push it towards 4 GiB.
    EXPECT_LT(filled->load(), 2 * (kBound + kInFlight));
  }

  ZAVT::HttpResponse small = client.Get(server->url("/small"));
  ASSERT_TRUE(small.succeeded()) << small.error;
  EXPECT_EQ(small.body, head + std::string(1000, ' '));
  ZAVT::HttpResponse toFile = client.GetToFile(server->url("/small"), file);
  ASSERT_TRUE(toFile.succeeded()) << toFile.error;
  EXPECT_TRUE(toFile.body.empty());
  EXPECT_EQ(std::filesystem::file_size(file), head.size() + 1000);

  // A file that cannot be made: nothing asked for, the reason given.
  ZAVT::HttpResponse noFolder = client.GetToFile(server->url("/small"), dir_ + "/no/such.json");
  // fileFailed tells a local file problem from a fault of the reply; it stayed false above when
  // the download was cut for its size.
  EXPECT_TRUE(noFolder.fileFailed);
  EXPECT_NE(noFolder.error.find("cannot create"), std::string::npos) << noFolder.error;
}

// Needs no fixture: a server started without a certificate speaks plain HTTP, and the client needs
// no CA file for it.
TEST(HttpClient, PlainHttpOnLoopbackWorks) {
  HttpServer server(echo);
  ASSERT_TRUE(server.start());
  ZAVT::HttpClient client;
  client.PutHeader("clienteid", 3);
  nlohmann::json j;
  ASSERT_TRUE(client.DoGet(server.url("/cwsdevs/DevicesConInfo.ZAVT"), j));
  EXPECT_EQ(j["clienteid"], "3");
}

TEST(HttpClient, OnlyHttpAndHttpsUrlsAreFollowed) {
  ZAVT::HttpClient client;
  // Linux systems usually have this file, so a client that followed file addresses could return
  // its content; the body has to stay empty.
  ZAVT::HttpResponse reply = client.Get("file:///etc/hostname");
  EXPECT_FALSE(reply.answered());
  EXPECT_EQ(reply.body, "");
  EXPECT_NE(reply.error, "");
}

}  // namespace
