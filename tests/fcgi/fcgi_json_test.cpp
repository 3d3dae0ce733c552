// The pieces of the FastCGI replies that need no stream: the member
// builders with their clean-up and escaping, the query split, the URI path
// and the dispatch.
#include "fcgi/fcgi_json.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(FcgiMembers, TextIsCleanedThenEscapedAndNamesCannotBreakTheMember) {
  struct Case {
    const char* value;
    const char* member;
  };
  const Case cases[] = {
      {"  Jo\xC3\xA3o  ", R"("nome": "João")"},
      {"a,b,,c", R"("nome": "a b  c")"},
      {"aspas \" e barra \\", R"("nome": "aspas \" e barra \\")"},
      {"linha\r\ndois", R"("nome": "linha\r\ndois")"},
      // Other control characters go; so does a tab inside the text.
      {"a\tb\x01" "c\x7f" "d\x1b", R"("nome": "abcd")"},
      // Not UTF-8: the JSON library writes U+FFFD in its place.
      {"ma\xE7\xE3", "\"nome\": \"ma\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"", R"("nome": "")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    std::string text = c.value;
    std::string buffer;
    u_CONVERT_ADD_TEXT(buffer, "nome", text.data());
    EXPECT_EQ(buffer, c.member);
  }
  std::string buffer = "{";
  u_CONVERT_ADD_INT(buffer, "id", -42);
  u_CONVERT_ADD_COMMA(buffer);
  char value[] = "x";
  u_CONVERT_ADD_TEXT(buffer, "col\"una", value);
  u_CONVERT_ADD_COMMA(buffer);
  u_CONVERT_ADD_INT(buffer, "grande", 9007199254740993LL);
  buffer += "}";
  EXPECT_EQ(buffer, R"({"id": -42,"col\"una": "x","grande": 9007199254740993})");
  EXPECT_TRUE(nlohmann::json::accept(buffer)) << buffer;
}

TEST(FcgiMembers, CommasBecomeBlanksOnlyWithinTheGivenLength) {
  char text[] = "a,b,c,d";
  u_CONVERT_CLEAN_TEXT(text, 3);
  EXPECT_STREQ(text, "a b,c,d");
  char buffer[16] = " x,y ";
  std::string member;
  u_CONVERT_ADD_TEXT_BUF(member, "v", buffer, sizeof buffer);
  EXPECT_EQ(member, R"("v": "x y")");
}

TEST(FcgiQuery, SplitsPairsAndFindsNamesIgnoringCase) {
  char query[] = "a=1&b=2&flag&=vazio&c=x=y&A=outro";
  tpQUERY_FIELDS fields;
  EXPECT_EQ(u_QUERY_SPLIT(query, &fields), 0);
  ASSERT_EQ(fields.count, 6);
  const std::vector<std::pair<std::string, std::string>> pairs = {
      // A name is looked for from the second character on: "=vazio" is a
      // name without a value.
      {"a", "1"}, {"b", "2"}, {"flag", ""}, {"=vazio", ""}, {"c", "x=y"}, {"A", "outro"}};
  for (int i = 0; i < fields.count; ++i) {
    EXPECT_EQ(fields.names[i], pairs[i].first) << i;
    EXPECT_EQ(fields.values[i], pairs[i].second) << i;
  }
  std::string value;
  EXPECT_EQ(u_QUERY_GET("A", value, &fields), 0);
  EXPECT_EQ(value, "1");  // the first pair of that name
  EXPECT_EQ(u_QUERY_GET("FLAG", value, &fields), 0);
  EXPECT_EQ(value, "");
  value = "antes";
  EXPECT_EQ(u_QUERY_GET("d", value, &fields), kQueryNameAbsent);
  EXPECT_EQ(value, "antes");
}

TEST(FcgiQuery, NeverTakesMoreThanItsPairs) {
  std::string query;
  for (int i = 0; i < kQueryFieldsMax + 20; ++i) query += "k" + std::to_string(i) + "=v&";
  tpQUERY_FIELDS fields;
  u_QUERY_SPLIT(query.data(), &fields);
  EXPECT_EQ(fields.count, kQueryFieldsMax);
  std::string value;
  EXPECT_EQ(u_QUERY_GET("k99", value, &fields), 0);
  EXPECT_EQ(u_QUERY_GET("k100", value, &fields), kQueryNameAbsent);
}

int routeA(FCGX_Request*) { return 10; }
int routeB(FCGX_Request*) { return 20; }

// A request record with only its parameters: the dispatch reads nothing
// else, and the handlers here write nothing.
int dispatch(const char* uri) {
  std::string param = uri != nullptr ? std::string("REQUEST_URI=") + uri : "OTHER=1";
  char* envp[] = {param.data(), nullptr};
  FCGX_Request request{};
  request.envp = envp;
  const tpFCGI_ROUTE routes[] = {{"/a/b", routeA}, {"/a", routeB}, {"/a/b", routeB}, {nullptr, nullptr}};
  return u_FCGI_DISPATCH(&request, routes);
}

TEST(FcgiDispatch, TheFirstRouteOfTheExactPathAnswers) {
  EXPECT_EQ(dispatch("/a/b"), 10);
  EXPECT_EQ(dispatch("/a/b?x=1"), 10);
  EXPECT_EQ(dispatch("/a?/b"), 20);
  EXPECT_EQ(dispatch("/A/B"), kFcgiNoRoute);
  EXPECT_EQ(dispatch("/a/b/"), kFcgiNoRoute);
  EXPECT_EQ(dispatch(nullptr), kFcgiNoRoute);
  std::string path = "velho";
  u_GET_URI_PATH("/x/y?z?w", path);
  EXPECT_EQ(path, "/x/y");
  u_GET_URI_PATH(nullptr, path);
  EXPECT_EQ(path, "");
}

}  // namespace
