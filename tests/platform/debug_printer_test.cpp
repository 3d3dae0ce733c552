/*
 * Checks the numbered lines that DEBUG_Printf writes to standard output while the debug switch is
 * on. The line counter belongs to the printer and keeps running from test to test, so no test can
 * assume a start value. Each one prints a probe first, works out the number that follows, and
 * compares the captured text with that.
 */
#include "platform/debug_printer.h"

#include <gtest/gtest.h>

#include <string>

#include "zavt/switches.h"

namespace {

class DebugPrinterTest : public ::testing::Test {
 protected:
  void SetUp() override { ZAVTS4I.word[ZAVTS4I_DEBUG] = 1; }
  void TearDown() override { ZAVTS4I.word[ZAVTS4I_DEBUG] = 0; }

  // Prints through `print` and returns what reached standard output.
  template <typename F>
  std::string capture(F print) {
    ::testing::internal::CaptureStdout();
    // Only one capture of standard output can be open at a time, so `print` must not call
    // capture() or nextNumber() itself.
    print();
    return ::testing::internal::GetCapturedStdout();
  }

  // The counter value the next printed line will carry.
  int nextNumber() {
    // The probe uses up a number of its own, so every call moves the counter on by one.
    std::string out = capture([] { DEBUG_Printf("probe"); });
    // For "[007]: probe" the bracket is at 4, so three characters give 7 and the result is 8.
    // After "[1000]" the sum 1001 wraps to 0.
    return (std::stoi(out.substr(1, out.find(']') - 1)) + 1) % 1001;
  }
};

TEST_F(DebugPrinterTest, HeaderIsPrintedWithoutItsTrailingWhiteSpace) {
  int n = nextNumber();
  std::string out = capture([] {
    DEBUG_Printf(DEBUG_HEADER_FMT, DEBUG_PrintAppExecFileName(), "SincData", 42);
    DEBUG_Printf(DEBUG_HEADER_LINE_FMT, DEBUG_PrintAppExecFileName(), "main", 99);
    DEBUG_Printf("...");
  });
  char expected[200];
  std::snprintf(expected, sizeof expected,
                "[%03d]: \n[vantor-server] SincData:0042>"
                "[%03d]: \n[vantor-server] main LINE: 0099>"
                "[%03d]: ...",
                n, (n + 1) % 1001, (n + 2) % 1001);
  EXPECT_EQ(out, expected);
}

TEST_F(DebugPrinterTest, SwitchOffPrintsNothingAndKeepsTheCount) {
  int n = nextNumber();
  // A line dropped by the switch must not take a number, so the next visible line still carries n.
  ZAVTS4I.word[ZAVTS4I_DEBUG] = 0;
  EXPECT_EQ(capture([] { DEBUG_Printf("hidden %d", 1); }), "");
  ZAVTS4I.word[ZAVTS4I_DEBUG] = 1;
  char expected[32];
  std::snprintf(expected, sizeof expected, "[%03d]: shown", n);
  EXPECT_EQ(capture([] { DEBUG_Printf("shown"); }), expected);
}

TEST_F(DebugPrinterTest, CounterWrapsAfterOneThousand) {
  // Walk the counter to 999 so the next three lines carry 1000, 000, 001.
  while (nextNumber() != 1000) {
  }
  std::string out = capture([] {
    DEBUG_Printf("a");
    DEBUG_Printf("b");
    DEBUG_Printf("c");
  });
  EXPECT_EQ(out, "[1000]: a[000]: b[001]: c");
}

TEST_F(DebugPrinterTest, WhiteSpaceOnlyAndOverlongTexts) {
  std::string blank = capture([] { DEBUG_Printf(" \t\n\r\v\f"); });
  EXPECT_EQ(blank.substr(blank.find(':')), ": ");

  std::string longText(39990, 'y');
  // The blanks fill positions 32500 to 32519. The cut at 32511 leaves eleven of them at the end,
  // and trimming those gives 32500 characters.
  longText.replace(32500, 20, std::string(20, ' '));  // blanks at the cut point
  std::string out = capture([&] { DEBUG_Printf("%s", longText.c_str()); });
  std::string text = out.substr(out.find(": ") + 2);
  EXPECT_EQ(text, std::string(32500, 'y'));  // cut at 32511, trailing blanks trimmed
}

TEST_F(DebugPrinterTest, Utf8TextPassesUnchanged) {
  std::string out = capture([] { DEBUG_Printf("não %s", "ação"); });
  EXPECT_EQ(out.substr(out.find(": ") + 2), "não ação");
}

}  // namespace
