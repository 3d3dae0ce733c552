#include "zavt/json_file_stream.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/test_support.h"

namespace {

using nlohmann::json;
using ZAVT::JsonFileResult;

class JsonFileStream : public ::testing::Test {
 protected:
  // `text` as a file of the test's folder; its path.
  std::string file(const std::string& text) {
    const std::string path = dir_ + "/" + std::to_string(++files_) + ".json";
    EXPECT_TRUE(vantor::test::writeTextFile(path, text));
    return path;
  }
  static std::string repeated(const std::string& item, int times) {
    std::string out = item;
    for (int i = 1; i < times; ++i) out += "," + item;
    return out;
  }

  std::string dir_ = vantor::test::freshDir("json-file-stream");
  int files_ = 0;
};

// A document is built whole within its bounds; past them, or not JSON, or
// not there, it is refused with the reason and nothing is kept. A file that
// is not UTF-8 is read as Latin-1.
TEST_F(JsonFileStream, AFileIsReadWholeWithinItsBounds) {
  const ZAVT::JsonFileBounds bounds{4, 10};
  struct Case {
    const char* what;
    std::string text;
    JsonFileResult result;
    std::string read;  // the value read, compact; or the reason
  };
  const std::vector<Case> cases = {
      {"ten values", R"({"a": [1, -2, 3.5, true, null], "b": {"c": "d"}, "a": "last"})",
       JsonFileResult::read, R"({"a":"last","b":{"c":"d"}})"},
      {"four levels", "[[[[1]]]]", JsonFileResult::read, "[[[[1]]]]"},
      {"Latin-1", std::string("{\"nome\": \"Jos\xe9\"}"), JsonFileResult::read,
       "{\"nome\":\"José\"}"},
      {"eleven values", "[" + repeated("{}", 10) + "]", JsonFileResult::tooLarge,
       "more than 10 values"},
      {"a million values", "[" + repeated("{}", 1000000) + "]", JsonFileResult::tooLarge,
       "more than 10 values"},
      {"five levels", "[[[[[1]]]]]", JsonFileResult::tooDeep, "nested deeper than 4 levels"},
      {"100,000 levels", std::string(100000, '[') + std::string(100000, ']'),
       JsonFileResult::tooDeep, "nested deeper than 4 levels"},
      {"cut short", R"({"a": [1, 2)", JsonFileResult::notJson, "not JSON"},
      {"something after the value", "{} {}", JsonFileResult::notJson, "not JSON"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    json value = 1;
    std::string why;
    EXPECT_EQ(ZAVT::ReadJsonFile(file(c.text).c_str(), bounds, &value, &why), c.result);
    if (c.result == JsonFileResult::read) {
      EXPECT_EQ(value.dump(), c.read);
    } else {
      EXPECT_TRUE(value.is_discarded());
      EXPECT_EQ(why, c.read);
    }
  }
  json value;
  std::string why;
  EXPECT_EQ(ZAVT::ReadJsonFile((dir_ + "/missing.json").c_str(), bounds, &value, &why),
            JsonFileResult::unreadable);
  EXPECT_NE(why.find("No such file"), std::string::npos) << why;
}

// The shape of an events file without anything built: the kinds of the
// members asked for and where the last of each name stands; a file that is
// not JSON to its end is refused.
TEST_F(JsonFileStream, AScanGivesTheShapeOfTheWholeFile) {
  const std::vector<std::string> names = {"versao", "format", "data", "missing"};
  ZAVT::JsonFileShape shape;
  std::string why;
  ASSERT_EQ(ZAVT::ScanJsonFile(file(R"({"data": 1, "versao": 2.5, "x": {"data": []},)"
                                    R"( "format": "json", "data": [{}, {}]})")
                                   .c_str(),
                               names, &shape, &why),
            JsonFileResult::read)
      << why;
  EXPECT_EQ(shape.top, json::value_t::object);
  EXPECT_FALSE(shape.latin1);
  ASSERT_NE(shape.member("data", ZAVT::IsJsonArray), nullptr);
  EXPECT_EQ(shape.member("data", ZAVT::IsJsonArray)->position, 4u);
  EXPECT_NE(shape.member("versao", ZAVT::IsJsonNumber), nullptr);
  EXPECT_NE(shape.member("format", ZAVT::IsJsonText), nullptr);
  EXPECT_EQ(shape.member("format", ZAVT::IsJsonNumber), nullptr);
  EXPECT_EQ(shape.member("missing", ZAVT::IsJsonText), nullptr);

  ASSERT_EQ(ZAVT::ScanJsonFile(file(std::string("{\"format\": \"\xe7\"}")).c_str(), names,
                               &shape, &why),
            JsonFileResult::read);
  EXPECT_TRUE(shape.latin1);
  EXPECT_EQ(ZAVT::ScanJsonFile(file(R"({"data": [], "versao": 1)").c_str(), names, &shape,
                               &why),
            JsonFileResult::notJson);
  // Nothing is built, so any nesting is scanned; what is built of it later
  // is bounded then.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  ASSERT_EQ(ZAVT::ScanJsonFile(file(R"({"data": [{"a": )" + deep + R"(}], "versao": 1})").c_str(),
                               names, &shape, &why),
            JsonFileResult::read)
      << why;
  EXPECT_NE(shape.member("data", ZAVT::IsJsonArray), nullptr);
}

// The elements of one array member come one at a time, each within its own
// bounds (its nesting counted from itself): an element past them is handed
// as refused, with the reason, and the next ones come all the same; the
// caller may stop at any element.
TEST_F(JsonFileStream, TheElementsOfAnArrayComeOneAtATime) {
  const std::string path =
      file(R"({"data": [9], "versao": 1, "data": [{"a": 1}, 5, [1, 2], {"pad": [)" +
           repeated("0", 100) + R"(]}, {"b": "Jos)" + std::string("\xe9") + R"("}, {"deep": )" +
           std::string(100000, '[') + std::string(100000, ']') + R"(}, {"c": 3}]})");
  ZAVT::JsonFileShape shape;
  ASSERT_EQ(ZAVT::ScanJsonFile(path.c_str(), {"data"}, &shape), JsonFileResult::read);
  ASSERT_TRUE(shape.latin1);
  const size_t position = shape.member("data", ZAVT::IsJsonArray)->position;
  EXPECT_EQ(position, 2u);

  std::vector<std::string> seen;
  size_t stopAfter = 100;
  const auto each = [&](json& element, const std::string& refused) {
    seen.push_back(element.is_discarded() ? "refused: " + refused : element.dump());
    return seen.size() < stopAfter;
  };
  EXPECT_EQ(ZAVT::ForEachJsonArrayElement(path.c_str(), true, position, {4, 10}, each),
            JsonFileResult::read);
  EXPECT_EQ(seen, (std::vector<std::string>{R"({"a":1})", "5", "[1,2]",
                                            "refused: more than 10 values", R"({"b":"José"})",
                                            "refused: nested deeper than 4 levels",
                                            R"({"c":3})"}));

  seen.clear();
  stopAfter = 2;
  EXPECT_EQ(ZAVT::ForEachJsonArrayElement(path.c_str(), true, position, {4, 10}, each),
            JsonFileResult::read);
  EXPECT_EQ(seen, (std::vector<std::string>{R"({"a":1})", "5"}));
}

}  // namespace
