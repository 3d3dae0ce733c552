/*
 * Starts other programs and reports how each one ended. The HAL_ functions that run something fill
 * a Command for runCommand, which calls the installed runner or, with none installed,
 * spawnCommand. That finds the file, sets up the child's streams and signals and starts it, then
 * either leaves it to a background reaper or alternates between emptying its pipe and asking
 * whether it has ended. The installed runner is shared between threads, so it is read and replaced
 * under a lock.
 */
#include "platform/program_runner.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

#include "zavt/time_seam.h"

namespace vantor::platform {
namespace {

constexpr const char* kStandardPath = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";

std::mutex g_runnerLock;
CommandRunner g_runner;  // guarded by g_runnerLock; empty: spawnCommand

// The size test comes first so that e[n] exists. "PATHX=/a" does not answer for "PATH", since its
// byte 4 is 'X' and not '='. An entry with an empty value gives the same result as no entry.
std::string lookup(const std::vector<std::string>& env, const char* name) {
  const size_t n = std::strlen(name);
  for (const auto& e : env)
    if (e.size() > n && e.compare(0, n, name) == 0 && e[n] == '=') return e.substr(n + 1);
  return {};
}

bool isExecutableFile(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

// The file to run. Found here, in the parent, because posix_spawnp would
// search the PATH of this process rather than the child's.
std::string resolve(const Command& cmd) {
  if (!cmd.program.empty()) return cmd.program;
  const std::string& name = cmd.argv[0];
  if (name.empty() || name.find('/') != std::string::npos) return name;
  std::string path = lookup(cmd.env, "PATH");
  if (path.empty()) path = kStandardPath;
  size_t at = 0;
  // `<=` lets a trailing colon yield one last empty entry. "/a::/b" is searched as "/a", "." and
  // "/b".
  while (at <= path.size()) {
    size_t end = path.find(':', at);
    if (end == std::string::npos) end = path.size();
    std::string dir = path.substr(at, end - at);
    if (dir.empty()) dir = ".";
    std::string candidate = dir + "/" + name;
    if (isExecutableFile(candidate)) return candidate;
    at = end + 1;
  }
  return {};
}

// The pointers lead into `texts`, which must outlive the result unchanged. The closing null is the
// end mark posix_spawn needs.
std::vector<char*> cStrings(const std::vector<std::string>& texts) {
  std::vector<char*> out;
  out.reserve(texts.size() + 1);
  for (const auto& t : texts) out.push_back(const_cast<char*>(t.c_str()));
  out.push_back(nullptr);
  return out;
}

// Reads what the pipe holds now into `out` (up to `limit` bytes kept).
// Returns false once the pipe has reached its end.
bool drain(int fd, std::string& out, size_t limit) {
  char buffer[4096];
  for (;;) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n > 0) {
      // Bytes past the limit are still read, because a full pipe would block the child in its
      // write. With a limit of 10 and 8 bytes kept, a read of 5 appends 2 and drops 3.
      size_t room = out.size() < limit ? limit - out.size() : 0;
      out.append(buffer, std::min(room, static_cast<size_t>(n)));
      continue;
    }
    if (n == 0) return false;
    if (errno == EINTR) continue;
    // On a non-blocking pipe these two mean empty for now with a writer still there. Other errors
    // end the reading as the end of the pipe does.
    return errno == EAGAIN || errno == EWOULDBLOCK;
  }
}

void reapInBackground(pid_t pid, const std::function<void(pid_t)>& onEnd) {
  // Copies of the pid and the callback, since the detached thread outlives this call.
  auto reap = [pid, onEnd] {
    if (onEnd) {
      // Waits for the end without reaping, so the pid stays taken while the
      // caller forgets it.
      siginfo_t info{};
      while (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
      }
      onEnd(pid);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  };
  try {
    std::thread(reap).detach();
  } catch (const std::system_error&) {
    // No thread to spare: poll for the end here rather than leave a zombie.
    siginfo_t info{};
    for (int64_t stepMs = 1;;) {
      // With WNOHANG, waitid returns 0 for a child still running as well. Clearing si_pid before
      // each call makes a filled-in pid the sign that it has ended.
      info.si_pid = 0;
      const int rc = waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT);
      if ((rc == 0 && info.si_pid == pid) || (rc < 0 && errno != EINTR)) break;
      timeseam::sleepMs(stepMs);
      // The steps run 1, 2, 4, 8, 16 and then stay at 32 ms.
      if (stepMs < 20) stepMs *= 2;
    }
    if (onEnd) onEnd(pid);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
}

// `inherit` adds no action, so the child keeps this process's descriptor. The copy made by dup2 is
// not close-on-exec and so survives the start of the program, unlike the pipe's own descriptors.
void setStream(posix_spawn_file_actions_t* fa, int fd, Stream mode, int pipeWrite) {
  if (mode == Stream::discard) posix_spawn_file_actions_addopen(fa, fd, "/dev/null", O_WRONLY, 0);
  if (mode == Stream::capture) posix_spawn_file_actions_adddup2(fa, pipeWrite, fd);
}

}  // namespace

std::vector<std::string> Command::defaultEnvironment() {
  std::vector<std::string> env = {std::string("PATH=") + kStandardPath, "LC_ALL=C"};
  // A program that reads or sets local time (date -s) must see the same zone
  // as the server.
  if (const char* tz = std::getenv("TZ")) env.push_back(std::string("TZ=") + tz);
  return env;
}

// The order matters: after a time-out spawnCommand leaves `exited` false and `signal` 0, which
// would otherwise fall through to 0. A child ended by signal 9 gives 137.
int CommandResult::status() const {
  if (!started) return 127;
  if (timedOut) return -1;
  if (exited) return exitCode;
  if (signal != 0) return 128 + signal;
  return 0;
}

CommandResult spawnCommand(const Command& cmd) {
  CommandResult r;
  if (cmd.argv.empty()) {
    r.error = "no program given";
    return r;
  }
  const std::string path = resolve(cmd);
  if (path.empty()) {
    r.error = cmd.argv[0] + ": program not found";
    return r;
  }

  Stream out = cmd.out, err = cmd.err;
  if (!cmd.wait) {
    // Nobody would read the pipe of a child that is not waited for.
    if (out == Stream::capture) out = Stream::discard;
    if (err == Stream::capture) err = Stream::discard;
  }
  int pipeFds[2] = {-1, -1};
  const bool capture = out == Stream::capture || err == Stream::capture;
  // Close-on-exec is set as the pipe is made, so a program started by another thread at that
  // moment cannot inherit the write end and keep the pipe open.
  if (capture && pipe2(pipeFds, O_CLOEXEC) != 0) {
    r.error = std::string("pipe: ") + std::strerror(errno);
    return r;
  }

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // The child carries out these actions in the order they are added, so the pipe's write end is
  // duplicated before everything from 3 up is closed. A program that reads its input meets the end
  // at once.
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  setStream(&fa, 1, out, pipeFds[1]);
  setStream(&fa, 2, err, pipeFds[1]);
  if (!cmd.workDir.empty()) posix_spawn_file_actions_addchdir_np(&fa, cmd.workDir.c_str());
  // The server's sockets, files and pipes stay with the server.
  posix_spawn_file_actions_addclosefrom_np(&fa, 3);

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  // Signals this process ignores or blocks (SIGPIPE among them) are not
  // handed on to the program.
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  auto argv = cStrings(cmd.argv);
  auto envp = cStrings(cmd.env);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, path.c_str(), &fa, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  // While this process held a write end, the pipe would never reach its end.
  if (pipeFds[1] >= 0) close(pipeFds[1]);
  if (rc != 0) {
    if (pipeFds[0] >= 0) close(pipeFds[0]);
    // posix_spawn returns its error number, so errno is not used here.
    r.error = path + ": " + std::strerror(rc);
    return r;
  }
  r.started = true;
  r.pid = pid;
  if (!cmd.wait) {
    reapInBackground(pid, cmd.onEnd);
    return r;
  }

  // A blocking read on a silent child would keep the loop from reaching waitpid and the time-out
  // test.
  if (pipeFds[0] >= 0) fcntl(pipeFds[0], F_SETFL, O_NONBLOCK);
  bool pipeOpen = pipeFds[0] >= 0;
  const int64_t startMs = timeseam::monotonicMs();
  int64_t stepMs = 1;
  int status = 0;
  for (;;) {
    if (pipeOpen) pipeOpen = drain(pipeFds[0], r.output, cmd.outputLimit);
    // With no output left to read and no time-out, the end is waited for
    // without polling: a child that runs for minutes costs nothing meanwhile.
    const bool block = !pipeOpen && cmd.timeoutMs <= 0;
    pid_t done = waitpid(pid, &status, block ? 0 : WNOHANG);
    if (done == pid) break;
    // 0 means still running. An interrupted wait is treated the same way and tried again after the
    // sleep.
    if (done < 0 && errno != EINTR) {
      r.error = std::string("waitpid: ") + std::strerror(errno);
      break;
    }
    if (cmd.timeoutMs > 0 && timeseam::monotonicMs() - startMs >= cmd.timeoutMs) {
      // The child has not been reaped yet, so its pid cannot belong to another process. The wait
      // that follows reaps it.
      kill(pid, SIGKILL);
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      r.timedOut = true;
      r.error = "timed out after " + std::to_string(cmd.timeoutMs) + " ms";
      break;
    }
    // Short first steps so quick programs return quickly; no longer steps
    // than 20 ms so a long one is noticed soon after it ends.
    timeseam::sleepMs(stepMs);
    if (stepMs < 20) stepMs *= 2;
  }
  // Picks up what the child wrote between the last drain and its end. It does not wait for the
  // pipe to close, since a process the child started may still hold it.
  if (pipeOpen) drain(pipeFds[0], r.output, cmd.outputLimit);
  if (pipeFds[0] >= 0) close(pipeFds[0]);

  r.rawStatus = status;
  // After a failed waitpid `status` is still 0, which would read as an exit with code 0. After a
  // time-out it would describe the kill sent above.
  if (!r.timedOut && r.error.empty()) {
    if (WIFEXITED(status)) {
      r.exited = true;
      r.exitCode = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
      r.signal = WTERMSIG(status);
    }
  }
  return r;
}

CommandRunner setCommandRunner(CommandRunner runner) {
  std::lock_guard lock(g_runnerLock);
  CommandRunner previous = std::move(g_runner);
  g_runner = std::move(runner);
  return previous;
}

CommandResult runCommand(const Command& cmd) {
  CommandRunner runner;
  {
    std::lock_guard lock(g_runnerLock);
    // Copied under the lock and called outside it, so a long run holds up nobody and a runner may
    // call runCommand itself.
    runner = g_runner;
  }
  return runner ? runner(cmd) : spawnCommand(cmd);
}

}  // namespace vantor::platform

