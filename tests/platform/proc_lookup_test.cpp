#include "platform/proc_lookup.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "sleeper.h"
#include "support/test_support.h"

namespace {

using vantor::test::Sleeper;
using vantor::test::waitFor;

std::string changeCase(std::string s, bool upper) {
  for (auto& c : s) c = static_cast<char>(upper ? std::toupper(c) : std::tolower(c));
  return s;
}

TEST(ProcLookup, FindsAProgramStartedThroughAFullPathByItsFileName) {
  Sleeper sleeper("", "987654");
  ASSERT_GT(sleeper.pid(), 0);
  for (const std::string& name : {sleeper.name(), changeCase(sleeper.name(), true),
                                  changeCase(sleeper.name(), false)}) {
    EXPECT_TRUE(waitFor([&] { return SYSTEM_FIND_PROC_BY_NAME(name.c_str()) == sleeper.pid(); }))
        << name;
    EXPECT_EQ(SYSTEM_FIND_PROC_BY_NAME_LINUX(name.c_str(), nullptr), sleeper.pid()) << name;
  }
  // The whole path is not the file name: the lookup takes only the last part.
  EXPECT_EQ(SYSTEM_FIND_PROC_BY_NAME(sleeper.path().c_str()), 0);
}

TEST(ProcLookup, WithArgumentsTheCommandLineMustHoldNameBlankArguments) {
  Sleeper sleeper("", "987654");
  const char* name = sleeper.name().c_str();
  EXPECT_TRUE(waitFor([&] { return SYSTEM_FIND_PROC_BY_NAME_LINUX(name, "987654") == sleeper.pid(); }));
  EXPECT_EQ(SYSTEM_FIND_PROC_BY_NAME_LINUX(name, "98765"), sleeper.pid());  // a part of it is enough
  EXPECT_EQ(SYSTEM_FIND_PROC_BY_NAME_LINUX(name, "555"), 0);
  EXPECT_EQ(SYSTEM_FIND_PROC_BY_NAME_LINUX(name, " 987654"), 0);  // exactly one blank between
  // The argument form compares as is: another letter case is another name.
  EXPECT_EQ(SYSTEM_FIND_PROC_BY_NAME_LINUX(changeCase(sleeper.name(), true).c_str(), "987654"), 0);
}

TEST(ProcLookup, CommandLineContainsIgnoresCaseBlanksAndSeparators) {
  Sleeper sleeper("", "987654");
  std::string text = changeCase(sleeper.name(), true) + "  9 8 7 6 5 4";
  EXPECT_TRUE(waitFor([&] {
    return SYSTEM_FIND_PROC_BY_NAME_OR_CMD_LINE_CONTAINS_LINUX(text.c_str()) == sleeper.pid();
  }));
  // The folder of the program is part of its command line.
  EXPECT_EQ(SYSTEM_FIND_PROC_BY_NAME_OR_CMD_LINE_CONTAINS_LINUX(sleeper.path().c_str()), sleeper.pid());
  EXPECT_EQ(SYSTEM_FIND_PROC_BY_NAME_OR_CMD_LINE_CONTAINS_LINUX((sleeper.name() + "0").c_str()), 0);
}

TEST(ProcLookup, UnknownAndEmptyNamesFindNothing) {
  Sleeper sleeper;
  std::string unknown = sleeper.name() + "x";
  EXPECT_EQ(SYSTEM_FIND_PROC_BY_NAME(unknown.c_str()), 0);
  EXPECT_EQ(SYSTEM_FIND_PROC_BY_NAME_LINUX(unknown.c_str(), "1000"), 0);
  // An empty text occurs everywhere; it must not answer some process.
  EXPECT_EQ(SYSTEM_FIND_PROC_BY_NAME(""), 0);
  EXPECT_EQ(SYSTEM_FIND_PROC_BY_NAME_OR_CMD_LINE_CONTAINS_LINUX(" \t"), 0);
  EXPECT_EQ(SYSTEM_FIND_PROC_BY_NAME(nullptr), 0);
}

}  // namespace
