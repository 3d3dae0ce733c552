#include "console_job_runner.h"

#include <filesystem>
#include <fstream>

#include "support/free_port.h"
#include "support/test_support.h"

namespace vantor::test {

namespace {

// A guard against a job that never ends, not a measure of one that works:
// the longest job, the full database check, runs the program again a few
// times per attempt and has the database rewrite and reindex itself each
// time, seven attempts over, which takes minutes on two loaded cores. Kept
// below the suite's time-out, so that a job that hangs fails with its own
// output.
constexpr int kJobGuardMs = 10 * 60 * 1000;

}  // namespace

ConsoleJobRunner::ConsoleJobRunner(const std::string& name, const std::string& conn)
    : dir_(freshDir("console-job-" + name)), photoDir_(dir_ + "/fotos") {
  std::filesystem::create_directories(photoDir_);
  env_ = {"VANTOR_DB_CONNINFO=" + conn,
          "VANTOR_CLIENT_ID=7",
          "VANTOR_DATA_DIR=" + dir_ + "/data",
          "VANTOR_LOG_DIR=" + dir_ + "/log",
          "VANTOR_TEMP_DIR=" + dir_ + "/tmp",
          "VANTOR_SERVER_MODE=local",
          "VANTOR_HUB_ADDRESS=",
          "VANTOR_SET_CLOCK=0",
          "VANTOR_NTP_SERVER=127.0.0.1:" + std::to_string(unusedUdpPort()),
          "VANTOR_TIME_SERVICE_HOST=127.0.0.1:" + std::to_string(unusedTcpPort()),
          "VANTOR_WEBAPP_PHOTO_DIR=" + photoDir_};
}

ProgramResult ConsoleJobRunner::run(const std::vector<std::string>& args,
                                    const std::string* input) {
  std::vector<std::string> argv = {binaryDir() + "/tests/console-job-driver"};
  if (input != nullptr) {
    const std::string file = dir_ + "/stdin";
    std::ofstream(file, std::ios::binary | std::ios::trunc) << *input;
    argv.push_back("--stdin");
    argv.push_back(file);
  }
  argv.insert(argv.end(), args.begin(), args.end());
  return runProgram(argv, env_, kJobGuardMs);
}

}  // namespace vantor::test
