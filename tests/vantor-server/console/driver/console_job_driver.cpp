// console-job-driver: runs one console maintenance job in a process of its
// own, so that a test sees its output and exit code as an operator would.
//
//   console-job-driver <option> [arguments...]
//     looks <option> up in the console option table (both runs) or among
//     the jobs that have no row, and calls its job with the whole command
//     line (the program name first, then the option and its arguments).
//   console-job-driver --without <option> [arguments...]
//     calls the same job with a command line that lacks the option.
//   console-job-driver --stdin <file> ...
//     the job reads its standard input from <file>.
//
// A job that returns instead of ending the process: "job returned N" on
// standard error and exit code 3. An option without a job: exit code 2.
#include <cstdio>
#include <cstring>
#include <vector>

#include "vantor-server/console/console_jobs.h"
#include "vantor-server/console/console_options.h"
#include "zavt/system.h"
#include "zavt/tcp_print.h"
#include "zavt/time_seam.h"

namespace {

constexpr int kJobReturned = 3;
constexpr int kNoSuchJob = 2;

int showLoginStats(int, char**) {
  VANTOR_ShowLoginStats(kConsoleChannel);
  return 0;
}

// The jobs of the same kind that have no row in the table.
const tpConsoleOption kJobsWithoutRow[] = {
    {"-reindex", "", nullptr, VANTOR_ReindexTable},
    {"-login-stats", "", nullptr, showLoginStats},
    {"-check-system", "", nullptr, VANTOR_CheckSystem},
};

ConsoleJob findJob(const char* option) {
  for (const tpConsoleOption& row : ConsoleOptionTable)
    if (row.option != nullptr && std::strcmp(row.option, option) == 0) return row.job;
  for (const tpConsoleOption& row : kJobsWithoutRow)
    if (std::strcmp(row.option, option) == 0) return row.job;
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  ZAVT::System::Initialize(argc, argv, "console-job-driver");
  // VANTOR_TEST_TIME_SCALE shortens the jobs' pauses.
  vantor::timeseam::applyEnvironment();
  int next = 1;
  bool without = false;
  for (;;) {
    if (next + 1 < argc && std::strcmp(argv[next], "--stdin") == 0) {
      if (std::freopen(argv[next + 1], "r", stdin) == nullptr) {
        std::fprintf(stderr, "console-job-driver: cannot read %s\n", argv[next + 1]);
        return kNoSuchJob;
      }
      next += 2;
    } else if (next < argc && std::strcmp(argv[next], "--without") == 0) {
      without = true;
      ++next;
    } else {
      break;
    }
  }
  if (next >= argc) {
    std::fprintf(stderr,
                 "usage: console-job-driver [--stdin file] [--without] <option> [arguments...]\n");
    return kNoSuchJob;
  }
  const char* option = argv[next];
  const ConsoleJob job = findJob(option);
  if (job == nullptr) {
    std::fprintf(stderr, "console-job-driver: %s starts no job\n", option);
    return kNoSuchJob;
  }
  std::vector<char*> line = {argv[0]};
  for (int i = without ? next + 1 : next; i < argc; ++i) line.push_back(argv[i]);
  line.push_back(nullptr);
  const int result = job(static_cast<int>(line.size()) - 1, line.data());
  std::fflush(stdout);
  std::fprintf(stderr, "job returned %d\n", result);
  return kJobReturned;
}
