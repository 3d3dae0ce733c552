/*
 * Puts handlers derived from csWebHandler behind a running web server and checks over raw HTTP
 * which requests reach their operations and which are refused. A table of cases sets the
 * resource's policy, sends one request, then compares both the JSON reply and what the resource
 * recorded. A second test sends the same multipart upload twice, before and after the key check is
 * switched off. Both handlers have to be registered before the server starts, and the policy is
 * changed between requests.
 */
#include "web/cs_web_handler.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "support/log_capture.h"
#include "web_test_fixture.h"
#include "zavt/settings.h"

namespace {

using nlohmann::json;
using vantor::test::LogCapture;
using vantor::test::RawHttpRequest;
using vantor::test::WebServerFixture;
using Headers = std::vector<std::pair<std::string, std::string>>;

// Which checks a resource switches off.
struct Policy {
  // With every flag false, all the checks stay on; a case switches off just the ones it names.
  bool getIgnoreKey = false, getIgnoreClientId = false;
  bool postIgnoreKey = false, postIgnoreClientId = false, postIgnoreId = false;
  bool deleteIgnoreKey = false;
};

// What reached the resource's operations.
struct Reached {
  std::string op;  // "Get", "Post", "Delete" or "" (refused)
  // Null for Get and Delete, which hand over no body.
  json body;
  int id = 0;
};

// Answers each check from a plain field the test can set, and records the operation that got
// through instead of doing any work.
class Resource : public ZAVT::csWebHandler {
 public:
  // Not guarded by m_, so change it only while no request is being handled.
  Policy policy;

  bool getIgnoreKey() override { return policy.getIgnoreKey; }
  bool getIgnoreClientId() override { return policy.getIgnoreClientId; }
  bool postIgnoreKey() override { return policy.postIgnoreKey; }
  bool postIgnoreClientId() override { return policy.postIgnoreClientId; }
  bool postIgnoreId() override { return policy.postIgnoreId; }
  bool deleteIgnoreKey() override { return policy.deleteIgnoreKey; }

  int Get(ZAVT::WS_ZAVT_Common& c) override { return reach(c, {"Get", nullptr, 0}); }
  int Post(ZAVT::WS_ZAVT_Common& c, json& body) override { return reach(c, {"Post", body, 0}); }
  int Delete(ZAVT::WS_ZAVT_Common& c, int id) override { return reach(c, {"Delete", nullptr, id}); }

  // Empties the record as it reads it, so a refused request that follows an accepted one shows op
  // "" and not the earlier operation.
  Reached take() {
    std::lock_guard lock(m_);
    Reached r = reached_;
    reached_ = {};
    return r;
  }

 private:
  int reach(ZAVT::WS_ZAVT_Common& c, Reached r) {
    {
      std::lock_guard lock(m_);
      reached_ = std::move(r);
    }
    // The record is stored before the reply goes out, so take() finds it once send() has returned.
    // The lock is already released here and is not held while sending.
    c.SendOkWithoutData();
    return 1;
  }
  std::mutex m_;
  Reached reached_;  // guarded by m_
};

struct UploadingResource : Resource {
  bool Upload_Enable() override { return true; }
  int Upload_Data_Received(ZAVT::WS_ZAVT_Common&, char* data, int length) override {
    // Appending lets an upload that arrives in several pieces add up to the whole.
    received.append(data, static_cast<size_t>(length));
    return 0;
  }
  std::string received;  // one upload at a time here
};

// Serves both the key header and a whole POST body; the case with id 6 expects the handler to pass
// on the deciphered object.
std::string enciphered(const std::string& text) {
  u_string t(text);
  return t.EnCrypt();
}

class CsWebHandlerTest : public WebServerFixture {
 protected:
  void SetUp() override {
    WebServerFixture::SetUp();
    serveOwnClient();
    server_->AddHandler("/recurso", &resource_);
    server_->AddHandler("/envio", &uploading_);
    ASSERT_NE(start(), 0);
  }

