/*
 * Runs a program with fork and execve, its standard output and error on two pipes that a reader
 * thread empties into out_ and err_. start makes the pipes, the child and the thread;
 * waitForOutput sleeps on grown_ until the collected text matches or reading has ended; stop reaps
 * the child and then joins the thread, so no text is added once it returns. mutex_ guards the
 * texts and closed_, while pid_, exitCode_ and killed_ carry no lock and belong to the thread that
 * owns the object.
 */
#include "support/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>

extern char** environ;

namespace vantor::test {

ChildProcess::~ChildProcess() {
  if (pid_ > 0) stop();
  if (reader_.joinable()) reader_.join();
}

bool ChildProcess::start(const std::vector<std::string>& argv,
                         const std::vector<std::string>& extraEnv, std::string* error) {
  if (pid_ > 0 || argv.empty()) {
    if (error) *error = pid_ > 0 ? "already started" : "no program";
    return false;
  }
  int outPipe[2], errPipe[2];
  // O_CLOEXEC closes these descriptors at execve; the copies dup2 makes at 1 and 2 do not carry
  // the flag and stay open in the program.
  if (pipe2(outPipe, O_CLOEXEC) != 0) {
    if (error) *error = std::string("pipe: ") + std::strerror(errno);
    return false;
  }
  if (pipe2(errPipe, O_CLOEXEC) != 0) {
    if (error) *error = std::string("pipe: ") + std::strerror(errno);
    close(outPipe[0]);
    close(outPipe[1]);
    return false;
  }
  // Everything the child needs is made before the fork: after it, only
  // calls that are safe in a copy of a threaded process are made.
  // An extra entry replaces the inherited one of its name.
  auto nameOf = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
  std::set<std::string> replaced;
  for (const auto& e : extraEnv) replaced.insert(nameOf(e));
  std::vector<std::string> envText;
  for (char** e = environ; *e != nullptr; ++e)
    if (!replaced.count(nameOf(*e))) envText.emplace_back(*e);
  for (const auto& e : extraEnv) envText.push_back(e);
  // The pointers lead into the strings of envText and argText, so both vectors must be complete
  // first: growing one could move its strings and leave the pointers dangling.
  std::vector<char*> envp, args;
  for (auto& e : envText) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> argText(argv);
  for (auto& a : argText) args.push_back(a.data());
  args.push_back(nullptr);

  const pid_t pid = fork();
  if (pid < 0) {
    if (error) *error = std::string("fork: ") + std::strerror(errno);
    for (int fd : {outPipe[0], outPipe[1], errPipe[0], errPipe[1]}) close(fd);
    return false;
  }
  if (pid == 0) {
    dup2(outPipe[1], 1);
    dup2(errPipe[1], 2);
    execve(args[0], args.data(), envp.data());
    // Reached only when execve fails: start still returns true, and the caller sees exit code 127.
    // _exit skips the exit handlers and stdio buffers copied from the parent.
    _exit(127);
  }
  // While the parent held a write end, read would never report the end and the join in stop would
  // hang.
  close(outPipe[1]);
  close(errPipe[1]);
  pid_ = pid;
  reader_ = std::thread(&ChildProcess::drain, this, outPipe[0], errPipe[0]);
  return true;
}

void ChildProcess::drain(int outFd, int errFd) {
  pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
  int open = 2;
  while (open > 0) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      // An empty pipe whose writer is gone reports POLLHUP without POLLIN; it must be read too,
      // since the 0 from read is what ends it.
      if (fds[i].fd < 0 || (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      char buffer[4096];
      const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        {
          std::lock_guard lock(mutex_);
          (i == 0 ? out_ : err_).append(buffer, static_cast<size_t>(n));
        }
        grown_.notify_all();
      } else if (n == 0 || errno != EINTR) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
  for (auto& f : fds)
    if (f.fd >= 0) close(f.fd);
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  grown_.notify_all();
}

bool ChildProcess::waitForOutput(const std::regex& pattern, std::vector<std::string>* groups,
                                 std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  std::smatch match;
  // The wait also ends on closed_, so the second search tells a match from a finished output.
  // match points into out_, so its groups are copied before the lock is released.
  const bool found = grown_.wait_for(lock, timeout, [&] {
    return std::regex_search(out_, match, pattern) || closed_;
  }) && std::regex_search(out_, match, pattern);
  if (found && groups != nullptr) {
    groups->clear();
    for (const auto& m : match) groups->push_back(m.str());
  }
  return found;
}

std::string ChildProcess::out() const {
  std::lock_guard lock(mutex_);
  return out_;
}

std::string ChildProcess::err() const {
  std::lock_guard lock(mutex_);
  return err_;
}

int ChildProcess::stop(int signal, std::chrono::milliseconds timeout) {
  if (pid_ <= 0) return exitCode_;
  if (signal != 0) kill(pid_, signal);
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  int status = 0;
  pid_t done = 0;
  while ((done = waitpid(pid_, &status, WNOHANG)) == 0 &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // done is 0 only when the deadline passed with the child still running. A child that calls
  // exit(3) in time gives 3; one ended by the signal gives -1 with killed_ false.
  killed_ = done == 0;
  if (done == 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, &status, 0);
    exitCode_ = -1;
  } else {
    exitCode_ = done > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  // Later calls now return the stored exit code and cannot signal a process that has reused the
  // number.
  pid_ = -1;
  if (reader_.joinable()) reader_.join();
  return exitCode_;
}

ProgramResult runProgram(const std::vector<std::string>& argv,
                         const std::vector<std::string>& extraEnv, int timeoutMs) {
  ProgramResult result;
  ChildProcess child;
  if (!child.start(argv, extraEnv, &result.err)) return result;
  result.exitCode = child.wait(std::chrono::milliseconds(timeoutMs));
  result.timedOut = child.killed();
  result.out = child.out();
  result.err = child.err();
  return result;
}

bool startTestBody(ChildProcess& child, const std::string& name,
                   const std::vector<std::string>& extraEnv, std::string* error) {
  return child.start(
      {"/proc/self/exe", "--gtest_filter=" + name, "--gtest_also_run_disabled_tests"}, extraEnv,
      error);
}

}  // namespace vantor::test
