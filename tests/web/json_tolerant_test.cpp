/*
 * Checks that text which is not JSON gives an object with "ret" and "desc" where a parse would
 * otherwise throw, and that reply text comes out as valid UTF-8. The free function answers ret 1
 * and the handler's json_parse ret 42, with the same desc.
 */
#include "web/json_tolerant.h"

#include <gtest/gtest.h>

#include "web/reply_text.h"
#include "web/web_server_handler.h"

namespace {

using nlohmann::json;

// The contains test has to come before j["desc"]: on a const json, operator[] needs the key to
// exist. The size test turns away objects with further members.
bool isErrorObject(const json& j, int ret) {
  return j.is_object() && j.size() == 2 && j.value("ret", 0) == ret && j.contains("desc") &&
         j["desc"].is_string() && !j["desc"].get<std::string>().empty();
}

TEST(JsonParseOrError, ValidTextsGiveTheirValue) {
  EXPECT_EQ(ZAVT::JsonParseOrError("{}"), json::object());
  EXPECT_TRUE(ZAVT::JsonParseOrError("null").is_null());
  EXPECT_EQ(ZAVT::JsonParseOrError("[1,\"a\"]"), json::parse("[1,\"a\"]"));
  // An object that happens to look like an error is just a value.
  EXPECT_EQ(ZAVT::JsonParseOrError("{\"ret\":1}"), json({{"ret", 1}}));
}

TEST(JsonParseOrError, BadTextsGiveTheErrorObject) {
  for (const char* text : {"", "{\"a\":1,}", "{", "nul", "[1] x", "\"\xff\""}) {
    json j = ZAVT::JsonParseOrError(text);
    EXPECT_TRUE(isErrorObject(j, 1)) << "text: " << text << " gave " << ZAVT::ReplyJsonText(j);
    // The message may quote the bad input; the reply text stays UTF-8.
    EXPECT_TRUE(u_string(ZAVT::ReplyJsonText(j)).is_utf8());
  }
  json null = ZAVT::JsonParseOrError(static_cast<const char*>(nullptr));
  EXPECT_EQ(null, json({{"desc", "null input"}, {"ret", 1}}));
}

TEST(JsonParseOrError, TheHandlerFormAnswers42) {
  ZAVT::WebServerHandler handler;
  for (const char* text : {"", "{\"a\":1,}"}) EXPECT_TRUE(isErrorObject(handler.json_parse(text), 42));
  EXPECT_EQ(handler.json_parse("{\"a\":1}"), json({{"a", 1}}));
  EXPECT_TRUE(handler.json_parse("null").is_null());
  EXPECT_EQ(ZAVT::JsonParseOrError("").at("desc"), handler.json_parse("").at("desc"));
}

TEST(ReplyText, MalformedBytesBecomeReplacementCharacters) {
  EXPECT_EQ(ZAVT::ReplyUtf8("ação"), "ação");
  // The literals are split because a hex escape takes in every hex digit after it, so an unsplit
  // "\xffb" would be one escape.
  EXPECT_EQ(ZAVT::ReplyUtf8("a\xff" "b\xc3"), "a\xEF\xBF\xBD" "b\xEF\xBF\xBD");
  EXPECT_EQ(ZAVT::ReplyJsonText(json{{"k", std::string("x\xe9y")}}), "{\"k\":\"x\xEF\xBF\xBDy\"}");
}

}  // namespace
