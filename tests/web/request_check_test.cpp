/*
 * Runs CheckBasicInfo inside a live server and compares what it leaves in the request context with
 * the answer the client gets. A request travels over loopback to the /check handler, which copies
 * the context into seen_ on a server thread; the test thread reads that copy under the same mutex
 * after the reply. Settings and the configuration source are shared by the whole process, so tests
 * fill them in after the fixture's set-up and the tear-down resets them. The temporary key rule is
 * also tested directly with a given time, and the request accessors get a second server of their
 * own.
 */
#include <gtest/gtest.h>

#include <mutex>

#include "support/free_port.h"
#include "support/manual_clock.h"
#include "web/temporary_key.h"
#include "web/web_client_config.h"
#include "web_test_fixture.h"
#include "zavt/settings.h"

namespace {

using nlohmann::json;
using vantor::test::RawHttpRequest;
using vantor::test::WebServerFixture;
using Headers = std::vector<std::pair<std::string, std::string>>;

// EnCrypt works on the dumped text in place, so what is returned can go straight into a "key" or
// "skey" header.
std::string enciphered(const json& value) {
  u_string text(value.dump());
  text.EnCrypt();
  return text;
}

// What the check left in the context, copied out by the handler.
struct Seen {
  bool allowed = false;
  // No case here expects -1, so a copy the handler never filled cannot pass for a result.
  int clienteid = -1;
  bool fromHeader = false;
  std::string strConn, strConnKordex;
  json login, config;
  std::string configText;
};

// A GET and a POST route that run CheckBasicInfo with the flags of the query
// ("ik" ignore key, "ic" ignore client configuration) and answer with
// SendOkWithoutData when it allows the request.
class RequestCheckTest : public WebServerFixture {
 protected:
  void SetUp() override {
    WebServerFixture::SetUp();
    // Must follow the base set-up, which clears all settings. 3 becomes the client a request gets
    // when it names none.
    vantor::Settings::instance().set("client_id", "3");
    auto check = [this](ZAVT::WS_ZAVT_Common& c) {
      Seen s;
      s.allowed = c.CheckBasicInfo(c.GetQueryValueInt("ik", 0) != 0,
                                   c.GetQueryValueInt("ic", 0) != 0, false);
      s.clienteid = c.clienteid;
      s.fromHeader = c.clienteIdFromHeader;
      s.strConn = c.strConn;
      s.strConnKordex = c.strConnKordex;
      s.login = c.loginJson;
      s.config = c.clientConfig;
      {
        // Held only for the copy. For an allowed request the copy is complete before the reply
        // goes out, so the test that has the reply reads this request's values.
        std::lock_guard lock(m_);
        seen_ = s;
      }
      // A refused request has already been answered by the check with its error text; answering
      // again here would add a second reply.
      if (s.allowed) c.SendOkWithoutData();
      return 1;
    };
    auto& h = route("/check");
    h.onGet = check;
    // The body argument is dropped on purpose: form fields reach the check through the context.
    h.onPost = [check](ZAVT::WS_ZAVT_Common& c, u_string&) { return check(c); };
    ASSERT_NE(start(), 0);
  }
  void TearDown() override {
    ZAVT::SetWebClientConfigSource(nullptr);
    WebServerFixture::TearDown();
  }

  // Keeps the reply for replyJson() and returns what the handler stored. seen_ is not reset
  // between calls, so it belongs to this request only if the request reached the handler, and
  // calls must come one at a time.
  Seen check(const std::string& query, Headers headers = {}) {
    reply_ = get("/check?" + query, std::move(headers));
    std::lock_guard lock(m_);
    return seen_;
  }
  // Parsing with exceptions off turns a body that is not JSON into a discarded value; calling
  // value() on that still throws, which fails the test.
  json replyJson() const { return json::parse(reply_.body, nullptr, false); }

