#pragma once
// A long-running child program for end-to-end tests (a simulator, a server):
// started without a shell, its standard output and error drained by a
// thread of its own so that it never blocks on a full pipe, and stopped when
// the test is done. For programs that end by themselves, runProgram
// (support/process.h) is simpler.
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace vantor::test {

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
  // the match (groups as texts, the whole match first) in `groups`.
  bool waitForOutput(const std::regex& pattern, std::vector<std::string>* groups = nullptr,
                     std::chrono::milliseconds timeout = std::chrono::seconds(20));

  std::string out() const;
  std::string err() const;

  // Sends `signal`, waits at most `timeout` for the child to end, then
  // kills it. Its exit code, or -1 when it did not end by exiting.
  int stop(int signal = 15, std::chrono::milliseconds timeout = std::chrono::seconds(20));
  // The same for a child that ends by itself: no signal first.
  int wait(std::chrono::milliseconds timeout = std::chrono::seconds(20)) { return stop(0, timeout); }
  pid_t pid() const { return pid_; }

 private:
  void drain(int outFd, int errFd);

  pid_t pid_ = -1;
  int exitCode_ = -1;
  std::thread reader_;
  mutable std::mutex mutex_;
  std::condition_variable grown_;
  // Guarded by mutex_.
  std::string out_;
  std::string err_;
  bool closed_ = false;
};

}  // namespace vantor::test
