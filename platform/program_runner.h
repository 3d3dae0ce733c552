#pragma once
// Running other programs: always as a program with an argument vector, never
// through a command shell, so a file or process name that holds shell syntax
// stays one plain argument.
//
// Every run goes through one replaceable runner. Tests install their own (see
// ScopedCommandRunner) so that nothing they do starts programs that change the
// machine, such as "date -s".
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vantor::platform {

enum class Stream {
  inherit,  // the child writes where this process writes
  discard,  // to /dev/null
  capture,  // collected into CommandResult::output (both streams, when both are captured)
};

struct Command {
  // argv[0] names the program: a path, or a bare name looked up in the PATH
  // of `env` (or the standard folders when `env` has none).
  std::vector<std::string> argv;
  // The file to run when it is not argv[0] (argv[0] is then only the name the
  // program sees). Taken as given, without a PATH search.
  std::string program;
  // The child's whole environment, "NAME=value" each. The server's own
  // environment carries its settings, secrets among them, and is never
  // passed on by default.
  std::vector<std::string> env = defaultEnvironment();
  std::string workDir;  // empty: this process's working folder
  Stream out = Stream::discard;
  Stream err = Stream::discard;
  size_t outputLimit = 64 * 1024;  // bytes kept of captured output; the rest is read and dropped
  // Nominal milliseconds (through the time seam) after which a waited-for
  // child is killed; 0 waits for its end.
  int64_t timeoutMs = 0;
  // false: start it and return; the child is reaped in the background when it
  // ends, so it never lingers as a zombie. Its output cannot be captured.
  bool wait = true;
  // For a child not waited for: called on the reaping thread once the child
  // has ended and before it is reaped. Until the call returns its pid stays
  // taken (by the zombie), so a caller that keeps the pid and drops it here,
  // under the same lock it signals under, never signals a stranger.
  std::function<void(pid_t)> onEnd;

  static std::vector<std::string> defaultEnvironment();
};

struct CommandResult {
  bool started = false;  // false: the program could not be started (see error)
  pid_t pid = 0;
  bool exited = false;   // ended by itself with exitCode
  int exitCode = -1;
  int signal = 0;        // the signal that ended it, when not exited
  bool timedOut = false; // killed after Command::timeoutMs
  int rawStatus = 0;     // as waitpid gave it
  std::string output;    // captured standard output
  std::string error;     // why it did not start or did not end by itself

  // The exit status as a shell gives it: the exit code; 128 + the signal when
  // a signal ended it; 127 when it could not be started; -1 when it was killed
  // after the time-out; 0 for a started child that was not waited for.
  int status() const;
};

using CommandRunner = std::function<CommandResult(const Command&)>;

// Runs `cmd` through the installed runner (the real one unless a test
// replaced it).
CommandResult runCommand(const Command& cmd);

// The real runner: starts the program with posix_spawn.
CommandResult spawnCommand(const Command& cmd);

// Installs `runner` (an empty one restores the real runner) and returns the
// one it replaces.
CommandRunner setCommandRunner(CommandRunner runner);

// Replaces the runner for the life of the object.
class ScopedCommandRunner {
 public:
  explicit ScopedCommandRunner(CommandRunner runner) : previous_(setCommandRunner(std::move(runner))) {}
  ~ScopedCommandRunner() { setCommandRunner(std::move(previous_)); }
  ScopedCommandRunner(const ScopedCommandRunner&) = delete;
  ScopedCommandRunner& operator=(const ScopedCommandRunner&) = delete;

 private:
  CommandRunner previous_;
};

}  // namespace vantor::platform

// Runs `path` with `argv` (argv[0] included) and an empty environment. Without
// `wait` returns 0 once it has started (or failed to start). With `wait`
// prints "<path> WEXITSTATUS <code> WIFEXITED <0|1> [status <raw>]" and
// answers 0 when the program ended with code 0, else -1.
int HAL_Exec(const char* path, const std::vector<std::string>& argv, bool wait);
// HAL_Exec with argv[0] as the path.
int HAL_ExecArgv(const std::vector<std::string>& argv, bool wait);

// 1 when the owner-execute bit of the file is set, 0 when not or unreadable.
int HAL_OS_FileIsExecutable(const char* path);

// Runs one program with its arguments, its output going where this process's
// goes, waits for it (at most `timeoutMs` nominal ms when given) and returns
// its exit status (CommandResult::status()), 0 on success.
int HAL_OS_System(const std::vector<std::string>& argv, int64_t timeoutMs = 0);

// HAL_OS_System without a time-out, but -1 (not 127) when the program could
// not be started, so a caller tells that apart from any exit status: the
// command executor of ZAVT::sConsole::Exec.
int HAL_OS_Exec(const std::vector<std::string>& argv);

// Runs one program, collects its standard output into `buffer` (at most
// size - 1 bytes, always zero-terminated; the rest is read and dropped) and
// waits for it. Returns 0, or 1 when it could not be started.
int HAL_OS_RunCommandOutput(const std::vector<std::string>& argv, char* buffer, size_t size,
                            int64_t timeoutMs = 0);
// The same with the output dropped.
int HAL_OS_RunCommand(const std::vector<std::string>& argv, int64_t timeoutMs = 0);
