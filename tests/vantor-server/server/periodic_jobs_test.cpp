// The table of what runs when, in the code and in server/README.md: the
// README's table is the code's, row by row, written out as below, so that
// neither changes without the other.
#include "vantor-server/server/periodic_jobs.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace {

using vantor::schedule::Connection;
using vantor::schedule::kPeriodicJobs;
using vantor::schedule::Pace;
using vantor::schedule::PeriodicJob;
using vantor::schedule::Thread;
using vantor::schedule::WhileIndexCheck;

// Takes the largest unit that divides the time without a rest, so nothing is rounded away: 120000
// gives "2 min", 90000 gives "90 s" and 1500 gives "1500 ms". Zero divides by everything and reads
// "0 min".
std::string duration(int ms) {
  if (ms % vantor::schedule::kMinuteMs == 0) return std::to_string(ms / 60000) + " min";
  if (ms % vantor::schedule::kSecondMs == 0) return std::to_string(ms / 1000) + " s";
  return std::to_string(ms) + " ms";
}

// Builds the phrase for the pace first and then adds the index-check suffix, so the suffix can
// follow any pace. The switch has no default: a pace without a case leaves the phrase empty.
std::string cadence(const vantor::schedule::Cadence& job) {
  std::string text;
  switch (job.pace) {
    case Pace::kOnce:
      text = "once, after the start-up sequence";
      break;
    case Pace::kUntilDone:
      text = "every pass until it has gone through (rest " + duration(job.periodMs) + ")";
      break;
    case Pace::kEveryPass:
      text = "every pass (rest " + duration(job.periodMs);
      if (job.slotStaggerMs != 0) text += " + " + duration(job.slotStaggerMs) + " per slot number";
      text += ")";
      break;
    case Pace::kTimer:
      text = "every " + duration(job.periodMs);
      break;
    // The due time is the period plus one unit. With a period of 60000 and a unit of 1000 the text
    // is "every 1 min (due at 61 s)", since 61000 is no longer a whole minute.
    case Pace::kStopwatch:
      text = "every " + duration(job.periodMs) + " (due at " +
             duration(job.periodMs + job.unitMs) + ")";
      break;
    case Pace::kAfterRun:
      text = duration(job.periodMs) + " after a completed run, " + duration(job.afterCutMs) +
             " after one cut short";
      break;
  }
  if (job.whileIndexCheck == WhileIndexCheck::kWaits) text += "; waits for the index check";
  if (job.whileIndexCheck == WhileIndexCheck::kSkipped)
    text += "; skipped while the index check runs";
  return text;
}

std::string thread(Thread t) {
  switch (t) {
    case Thread::kStartupWorker: return "worker A";
    case Thread::kSyncWorker: return "worker B";
    case Thread::kEventWorker: return "worker C";
    case Thread::kSyncOrEventWorker: return "worker B or C";
    case Thread::kTaskWorker: return "task worker";
    case Thread::kReportWorkers: return "report workers";
    case Thread::kMainThread: return "main thread";
  }
  // Reached only by a value without a case above; the "?" then shows up in the printed row.
  return "?";
}

std::string connection(Connection c) {
  switch (c) {
    case Connection::kNone: return "none";
    case Connection::kOwn: return "its own";
    case Connection::kSync: return "`syncConnection`";
    case Connection::kHistory: return "`historyConnection`";
    case Connection::kTask: return "`taskConnection`";
    case Connection::kTaskDefaultClient: return "`taskConnection` (default client), else its own";
    case Connection::kReport: return "the kept report connection";
    case Connection::kReportAndMain: return "the kept report and main connections";
    case Connection::kHubFiles: return "the hub's file service (HTTPS)";
  }
  return "?";
}

// Has to match the README line character for character, including the single spaces around the
// bars and the backticks around the entry.
std::string row(const PeriodicJob& job) {
  return "| " + std::string(job.name) + " | `" + job.entry + "` | " + cadence(job.cadence) + " | " +
         thread(job.thread) + " | " + connection(job.connection) + " |";
}

// The rows of the table under the heading "## What runs when".
std::vector<std::string> readmeRows() {
  std::istringstream in(vantor::test::fileBytes(vantor::test::sourceDir() +
                                                "/vantor-server/server/README.md"));
  std::vector<std::string> rows;
  bool inSection = false;
  int tableLine = 0;
  for (std::string line; std::getline(in, line);) {
    // Any heading of this level opens or closes the section. A "### " heading does not start with
    // "## ", so a subsection stays inside.
    if (line.rfind("## ", 0) == 0) inSection = line == "## What runs when";
    // A table line counts only when the bar is its very first character; an indented row would be
    // passed over.
    if (!inSection || line.rfind("|", 0) != 0) continue;
    // The count runs through the whole section and does not restart, so the section can hold just
    // one table: the head and rule of a second one would be taken for rows.
    if (++tableLine > 2) rows.push_back(line);  // after the head and its rule
  }
  return rows;
}

// Both lists are compared in order, so moving a job in the code means moving its row too. On a
// mismatch the message prints the complete rows, ready to be copied into the README.
TEST(PeriodicJobs, TheReadmeShowsTheCodesTable) {
  std::vector<std::string> expected;
  for (const PeriodicJob& job : kPeriodicJobs) expected.push_back(row(job));
  std::string text;
  for (const std::string& line : expected) text += line + "\n";
  EXPECT_EQ(readmeRows(), expected) << "the table's rows as the code has them:\n" << text;
}

}  // namespace