using vantor::platform::Command;
using vantor::platform::CommandResult;
using vantor::platform::Stream;

int HAL_Exec(const char* path, const std::vector<std::string>& argv, bool wait) {
  if (path == nullptr) return wait ? -1 : 0;
  Command cmd;
  cmd.program = path;
  // spawnCommand refuses an empty argv even when `program` is set, so the path stands in as the
  // program's name.
  cmd.argv = argv.empty() ? std::vector<std::string>{path} : argv;
  cmd.env.clear();
  cmd.out = Stream::inherit;
  cmd.err = Stream::inherit;
  cmd.wait = wait;
  CommandResult r = vantor::platform::runCommand(cmd);
  if (!r.started) {
    std::fprintf(stderr, "child process execve failed: %s: %s\n", path, r.error.c_str());
    return wait ? -1 : 0;
  }
  if (!wait) return 0;
  std::printf("%s WEXITSTATUS %d WIFEXITED %d [status %d]\n", path,
              r.exited ? r.exitCode : 0, r.exited ? 1 : 0, r.rawStatus);
  std::fflush(stdout);
  // An end by signal prints code 0 with WIFEXITED 0, so it has to be tested separately. Nothing is
  // halted here; the caller gets -1.
  if (!r.exited || r.exitCode != 0) {
    std::fprintf(stderr, "%s failed, halt system\n", path);
    return -1;
  }
  return 0;
}

