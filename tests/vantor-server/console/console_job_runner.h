#pragma once
// Runs a console maintenance job through the test driver
// (tests/vantor-server/console/driver) in a process of its own, with the
// settings of an installation whose database is `conn`.
#include <string>
#include <vector>

#include "support/child_process.h"

namespace vantor::test {

// The driver's exit code when the job returned instead of ending the
// process (its result is on standard error as "job returned N").
inline constexpr int kJobReturned = 3;

class ConsoleJobRunner {
 public:
  // `name` keeps the folders of tests that run side by side apart.
  ConsoleJobRunner(const std::string& name, const std::string& conn);

  // The driver with `args` (its options first, then the job's option and
  // arguments); `input`, when given, is the job's standard input.
  ProgramResult run(const std::vector<std::string>& args, const std::string* input = nullptr);

  const std::string& photoDir() const { return photoDir_; }

 private:
  std::string dir_;
  std::string photoDir_;
  std::vector<std::string> env_;
};

}  // namespace vantor::test
