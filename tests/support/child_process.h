#pragma once
// Child processes of the tests: a program started without a shell, its
// standard output and error drained by a thread of its own so that it never
// blocks on a full pipe, and stopped when the test is done. runProgram runs
// one that ends by itself; startTestBody runs a body of this test program
// in a process of its own.
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace vantor::test {

// How long a test lets a process it stops take before it kills it (and sees
// no exit status): a guard against one that does not stop, far above the
// second or two a stop takes, since on two loaded cores a sanitized process
// may still be inside a database call or a peer's exchange for many seconds
// when the signal comes. For a stop whose outcome the test looks at.
constexpr std::chrono::seconds kStopGuard{120};
// How long a program that ends by itself may run before runProgram kills it
// (and the test sees no exit status): a guard against one that never ends,
// far above the seconds a sanitized program takes to start, read its
// settings and exit on two loaded cores. For a short run.
constexpr int kExitGuardMs = 120000;

class ChildProcess {
 public:
  ChildProcess() = default;
  // Stops the child if it still runs.
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Runs argv[0] with the arguments, the current environment plus
  // `extraEnv` ("NAME=value"). False with the reason when it cannot start.
  bool start(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv = {},
             std::string* error = nullptr);

  // Waits until the standard output holds a match of `pattern`; true with
  // the match (groups as texts, the whole match first) in `groups`. The
  // time-out, as the one of wait(), only ends a child that never gets
  // there: a sanitized program starting on two loaded cores can take
  // seconds before it writes its first line.
  bool waitForOutput(const std::regex& pattern, std::vector<std::string>* groups = nullptr,
                     std::chrono::milliseconds timeout = std::chrono::seconds(120));

  std::string out() const;
  std::string err() const;

  // Sends `signal`, waits at most `timeout` for the child to end, then
  // kills it. Its exit code, or -1 when it did not end by exiting.
  int stop(int signal = 15, std::chrono::milliseconds timeout = std::chrono::seconds(20));
  // The same for a child that ends by itself: no signal first.
  int wait(std::chrono::milliseconds timeout = std::chrono::seconds(120)) { return stop(0, timeout); }
  pid_t pid() const { return pid_; }
  // True when the last stop or wait had to kill the child.
  bool killed() const { return killed_; }

 private:
  void drain(int outFd, int errFd);

  pid_t pid_ = -1;
  int exitCode_ = -1;
  bool killed_ = false;
  std::thread reader_;
  mutable std::mutex mutex_;
  std::condition_variable grown_;
  // Guarded by mutex_.
  std::string out_;
  std::string err_;
  bool closed_ = false;
};

struct ProgramResult {
  int exitCode = -1;     // -1 when it did not end by exiting, or was killed
  bool timedOut = false;
  std::string out;
  std::string err;       // its standard error, or why it could not start
};

// Runs argv[0] with the arguments, the current environment plus `extraEnv`,
// and waits at most `timeoutMs` (then kills it).
ProgramResult runProgram(const std::vector<std::string>& argv,
                         const std::vector<std::string>& extraEnv, int timeoutMs);

// Starts this test program again to run only the disabled test `name`
// ("Suite.DISABLED_Body", run with --gtest_also_run_disabled_tests), with
// `extraEnv` added to the environment: the one way a test gives a body a
// process of its own. Such bodies show in ctest as "Not Run (Disabled)".
bool startTestBody(ChildProcess& child, const std::string& name,
                   const std::vector<std::string>& extraEnv, std::string* error = nullptr);

}  // namespace vantor::test
