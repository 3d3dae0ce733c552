#include "zavt/console_args.h"

#include <gtest/gtest.h>

namespace {

TEST(ConsoleArgs, FindsTheExactOptionAfterTheProgramName) {
  char program[] = "-reindex";  // the program name is never an argument
  char a1[] = "-reindex-all";
  char a2[] = "-reindex";
  char a3[] = "tblusuarios";
  char a4[] = "-reindex";
  char* argv[] = {program, a1, a2, a3, a4, nullptr};
  struct Case {
    const char* option;
    int position;
  };
  const Case cases[] = {
      {"-reindex", 2},      // the first of two
      {"-reindex-all", 1},  // exact, not a prefix
      {"tblusuarios", 3},
      {"-rein", 0},
      {"", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.option);
    EXPECT_EQ(u_CMD_Arg_Check(5, argv, c.option), c.position);
  }
  EXPECT_EQ(u_CMD_Arg_Check(5, argv, nullptr), 0);
  EXPECT_EQ(u_CMD_Arg_Check(5, nullptr, "-reindex"), 0);
  EXPECT_EQ(u_CMD_Arg_Check(2, argv, "-reindex"), 0);  // beyond the count
}

}  // namespace
