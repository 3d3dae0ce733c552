/*
 * Calls each reply writer through a real request and compares what arrives: status line, header
 * lines in order, and body. The single route "/w" hands every GET to write(), which picks the
 * writer by the query parameter "w" and takes further arguments from the same query. Tests about
 * content parse the body with bodyOf(); tests about order or spelling compare the raw text. A new
 * writer needs a branch in write() before a test can ask for it.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "web/civet_reply.h"
#include "web_test_fixture.h"
#include "zavt/settings.h"

namespace {

using nlohmann::json;
using vantor::test::RawHttpReply;
using vantor::test::RawHttpRequest;
using vantor::test::WebServerFixture;
using Lines = std::vector<std::string>;

// One route whose query parameter "w" names the writer to call.
class ReplyWritersTest : public WebServerFixture {
 protected:
  void SetUp() override {
    WebServerFixture::SetUp();
    auto& h = route("/w");
    // The hook refers to this fixture, so it must not be called after the fixture is gone.
    h.onGet = [this](ZAVT::WS_ZAVT_Common& c) { return write(c); };
    ASSERT_NE(start(), 0);
  }

  // Each branch uses the comma operator to return 1 whatever the writer itself returns. An unknown
  // "w" falls through to the 0 at the end with nothing written.
  int write(ZAVT::WS_ZAVT_Common& c) {
    const std::string w = c.GetQueryValue("w");
    if (w == "send") {
      // With extra=2 this queues X-Extra-0 and X-Extra-1. The repeat of X-Extra-0 after the loop
      // must not give a third line.
      for (int i = 0; i < c.GetQueryValueInt("extra", 0); ++i)
        c.AddHeader(("X-Extra-" + std::to_string(i)).c_str(), i);
      if (c.GetQueryValueInt("extra", 0) > 0) c.AddHeader("X-Extra-0", 0);  // queued once only
      return c.Send("{\"a\":1}"), 1;
    }
    if (w == "nodata") return c.Send_RESULT_NO_DATA(), 1;
    if (w == "okid") return c.SendOkWithId(77), 1;
    if (w == "ok") return c.SendOkWithoutData(), 1;
    if (w == "result") return c.SendResult(42), 1;
    if (w == "dberror") return c.Send_DbError("relation \"x\" does not exist"), 1;
    if (w == "error") return c.SendError("Falha: %s", c.GetQueryValue("t").c_str()), 1;
    if (w == "error3") return c.SendError(40, "Erro geral", "detalhe %d", 9), 1;
    if (w == "forbidden") return c.SendForbidden("Sem acesso a %s", "x"), 1;
    if (w == "missing") return c.SendErrorParameterMissing("nome"), 1;
    if (w == "wrong") return c.SendErrorParameterWrongValue("idade", "-1"), 1;
    if (w == "rows" || w == "bare") {
      std::vector<json> rows = {json{{"id", 1}}, json{{"id", 2}}};
      // The second argument chooses between the envelope and the bare array. The 10 is passed on
      // as "total", independent of the two rows that "count" reports.
      return c.SendJson(rows, w == "rows", 10), 1;
    }
    if (w == "map") {
      std::map<std::string, json> m = {{"z", 1}, {"a", json::object()}};
      return c.SendJson(m, false), 1;
    }
    if (w == "badutf8") {
      // A lone E9 byte is no valid UTF-8. The default dump() of nlohmann::json throws on such a
      // string, so the writer has to deal with it.
      json j = {{"t", std::string("caf\xe9")}};
      return c.SendJson(j), 1;
    }
    if (w == "rawbad") return c.Send("{\"t\":\"caf\xe9\"}"), 1;
    if (w == "cipher") {
      // Has to be set before Send, which looks at it while writing the reply.
      c.cipherReplies = true;
      return c.Send("{\"segredo\":1}"), 1;
    }
    if (w == "chunked") {
      std::string text = "{\"x\":\"ação\"}";
      return CIVET_SendJson_POST(c.connection(), nullptr, &text), 1;
    }
    if (w == "string") return CIVET_SendString(c.connection(), "texto"), 1;
    if (w == "jsonok") return CIVET_SendJSON_Ok(c.connection(), &c), 1;
    if (w == "jsonerror") return CIVET_SendJSON_Error(c.connection(), 5, "ruim", &c), 1;
    if (w == "html") return c.Send_Html("<b>oi</b>"), 1;
    if (w == "qr") return c.SendQrCodeString("<svg/>"), 1;
    if (w == "notfound") return c.Send_FileNotFount("a.txt"), 1;
    if (w == "file") return c.SendFile(c.GetQueryValue("p"), c.GetQueryValueInt("inline", 0)), 1;
    if (w == "photo") return c.SendPhoto(c.GetQueryValue("p"), true), 1;
    return 0;
  }

  // The text is put into the query unchanged, so a caller can append parameters, as in
  // "error&t=abc", but must percent-encode them itself. A body that is not JSON gives a discarded
  // value and no exception, so the comparison fails normally.
  json bodyOf(const std::string& w) { return json::parse(get("/w?w=" + w).body, nullptr, false); }
};

TEST_F(ReplyWritersTest, SendWritesTheFixedHeadAndTheQueuedLinesInOrder) {
  auto r = get("/w?w=send");
  EXPECT_EQ(r.statusLine, "HTTP/1.1 200 OK");
  // The queued lines, when there are any, belong between Server and Content-Type. The length 7 is
  // that of {"a":1}.
  EXPECT_EQ(r.headerLines, (Lines{"Connection: close", "Server: ZAVORUM",
                                  "Content-Type: application/json; charset=UTF-8",
                                  "Content-Length: 7"}));
  EXPECT_EQ(r.body, "{\"a\":1}");

  r = get("/w?w=send&extra=2");
  EXPECT_EQ(r.headerLines,
            (Lines{"Connection: close", "Server: ZAVORUM", "X-Extra-0: 0", "X-Extra-1: 1",
                   "Content-Type: application/json; charset=UTF-8", "Content-Length: 7"}));
}

TEST_F(ReplyWritersTest, EnvelopesCarryExactlyTheirMembers) {
  // The objects are compared whole, so a missing or an additional member fails the case, while the
  // order of members does not count. A braced list of pairs that begin with a string becomes an
  // object; json::array keeps the outer list an array.
  struct Case {
    const char* writer;
    json want;
  } cases[] = {
      {"nodata", {{"count", 0}, {"error", ""}, {"id", 0}, {"ret", 6}}},
      {"okid", {{"count", 0}, {"error", ""}, {"id", 77}, {"ret", 0}}},
      {"ok", {{"count", 0}, {"error", ""}, {"id", 0}, {"ret", 0}}},
      {"result", {{"count", 0}, {"error", ""}, {"id", 0}, {"ret", 42}}},
      {"dberror",
       {{"count", 0},
        {"error", "Erro relacionado ao banco de dados"},
        {"errordb", "relation \"x\" does not exist"},
        {"id", 0},
        {"ret", 40}}},
      {"error3", {{"error", "Erro geral"}, {"errori", "detalhe 9"}, {"id", 0}, {"ret", 40}}},
      {"rows",
       {{"count", 2}, {"data", {{{"id", 1}}, {{"id", 2}}}}, {"error", ""}, {"ret", 0}, {"total", 10}}},
      {"bare", json::array({{{"id", 1}}, {{"id", 2}}})},
      {"map", {{"a", json::object()}, {"z", 1}}},
      {"jsonerror", json::array({{{"error", "ruim"}, {"id", 0}, {"ret", 5}}})},
  };
  for (const auto& c : cases) EXPECT_EQ(bodyOf(c.writer), c.want) << c.writer;
}

TEST_F(ReplyWritersTest, EnvelopeHeadIsTheJsonStatusWritersOne) {
  auto r = get("/w?w=nodata");
  EXPECT_EQ(r.statusLine, "HTTP/1.1 200 OK");
  EXPECT_EQ(r.body, "{\"count\":0,\"error\":\"\",\"id\":0,\"ret\":6}");
  // This head spells content-type in lower case where Send writes Content-Type. The lines are
  // compared as sent, so the difference counts.
  EXPECT_EQ(r.headerLines, (Lines{"Connection: close", "Server: ZAVORUM",
                                  "content-type: application/json; charset=UTF-8",
                                  "Content-Length: " + std::to_string(r.body.size())}));
}

TEST_F(ReplyWritersTest, ErrorsFormatTheirTextWhateverItsLength) {
  const std::string longText(300, 'q');
  // All 300 characters have to come back, so the formatted text may not be cut to a fixed size.
  EXPECT_EQ(bodyOf("error&t=" + longText),
            json({{"error", "Falha: " + longText}, {"id", 0}, {"ret", 1}}));
  // Outside text is an argument, never the format.
  EXPECT_EQ(bodyOf("error&t=%25s%25n%25x").value("error", ""), "Falha: %s%n%x");

  auto forbidden = get("/w?w=forbidden");
  EXPECT_EQ(forbidden.statusLine, "HTTP/1.1 403 Forbidden");
  EXPECT_EQ(json::parse(forbidden.body), json({{"error", "Sem acesso a x"}, {"id", 0}, {"ret", 48}}));
}

TEST_F(ReplyWritersTest, ParameterErrorsKeepTheirBuildOrder) {
  // Compared as text because the order is the point here: parsed objects would be equal in any
  // order. "id" comes first, unlike in the envelopes, whose members are sorted by name.
  EXPECT_EQ(get("/w?w=missing").body,
            "{\"id\":0,\"ret\":1,\"error\":\"Infome: nome\",\"login\":\"\",\"nome\":\"\",\"key\":\"\"}");
  EXPECT_EQ(get("/w?w=wrong").body,
            "{\"id\":0,\"ret\":1,\"error\":\"Valor incorreto para: idade valor: -1\","
            "\"login\":\"\",\"nome\":\"\",\"key\":\"\"}");
  EXPECT_EQ(get("/w?w=jsonok").body, "{\"id\":0,\"ret\":0,\"error\":\"OK\"}");
}

TEST_F(ReplyWritersTest, RepliesAreValidUtf8EvenFromBadBytes) {
  for (const char* w : {"badutf8", "rawbad"}) {
    auto r = get(std::string("/w?w=") + w);
    EXPECT_TRUE(u_string(r.body).is_utf8()) << w;
    json j = json::parse(r.body, nullptr, false);
    ASSERT_FALSE(j.is_discarded()) << w << ": " << r.body;
    EXPECT_EQ(j.value("t", ""), "caf\xEF\xBF\xBD");
    // The length has to be counted after the replacement: one bad byte becomes the three bytes EF
    // BF BD, so the body grows from 12 to 14 bytes.
    EXPECT_EQ(r.header("Content-Length"), std::to_string(r.body.size()));
  }
}

TEST_F(ReplyWritersTest, CipherSwitchEnciphersTheBodyAndSaysSo) {
  auto r = get("/w?w=cipher");
  EXPECT_EQ(r.header("ZAVT-Cipher"), "true");
  u_string body(r.body);
  // DeCrypt works in place, so body holds the plain text afterwards.
  ASSERT_TRUE(body.DeCrypt());
  EXPECT_EQ(body, "{\"segredo\":1}");
}

TEST_F(ReplyWritersTest, OtherContentTypes) {
  auto chunked = get("/w?w=chunked");
  // A chunked reply has no Content-Length. The body compared below is the text without the chunk
  // framing.
  EXPECT_EQ(chunked.headerLines, (Lines{"Server: ZAVORUM", "Transfer-Encoding: chunked",
                                        "Content-Type: application/json; charset=UTF-8"}));
  EXPECT_EQ(chunked.body, "{\"x\":\"ação\"}");

  auto text = get("/w?w=string");
  EXPECT_EQ(text.header("Content-type"), "text/plain; charset=UTF-8");
  EXPECT_EQ(text.body, "texto");

  auto html = get("/w?w=html");
  EXPECT_EQ(html.headerLines[2], "content-type: text/html; charset=UTF-8");
  EXPECT_EQ(html.body, "<b>oi</b>");

  auto qr = get("/w?w=qr");
  EXPECT_EQ(qr.headerLines, (Lines{"Connection: close", "Server: ZAVORUM",
                                   "content-type: image/svg+xml; charset=UTF-8",
                                   "Content-Length: 6"}));

  auto missing = get("/w?w=notfound");
  EXPECT_EQ(missing.statusLine, "HTTP/1.1 404 Not Found");
  EXPECT_EQ(missing.body, "O arquivo não existe<br>a.txt");
}

TEST_F(ReplyWritersTest, FilesAndPhotosGoOutWithTheirDisposition) {
  const std::string file = dataDir_ + "/relatorio.pdf";
  // The temporary stream closes at the end of the statement, so the file is complete on disk
  // before it is requested.
  std::ofstream(file) << std::string(1000, 'p');
  auto r = get("/w?w=file&p=" + file);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body.size(), 1000u);
  // The name offered to the client is the file's own with a prefix; its folder is not given away.
  EXPECT_EQ(r.header("Content-Disposition"), "attachment; filename=\"ZAVORUM_relatorio.pdf\"");
  r = get("/w?w=file&inline=1&p=" + file);
  EXPECT_EQ(r.header("Content-Disposition"), "inline; filename=\"ZAVORUM_relatorio.pdf\"");

  const std::string noPhoto = dataDir_ + "/nophoto.png";
  // Each file is filled with its own letter and has its own size, so the body tells which one was
  // sent.
  std::ofstream(noPhoto) << std::string(600, 'n');
  // Needed before the first photo request, since the setting names the image sent in place of a
  // photo that cannot be used.
  vantor::Settings::instance().set("no_photo_image", noPhoto);

  const std::string photo = dataDir_ + "/foto.jpg";
  std::ofstream(photo) << std::string(2000, 'f');
  r = get("/w?w=photo&p=" + photo);
  EXPECT_EQ(r.body, std::string(2000, 'f'));
  EXPECT_EQ(r.header("Content-Disposition"), "inline; filename=\"ZAVORUM_foto.jpg\"");

  // A 400-byte photo is a failed capture: deleted, and the no-photo image sent.
  const std::string tiny = dataDir_ + "/tiny.jpg";
  std::ofstream(tiny) << std::string(400, 't');
  r = get("/w?w=photo&p=" + tiny);
  EXPECT_EQ(r.body, std::string(600, 'n'));
  EXPECT_FALSE(std::filesystem::exists(tiny));

  // A photo that does not exist gets the same image and not an error reply.
  r = get("/w?w=photo&p=" + dataDir_ + "/absent.jpg");
  EXPECT_EQ(r.body, std::string(600, 'n'));
}

}  // namespace