  std::mutex m_;
  Seen seen_;  // guarded by m_
  vantor::test::RawHttpReply reply_;
};

TEST_F(RequestCheckTest, StatusRouteFlagsAllowABareRequestForTheOwnClient) {
  Seen s = check("ik=1&ic=1");
  EXPECT_TRUE(s.allowed);
  EXPECT_EQ(s.clienteid, 3);
  EXPECT_FALSE(s.fromHeader);
  EXPECT_EQ(s.strConn, "");
  EXPECT_EQ(s.strConnKordex, "");
  EXPECT_TRUE(s.login.is_null());
  EXPECT_EQ(replyJson().value("ret", -1), 0);
}

TEST_F(RequestCheckTest, ClientIdFromHeaderThenQuery) {
  // A positive id in the header wins over the query. A header of "0" or "abc" counts as absent:
  // with clienteid=9 in the query the result is 9, and with no query id it is the setting's 3. The
  // query is less strict, as -4 is taken as it stands. fromHeader is true only when the header's
  // id was used.
  struct Case {
    const char* query;
    Headers headers;
    int id;
    bool fromHeader;
  } cases[] = {
      {"ik=1&ic=1", {{"clienteid", "7"}}, 7, true},
      {"ik=1&ic=1&clienteid=7", {}, 7, false},
      {"ik=1&ic=1&clienteid=8", {{"clienteid", "7"}}, 7, true},
      {"ik=1&ic=1&clienteid=9", {{"clienteid", "0"}}, 9, false},
      {"ik=1&ic=1&clienteid=9", {{"clienteid", "abc"}}, 9, false},
      {"ik=1&ic=1", {{"clienteid", "abc"}}, 3, false},
      {"ik=1&ic=1&clienteid=-4", {}, -4, false},
  };
  for (const auto& c : cases) {
    Seen s = check(c.query, c.headers);
    EXPECT_EQ(s.clienteid, c.id) << c.query;
    EXPECT_EQ(s.fromHeader, c.fromHeader) << c.query;
  }
}

TEST_F(RequestCheckTest, ClientIdFromAFormBody) {
  // Built by hand because check() sends only GET. The id stands in the body alone, so 11 can come
  // from nowhere else.
  RawHttpRequest post;
  post.method = "POST";
  post.target = "/check?ik=1&ic=1";
  post.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
  post.body = "nome=x&clienteid=11";
  send(post);
  std::lock_guard lock(m_);
  EXPECT_EQ(seen_.clienteid, 11);
}

TEST_F(RequestCheckTest, KeysDecideTheLogin) {
  // No key at all.
  Seen s = check("ic=1");
  // The two refusal texts tell the steps apart: [Invalid KEY] when neither a key nor an api-key
  // came, [Invalid KEY2] when one of them came but no usable key was found.
  EXPECT_FALSE(s.allowed);
  EXPECT_EQ(replyJson(),
            json({{"error", "Negado. Chave inválida. Faça login novamente [Invalid KEY]"},
                  {"id", 0},
                  {"ret", 1}}));

  // An api-key lets the check go on to the key, which is still missing.
  s = check("ic=1", {{"api-key", "5"}});
  EXPECT_FALSE(s.allowed);
  EXPECT_EQ(replyJson().value("error", ""),
            "Negado. Chave inválida. Faça login novamente [Invalid KEY2]");

  // A key that is not ours, or a clear login, is refused.
  for (const std::string& key : {std::string("lixo"), std::string("{\"login\":\"admin\"}")}) {
    s = check("ic=1", {{"key", key}});
    EXPECT_FALSE(s.allowed) << key;
    EXPECT_EQ(replyJson().value("error", ""),
              "Negado. Chave inválida. Faça login novamente [Invalid KEY2]");
  }

  // A valid key becomes the login.
  s = check("ic=1", {{"key", enciphered({{"login", "ana"}, {"id", 5}})}});
  EXPECT_TRUE(s.allowed);
  EXPECT_EQ(s.login, json({{"login", "ana"}, {"id", 5}}));

  // With the key ignored a bad key just leaves no login.
  s = check("ik=1&ic=1", {{"key", "lixo"}});
  EXPECT_TRUE(s.allowed);
  EXPECT_TRUE(s.login.is_null());
}

TEST_F(RequestCheckTest, ATemporaryKeyGrantsTheConfiguredLogin) {
  // The server reads the day of the key from the wall clock: held still at
  // a chosen moment, the test and the server agree on the day, also when the
  // test runs across midnight.
  const std::time_t now = 1700000000;
  vantor::test::ManualClock clock(now);
  // "d" is the day as DateAsInt gives it and "t" the expiry in epoch seconds, here one hour ahead.
  // The key names no login; the granted one comes from the setting below.
  json skey = {{"versao", 1}, {"d", ZAVT::DateAsInt(now)}, {"t", now + 3600}};
  vantor::Settings::instance().set("temporary_key_login", "visitante-web");
  Seen s = check("ic=1", {{"skey", enciphered(skey)}});
  EXPECT_TRUE(s.allowed);
  EXPECT_EQ(s.login, json({{"login", "visitante-web"}}));

  json yesterday = skey;
  // Only the day moves back, by 86400 seconds; "t" is still an hour ahead, so the refusal can only
  // be due to the day.
  yesterday["d"] = ZAVT::DateAsInt(now - 86400);
  s = check("ic=1", {{"skey", enciphered(yesterday)}});
  EXPECT_FALSE(s.allowed);
  // Only enciphered temporary keys count.
  s = check("ic=1", {{"skey", skey.dump()}});
  EXPECT_FALSE(s.allowed);
}

TEST(TemporaryKey, ValidOnItsDayUntilItsWallClockExpiry) {
  const std::time_t now = 1700000000;
  const int today = ZAVT::DateAsInt(now);
  // A key passes with versao 1 or 2, today's day as a number and an expiry not before now: "t"
  // equal to now is still valid, now - 1 is not. The same day given as text, a missing "d", versao
  // 0, or JSON that is no such key gives false without throwing.
  struct Case {
    json key;
    bool valid;
  } cases[] = {
      {{{"versao", 1}, {"d", today}, {"t", now + 60}}, true},
      {{{"versao", 2}, {"d", today}, {"t", now}}, true},
      {{{"versao", 1}, {"d", today}, {"t", now - 1}}, false},
      {{{"versao", 0}, {"d", today}, {"t", now + 60}}, false},
      {{{"versao", 1}, {"d", ZAVT::DateAsInt(now - 86400)}, {"t", now + 60}}, false},
      {{{"versao", 1}, {"d", std::to_string(today)}, {"t", now + 60}}, false},
      {{{"versao", 1}, {"t", now + 60}}, false},
      {{{"desc", "parse error"}, {"ret", 1}}, false},
      {json::array(), false},
  };
  for (const auto& c : cases) EXPECT_EQ(ZAVT::TemporaryKeyValid(c.key, now), c.valid) << c.key;
  // 2023-11-14 22:13 UTC: that day or the next, by the machine's zone.
  EXPECT_TRUE(today == 20231114 || today == 20231115) << today;
}

TEST_F(RequestCheckTest, ClientConfigurationOnlyForTheOwnClientAndWithoutConnectionTexts) {
  const std::string refusal =
      "Falha ao conectar ao banco de dados. [137]. STRING DE CONEXÃO NÃO FOI INFORMADA";
  const Headers key = {{"key", enciphered({{"login", "ana"}})}};

  // The installation has no database connection text: refused.
  Seen s = check("", key);
  EXPECT_FALSE(s.allowed);
  EXPECT_EQ(replyJson().value("error", ""), refusal);

  ZAVT::SetWebClientConfigSource([](int id, ZAVT::WebClientConfig& out) {
    // The two "old" connection entries must not survive into clientConfig, while "modo" must; the
    // client's object is then added under "cliente".
    out.cfginuse = {{"kordex_strconn", "old"}, {"vantor_strconn", "old"}, {"modo", "local"}};
    out.cliente = {{"id", id}, {"nome", "Cliente Tres"}};
    // The two database texts differ in their host, so the check on strConn below shows that this
    // one is used and not the Ro one.
    out.vantorStrConn = "host=db password=segredo";
    out.vantorStrConnRo = "host=ro password=segredo";
    out.kordexStrConn = "hub.local:8443";
    out.kordexStrConnRo = "hub.local:8443";
    return true;
  });
  s = check("", key);
  ASSERT_TRUE(s.allowed) << reply_.body;
  EXPECT_EQ(s.strConn, "host=db password=segredo");
  EXPECT_EQ(s.strConnKordex, "hub.local:8443");
  EXPECT_EQ(s.config, json({{"modo", "local"}, {"cliente", {{"id", 3}, {"nome", "Cliente Tres"}}}}));
  // Searches the whole dumped configuration, so the password is found wherever it might be nested.
  EXPECT_EQ(s.config.dump().find("segredo"), std::string::npos);

  // Another client than the installation's own is refused.
  s = check("clienteid=4", key);
  // The source above returns true whatever the id, so the refusal of client 4 does not come from
  // it. strConn must stay empty too.
  EXPECT_FALSE(s.allowed);
  EXPECT_EQ(s.strConn, "");
  EXPECT_EQ(replyJson().value("error", ""), refusal);
}

TEST_F(RequestCheckTest, DefaultSourceIsTheClientLibrarysConfiguration) {
  // No source is set here, so the configuration is built from these settings: db_conninfo becomes
  // strConn, hub_address becomes strConnKordex, and db_name is the "vantor" taken out of dbname.
  auto& settings = vantor::Settings::instance();
  settings.set("client_name", "Cliente Tres");
  settings.set("db_conninfo", "host=db.local dbname=vantor password=segredo");
  settings.set("hub_address", "hub.local:8443");
  Seen s = check("", {{"key", enciphered({{"login", "ana"}})}});
  ASSERT_TRUE(s.allowed) << reply_.body;
  EXPECT_EQ(s.strConn, "host=db.local dbname=vantor password=segredo");
  EXPECT_EQ(s.strConnKordex, "hub.local:8443");
  EXPECT_EQ(s.config["cliente"], json({{"id", 3}, {"nome", "Cliente Tres"}}));
  EXPECT_EQ(s.config.value("db_name", ""), "vantor");
  EXPECT_EQ(s.config.dump().find("segredo"), std::string::npos);
}

TEST_F(RequestCheckTest, RequestAccessors) {
  std::mutex m;
  json seen;
  auto& h = route("/acc");  // added after start: never registered
  (void)h;
  // A second server for the accessor route (the handler outlives it).
  vantor::test::FnHandler acc;
  ZAVT::WebServer second;
  acc.onGet = [&](ZAVT::WS_ZAVT_Common& c) {
    c.GetDBLimitOffsetValuesFromQueryString();
    json headers = json::array();
    // Each header arrives as an object of its own with one name and value, in the order sent,
    // which the indexes below rely on.
    for (auto& hj : c.GetHeaders()) headers.push_back(hj);
    std::lock_guard lock(m);
    seen = {{"limit", c.limit},
            {"offset", c.offset},
            {"x", c.GetHeaderValue("X-Test")},
            {"headers", headers},
            {"port", c.RemotePort()},
            {"addr", c.RemoteAddress()},
            {"uri", c.local_uri()}};
    return c.SendOkWithoutData(), 1;
  };
  second.AddHandler("/acc", &acc);
  int port = 0;
  // A port found free can be taken before Start binds it, so another one is tried, up to 20 times;
  // Start gives 0 on success.
  for (int i = 0; i < 20 && port == 0; ++i) {
    int p = vantor::test::unusedTcpPort();
    if (second.Start(".", p, 2, false) == 0) port = p;
  }
  ASSERT_NE(port, 0);

  EXPECT_EQ(get("/acc").status, 404);  // registered after Start on the first server

  vantor::test::RawHttpRequest r;
  // An empty LIMIT falls back to 10, while OFFSET is given and kept as 20.
  r.target = "/acc?LIMIT=&OFFSET=20";
  r.headers = {{"X-Test", "valor"}};
  vantor::test::rawHttp(port, r);
  std::lock_guard lock(m);
  EXPECT_EQ(seen["limit"], 10);
  EXPECT_EQ(seen["offset"], 20);
  EXPECT_EQ(seen["x"], "valor");
  EXPECT_EQ(seen["headers"][0], json({{"Host", "127.0.0.1:" + std::to_string(port)}}));
  EXPECT_EQ(seen["headers"][1], json({{"X-Test", "valor"}}));
  // The client's port is chosen by the system, so only its being set can be checked.
  EXPECT_GT(seen["port"].get<int>(), 0);
  EXPECT_EQ(seen["addr"], "127.0.0.1");
  EXPECT_EQ(seen["uri"], "/acc");
}

}  // namespace
