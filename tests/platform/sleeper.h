#pragma once
// A copy of the system's sleep program under a name no other process has,
// running until the object goes away, so process lookups and kills in tests
// can only ever reach it.
#include <sys/types.h>

#include <string>

namespace vantor::test {

class Sleeper {
 public:
  // `name` empty: a fresh unique name of at most 15 characters (the length
  // of a process's short name). `arg` is the sleep's argument.
  explicit Sleeper(const std::string& name = "", const std::string& arg = "1000");
  ~Sleeper();
  Sleeper(const Sleeper&) = delete;
  Sleeper& operator=(const Sleeper&) = delete;

  const std::string& name() const { return name_; }
  const std::string& path() const { return path_; }
  const std::string& dir() const { return dir_; }
  pid_t pid() const { return pid_; }
  // True while the process exists (as a running process, not a zombie).
  bool alive() const;
  // True once /proc no longer lists it: it ended and was reaped.
  bool gone() const;

 private:
  std::string name_, dir_, path_;
  pid_t pid_ = 0;
};

// How many children this process has (running, or ended and not reaped).
int childProcesses();

}  // namespace vantor::test
