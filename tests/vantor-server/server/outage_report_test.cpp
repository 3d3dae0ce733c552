// The outage report on the manual clock: what a road that fails on every
// try writes to the log, and what it writes when it works again.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/log_capture.h"
#include "support/manual_clock.h"
#include "vantor-server/server/outage_report.h"

namespace {

using vantor::test::LogCapture;

// Each case is a run of tries of one road, a few seconds apart, and the
// lines the log shows at warning and above, then at info.
TEST(OutageReport, EachReasonOncePerOutageAndItsEndOnce) {
  // One try of a case: the text handed to Failed, or null for a call to Worked.
  struct Try {
    const char* reason;  // null: the try worked
  };
  // The two lists are whole outputs in order, so an extra or repeated line fails a case as surely
  // as a missing one. In the first case three failures give one warning, and the second working
  // try adds nothing because the first one already closed the outage.
  const struct {
    const char* name;
    std::vector<Try> tries;
    std::vector<std::string> warnings;
    std::vector<std::string> infos;
  } cases[] = {
      {"the same reason on every try",
       {{"refused"}, {"refused"}, {"refused"}, {nullptr}, {nullptr}},
       {"clienteid: 3 road: refused"},
       {"clienteid: 3 road: funciona de novo; fora por 15 s"}},
      {"numbers in a reason do not make it another",
       {{"failed after 0 ms"}, {"failed after 12 ms"}, {"failed after 7 ms"}, {nullptr}},
       {"clienteid: 3 road: failed after 0 ms"},
       {"clienteid: 3 road: funciona de novo; fora por 15 s"}},
      {"the line break libpq ends a reason with does not make it another",
       {{"refused\n"}, {"refused"}, {"refused \n"}, {nullptr}},
       {"clienteid: 3 road: refused"},
       {"clienteid: 3 road: funciona de novo; fora por 15 s"}},
      {"a new reason once, an old one coming back not again",
       {{"refused"}, {"gone"}, {"refused"}, {"gone"}, {nullptr}},
       {"clienteid: 3 road: refused", "clienteid: 3 road: gone"},
       {"clienteid: 3 road: funciona de novo; fora por 20 s"}},
      {"two outages, each told",
       {{"refused"}, {nullptr}, {"refused"}, {nullptr}},
       {"clienteid: 3 road: refused", "clienteid: 3 road: refused"},
       {"clienteid: 3 road: funciona de novo; fora por 5 s",
        "clienteid: 3 road: funciona de novo; fora por 5 s"}},
      {"a road that works says nothing", {{nullptr}, {nullptr}}, {}, {}},
  };
  // The clock runs on from case to case, which is harmless because the durations are differences
  // between two readings.
  vantor::test::ManualClock clock;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new report for each case: the reasons already told live in it, and one left over from the
    // case before would silence a warning expected here.
    OutageReport report(3);
    LogCapture log;
    for (const Try& t : c.tries) {
      if (t.reason != nullptr)
        report.Failed("road", t.reason, vantor::log::Level::error);
      else
        report.Worked("road");
      // Time moves after the try, so an outage lasts from its first failure to the try that works.
      // Three failures at 0, 5 and 10 s and a success at 15 s read as "fora por 15 s"; a fourth
      // failure makes it 20 s.
      clock.advanceMs(5000);
    }
    EXPECT_EQ(log.linesAtLeast(spdlog::level::warn), c.warnings);
    EXPECT_EQ(log.linesAt(spdlog::level::info), c.infos);
    EXPECT_EQ(log.withoutSource(), std::vector<std::string>{});
    // Holds for every case because each list of tries ends with one that worked.
    EXPECT_FALSE(report.IsFailing("road"));
  }
}

// Failures counts tries, not log lines: the hub fails twice and has a count of 2, yet "refused" is
// logged twice in all, once for each road. Worked on the hub sets only its own count back to 0 and
// leaves the database failing.
TEST(OutageReport, RoadsAreApart) {
  OutageReport report(3);
  LogCapture log;
  report.Failed("database", "refused");
  report.Failed("hub", "refused");
  report.Failed("hub", "refused");
  EXPECT_EQ(report.Failures("database"), 1u);
  EXPECT_EQ(report.Failures("hub"), 2u);
  report.Worked("hub");
  EXPECT_TRUE(report.IsFailing("database"));
  EXPECT_FALSE(report.IsFailing("hub"));
  EXPECT_EQ(report.Failures("hub"), 0u);
  EXPECT_EQ(log.countAtLeast("refused", spdlog::level::warn), 2u);
  EXPECT_EQ(log.count("clienteid: 3 hub: funciona de novo", spdlog::level::info), 1u);
}

// Durations are cut, not rounded, and show at most two units: 59999 ms is "59 s", and 90061000 ms,
// which is 1 d 1 h 1 min 1 s, stops at the hours. A second unit of zero is left out, as in "1 h",
// and a negative span reads as "0 s".
TEST(OutageReport, DurationsReadAsAnOperatorWouldSayThem) {
  const struct {
    int64_t ms;
    const char* text;
  } cases[] = {
      {0, "0 s"},          {999, "0 s"},           {59999, "59 s"},
      {60000, "1 min"},    {200000, "3 min 20 s"}, {3600000, "1 h"},
      {3900000, "1 h 5 min"}, {90061000, "1 d 1 h"}, {-5, "0 s"},
  };
  for (const auto& c : cases) EXPECT_EQ(OutageReport::Duration(c.ms), c.text) << c.ms;
}

}  // namespace