int HAL_ExecArgv(const std::vector<std::string>& argv, bool wait) {
  if (argv.empty()) return wait ? -1 : 0;
  // argv[0] becomes Command::program, so a bare name is not looked up in PATH.
  return HAL_Exec(argv[0].c_str(), argv, wait);
}

int HAL_OS_FileIsExecutable(const char* path) {
  struct stat st {};
  if (path == nullptr || stat(path, &st) != 0) return 0;
  return (st.st_mode & S_IXUSR) != 0 ? 1 : 0;
}

int HAL_OS_System(const std::vector<std::string>& argv, int64_t timeoutMs) {
  Command cmd;
  cmd.argv = argv;
  cmd.out = Stream::inherit;
  cmd.err = Stream::inherit;
  cmd.timeoutMs = timeoutMs;
  return vantor::platform::runCommand(cmd).status();
}

int HAL_OS_Exec(const std::vector<std::string>& argv) {
  Command cmd;
  cmd.argv = argv;
  cmd.out = Stream::inherit;
  cmd.err = Stream::inherit;
  const CommandResult result = vantor::platform::runCommand(cmd);
  // A program may itself exit with 127, so `started` is asked rather than the status compared.
  return result.started ? result.status() : -1;
}

int HAL_OS_RunCommandOutput(const std::vector<std::string>& argv, char* buffer, size_t size,
                            int64_t timeoutMs) {
  Command cmd;
  cmd.argv = argv;
  cmd.out = buffer != nullptr && size > 0 ? Stream::capture : Stream::discard;
  cmd.err = Stream::inherit;
  cmd.outputLimit = size > 0 ? size - 1 : 0;
  cmd.timeoutMs = timeoutMs;
  CommandResult r = vantor::platform::runCommand(cmd);
  if (buffer != nullptr && size > 0) {
    // Applied again because an installed runner may return more than outputLimit. A size of 16
    // keeps at most 15 bytes, with the zero at index 15 at the latest.
    size_t n = std::min(r.output.size(), size - 1);
    std::memcpy(buffer, r.output.data(), n);
    buffer[n] = '\0';
  }
  // Tells only whether the program started: a non-zero exit or a time-out gives 0 too.
  return r.started ? 0 : 1;
}

int HAL_OS_RunCommand(const std::vector<std::string>& argv, int64_t timeoutMs) {
  Command cmd;
  cmd.argv = argv;
  cmd.out = Stream::discard;
  cmd.err = Stream::inherit;
  cmd.timeoutMs = timeoutMs;
  return vantor::platform::runCommand(cmd).started ? 0 : 1;
}
