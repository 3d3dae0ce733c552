// The replies of the hub's file service as the history tick reads them:
// event by event, keeping the names only, whatever their shape or size.
#include "vantor-server/events/history_replies.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/history_envelope.h"
#include "support/test_support.h"

namespace {

// What a list reply gives: its fault, or the names taken.
TEST(HistoryReplies, AListReplyGivesItsNamesOrItsFault) {
  struct Case {
    const char* body;
    const char* fault;
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {R"({"ret":0,"count":2,"data":[{"fname":"a.json"},{"fname":"b.json"}]})", "",
       {"a.json", "b.json"}},
      // Elements without a text "fname" give an empty name; a member named
      // twice counts as its last value, as in a parsed document.
      {R"({"data":[{"nome":"x"},7,{"fname":5},{"fname":"a","fname":"c"},{"x":{"fname":"no"}}],)"
       R"("count":0,"ret":1})",
       "", {"", "", "", "c", ""}},
      {R"({"ret":0,"count":1,"data":[{"fname":"old"}],"data":[{"fname":"new"}]})", "", {"new"}},
      {"<html>", "o hub não respondeu com JSON", {}},
      {R"([{"ret":0}])", "o hub não respondeu com JSON", {}},
      {R"({"count":1,"data":[]})", "sem \"ret\" numérico", {}},
      {R"({"ret":"0","count":1,"data":[]})", "sem \"ret\" numérico", {}},
      {R"({"ret":0,"count":"1","data":[]})", "sem \"count\" numérico", {}},
      {R"({"ret":0,"count":1,"data":{"fname":"a"}})", "sem a lista \"data\"", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    HubFileList list;
    EXPECT_EQ(ReadHubFileList(c.body, &list), c.fault);
    if (*c.fault == '\0') {
      EXPECT_EQ(list.names, c.names);
    }
  }
}

// A pass takes the first 10,000 names of a longer list; the list is read to
// its end all the same, and a nesting of any depth builds nothing.
TEST(HistoryReplies, APassTakesTheFirst10000Names) {
  std::string body = R"({"ret":0,"count":10001,"data":[)";
  for (int i = 0; i <= 10000; ++i) body += (i ? "," : "") + ("{\"fname\":\"" + std::to_string(i) + "\"}");
  body += "]}";
  HubFileList list;
  ASSERT_EQ(ReadHubFileList(body, &list), "");
  EXPECT_EQ(list.elements, 10001u);
  ASSERT_EQ(list.names.size(), HubFileList::kMaxFilesPerPass);
  EXPECT_EQ(list.names.back(), "9999");

  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  ASSERT_EQ(ReadHubFileList(R"({"ret":0,"count":1,"x":)" + deep + R"(,"data":[{"fname":"a"}]})",
                            &list),
            "");
  EXPECT_EQ(list.names, std::vector<std::string>{"a"});
}

// A downloaded file is an envelope when its top object holds a text
// "dtsend"; deep nesting elsewhere does not matter.
TEST(HistoryReplies, AnEnvelopeFileIsKnownByItsTextDtsend) {
  const std::string dir = vantor::test::freshDir("history-replies");
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  struct Case {
    std::string text;
    bool envelope;
  };
  const Case cases[] = {
      {R"({"clienteId":1,"dtsend":"2024-03-01","files":[]})", true},
      {R"({"files":)" + deep + R"(,"dtsend":"x"})", true},
      {R"({"dtsend":5})", false},
      {R"({"dtsend":"x","dtsend":null})", false},
      {R"({"inner":{"dtsend":"x"}})", false},
      {R"(["dtsend","x"])", false},
      {R"({"dtsend":"x")", false},
      {R"({"dtsend":"x"} trailing)", false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 60));
    const std::string path = dir + "/" + std::to_string(n++) + ".json";
    ASSERT_TRUE(vantor::test::writeTextFile(path, c.text));
    EXPECT_EQ(EnvelopeFileHasDtsend(path), c.envelope);
  }
  EXPECT_FALSE(EnvelopeFileHasDtsend(dir + "/missing.json"));
}

}  // namespace
