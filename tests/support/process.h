#pragma once
// Runs a program as a child process, without a shell, for end-to-end tests.
#include <string>
#include <vector>

namespace vantor::test {

struct ProgramResult {
  int exitCode = -1;   // -1 when it did not end normally or timed out
  bool timedOut = false;
  std::string out;
  std::string err;
};

// Runs argv[0] with the arguments, the current environment plus `extraEnv`
// ("NAME=value"), and waits at most `timeoutMs` (then kills it).
ProgramResult runProgram(const std::vector<std::string>& argv,
                         const std::vector<std::string>& extraEnv, int timeoutMs);

}  // namespace vantor::test