  Resource resource_;  // these outlive the server
  UploadingResource uploading_;
};

TEST_F(CsWebHandlerTest, EachMethodPassesItsChecksOrGetsOneErrorReply) {
  const Headers withKey = {{"key", enciphered(json{{"login", "ana"}}.dump())}};
  // Deciphers to valid JSON but holds no login, so it gets a refusal of its own and not the
  // invalid key text.
  const Headers keyWithoutLogin = {{"key", enciphered(json{{"nome", "ana"}}.dump())}};
  const char* const invalidKey = "Negado. Chave inválida. Faça login novamente [Invalid KEY]";
  Policy defaults;
  Policy getOpen;
  getOpen.getIgnoreKey = getOpen.getIgnoreClientId = true;
  Policy postArrays;
  // An array has no id member, so it gets through only with the id check off; under the defaults
  // "[1]" is refused with "Informe o id".
  postArrays.postIgnoreKey = postArrays.postIgnoreId = true;

  struct Case {
    const char* what;
    Policy policy;
    const char* method;
    std::string target;
    Headers headers;
    std::string body;
    const char* error;  // the refusal's text, or null when it reaches `op`
    // Compared only when error is null; a refused case checks just that op stayed empty.
    Reached want;
  } cases[] = {
      {"GET, defaults, no key", defaults, "GET", "/recurso", {}, "", invalidKey, {}},
      {"GET with a key", defaults, "GET", "/recurso", withKey, "", nullptr, {"Get", nullptr, 0}},
      {"GET, a key without login", defaults, "GET", "/recurso", keyWithoutLogin, "",
       "Falha no login is null", {}},
      {"GET open to all", getOpen, "GET", "/recurso", {}, "", nullptr, {"Get", nullptr, 0}},
      {"POST, defaults, no key", defaults, "POST", "/recurso", {}, "{\"id\":1}", invalidKey, {}},
      {"POST, a key without login", defaults, "POST", "/recurso", keyWithoutLogin, "{\"id\":1}",
       "Falha no login is null", {}},
      {"POST an array", postArrays, "POST", "/recurso", {}, "[1,\"dois\"]", nullptr,
       {"Post", json::array({1, "dois"}), 0}},
      {"POST, id as text", defaults, "POST", "/recurso", withKey, "{\"id\":\"7\"}",
       "Informe o id. Deve ser número", {}},
      {"POST without id", defaults, "POST", "/recurso", withKey, "{\"nome\":\"x\"}",
       "Informe o id", {}},
      {"POST an array needing an id", defaults, "POST", "/recurso", withKey, "[1]",
       "Informe o id", {}},
      {"POST no JSON", defaults, "POST", "/recurso", withKey, "nome=segredo", "JSON invalid [136]",
       {}},
      {"POST an object", defaults, "POST", "/recurso", withKey, "{\"id\":5,\"nome\":\"Ana\"}",
       nullptr, {"Post", {{"id", 5}, {"nome", "Ana"}}, 0}},
      {"POST enciphered", defaults, "POST", "/recurso", withKey,
       enciphered("{\"id\":6,\"senha\":\"segredo\"}"), nullptr,
       {"Post", {{"id", 6}, {"senha", "segredo"}}, 0}},
      {"DELETE id 0", defaults, "DELETE", "/recurso?id=0", withKey, "", "Informe o id", {}},
      {"DELETE id -1", defaults, "DELETE", "/recurso?id=-1", withKey, "", "Informe o id", {}},
      {"DELETE no id", defaults, "DELETE", "/recurso", withKey, "", "Informe o id", {}},
      {"DELETE id 5", defaults, "DELETE", "/recurso?id=5", withKey, "", nullptr,
       {"Delete", nullptr, 5}},
      {"DELETE no key", defaults, "DELETE", "/recurso?id=5", {}, "", invalidKey, {}},
  };
  // One capture spans the whole table, so the log checks after the loop cover every request.
  LogCapture log;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    resource_.policy = c.policy;
    RawHttpRequest r;
    r.method = c.method;
    r.target = c.target;
    r.headers = c.headers;
    r.body = c.body;
    auto reply = send(r);
    ASSERT_TRUE(reply.ok) << reply.error;
    // Refusals also answer 200; the outcome is told by ret in the body, 1 when refused and 0 when
    // accepted.
    EXPECT_EQ(reply.status, 200);
    const json body = json::parse(reply.body, nullptr, false);
    const Reached reached = resource_.take();
    if (c.error != nullptr) {
      EXPECT_EQ(body, json({{"error", c.error}, {"id", 0}, {"ret", 1}}));
      EXPECT_EQ(reached.op, "");
    } else {
      // The default of -1 makes a reply without ret fail instead of counting as success.
      EXPECT_EQ(body.value("ret", -1), 0) << reply.body;
      EXPECT_EQ(reached.op, c.want.op);
      EXPECT_EQ(reached.body, c.want.body);
      EXPECT_EQ(reached.id, c.want.id);
    }
  }
  // A body that is not JSON is logged by its size: what it holds may be
  // personal data or a password.
  EXPECT_TRUE(log.contains("JSON invalid [136]"));
  // The word is in the body that is not JSON and in the enciphered one, so neither may reach the
  // log.
  EXPECT_FALSE(log.contains("segredo")) << log.text();
}

TEST_F(CsWebHandlerTest, UploadsPassThePostChecks) {
  UploadingResource& uploading = uploading_;
  const std::string body =
      "--b0\r\nContent-Disposition: form-data; filename=\"a.txt\"\r\n\r\nabc\r\n--b0--\r\n";
  RawHttpRequest r;
  r.method = "POST";
  r.headers = {{"Content-Type", "multipart/form-data; boundary=b0"}};
  r.body = body;
  r.target = "/envio";
  auto reply = send(r);
  EXPECT_EQ(json::parse(reply.body, nullptr, false).value("error", ""),
            "Negado. Chave inválida. Faça login novamente [Invalid KEY]");
  // The refusal has to come before any upload data is handed to the resource.
  EXPECT_EQ(uploading.received, "");

  // Only the key check is lifted: the upload carries no id, yet is accepted with postIgnoreId
  // still false.
  uploading.policy.postIgnoreKey = true;
  reply = send(r);
  EXPECT_EQ(json::parse(reply.body, nullptr, false), json({{"Server_File_Name", ""}}));
  // Just the part's content arrives, without its headers or the line break before the closing
  // boundary.
  EXPECT_EQ(uploading.received, "abc");
}

}  // namespace
