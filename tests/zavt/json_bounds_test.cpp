#include "zavt/json_bounds.h"

#include <gtest/gtest.h>

#include <string>

#include "support/history_envelope.h"
#include "support/test_support.h"
#include "zavt/s_file.h"

namespace {

std::string nested(size_t depth, const std::string& inner = "1") {
  return std::string(depth, '[') + inner + std::string(depth, ']');
}

// Brackets inside strings (escaped quotes included) are not nesting.
TEST(JsonBounds, TheDepthCountsBracketsOutsideStringsOnly) {
  struct Case {
    const char* text;
    size_t depth;
  };
  const Case cases[] = {
      {"1", 0},
      {"[]", 1},
      {R"({"a":[{"b":{}}]})", 4},
      {R"(["[[[[", "\"[[[", {"k[": "]]]"}])", 2},
      {R"("\\")", 0},
      {R"(["\\", [[]]])", 3},
      {"[[[", 3},  // not JSON: what the brackets say
  };
  for (const Case& c : cases) EXPECT_EQ(ZAVT::JsonNestingDepth(c.text), c.depth) << c.text;
  // The count stops once past its limit.
  EXPECT_EQ(ZAVT::JsonNestingDepth(nested(100000), 64), 65u);
}

// A document as deep as the bound is read, copied and written back; one
// level more, or 100,000 more, is refused with the reason, without the
// value ever being built.
TEST(JsonBounds, ADocumentDeeperThanTheBoundIsRefused) {
  std::string why;
  nlohmann::json deepest = ZAVT::ParseOutsideJson(nested(ZAVT::kMaxJsonDepth), &why);
  ASSERT_FALSE(deepest.is_discarded()) << why;
  const nlohmann::json copy = deepest;
  EXPECT_EQ(copy.dump(), nested(ZAVT::kMaxJsonDepth));

  for (size_t depth : {ZAVT::kMaxJsonDepth + 1, size_t{100000}}) {
    why.clear();
    EXPECT_TRUE(ZAVT::ParseOutsideJson(nested(depth), &why).is_discarded()) << depth;
    EXPECT_EQ(why, "nested deeper than 64 levels");
  }
  EXPECT_TRUE(ZAVT::ParseOutsideJson("{\"a\":", &why).is_discarded());
  EXPECT_EQ(why, "not JSON");
}

// The file reader refuses the same way, and tells a file it cannot read
// from one whose content it refuses.
TEST(JsonBounds, TheFileReaderTellsUnreadableFromRefused) {
  const std::string dir = vantor::test::freshDir("json-bounds");
  const std::string deep = dir + "/deep.json";
  ASSERT_TRUE(vantor::test::writeTextFile(deep, "{\"files\":" + nested(100000) + "}"));
  std::string why;
  bool unreadable = true;
  EXPECT_TRUE(ZAVT::sFile::ReadJSON(deep.c_str(), &why, &unreadable).is_discarded());
  EXPECT_FALSE(unreadable);
  EXPECT_EQ(why, "nested deeper than 64 levels");

  EXPECT_TRUE(ZAVT::sFile::ReadJSON((dir + "/missing.json").c_str(), &why, &unreadable)
                  .is_discarded());
  EXPECT_TRUE(unreadable);
  EXPECT_NE(why.find("No such file"), std::string::npos) << why;
}

}  // namespace
