/*
 * Holds the process-wide state (program name, arguments, console flag) behind one mutex and builds
 * the installation's paths from the settings. Initialize() comes first: it stores the arguments,
 * which the option loading and the later flag checks read, and then loads the settings. Ending
 * processes and running programs go through two function pointers that are installed from outside;
 * until then these calls log an error and return a failure value. The directory helpers use error
 * codes for file system calls, so a refused path becomes a plain answer to the caller.
 */
#include "zavt/system.h"

#include <fnmatch.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>

#include "zavt/log.h"
#include "zavt/options.h"
#include "zavt/settings.h"
#include "zavt/switches.h"

namespace ZAVT {
namespace {

struct SystemState {
  std::mutex mutex;
  std::string name = "vantor-server";
  std::vector<std::string> args;  // argv[1..]
  bool console = false;
};

// Built on first use, so code that runs during static initialisation in another source file can
// already call it.
SystemState& state() {
  static SystemState s;
  return s;
}

std::atomic<sSystem::ProcessKiller> g_processKiller{nullptr};
std::atomic<sConsole::CommandExecutor> g_commandExecutor{nullptr};

}  // namespace

void sSystem::Initialize(int argc, char** argv, const char* name) {
  auto& s = state();
  {
    // The lock ends with this block. CommandLineContainArgument() and SetConsoleFlag() below take
    // the same mutex, which is not recursive, so holding it longer would deadlock.
    std::lock_guard lock(s.mutex);
    s.name = name != nullptr ? name : "";
    s.args.clear();
    for (int i = 1; i < argc; ++i) s.args.emplace_back(argv[i] != nullptr ? argv[i] : "");
  }
  OPTIONS_Load(Arguments());
  std::string error;
  if (!vantor::Settings::instance().load(&error)) {
    // Written straight to stderr because _Exit runs no exit handlers or static destructors;
    // sSystem::Exit, by contrast, ends through std::exit, which runs both.
    std::fprintf(stderr, "vantor-server: %s\n", error.c_str());
    std::_Exit(vantor::kExitConfig);
  }
  // Needs both the stored arguments and the loaded settings. Either source can turn the flag on,
  // but a missing argument does not override a setting that is on.
  SetConsoleFlag(sConsole::CommandLineContainArgument("-console") ||
                 vantor::Settings::instance().getBool("console", vantor::defaults::kConsole));
  if (sConsole::CommandLineContainArgument("-debug") ||
      vantor::Settings::instance().getBool("debug", false))
    ZAVTS4I.word[ZAVTS4I_DEBUG] = 1;
}

int sSystem::BuildCheck() {
  LOGI("build %s, compiler %s", VANTOR_BuildVersion(), __VERSION__);
  return 0;
}

void sSystem::Exit(int code, const char* where, bool flag) {
  if (flag) std::fprintf(stderr, "%s: exit %d\n", where != nullptr ? where : "", code);
  std::fflush(stdout);
  std::fflush(stderr);
  std::exit(code);
}

void sSystem::SetThreadName(const char* name) {
  if (name == nullptr) return;
  // Linux allows 16 bytes for a thread name including its terminator and refuses a longer one
  // outright, so the name is cut to 15 characters first.
  char cut[16];
  std::snprintf(cut, sizeof cut, "%s", name);
  pthread_setname_np(pthread_self(), cut);
}

int sSystem::KillAllProcessByName(const std::string& name) {
  // Loaded once into a local, so the pointer tested is the pointer called even if another thread
  // removes the killer in between.
  const ProcessKiller killer = g_processKiller.load();
  if (killer == nullptr) {
    LOGE("cannot end the processes named \"%s\": the platform layer has not started "
         "(no process killer installed)",
         name.c_str());
    return 1;
  }
  return killer(name.c_str());
}

void sSystem::SetProcessKiller(ProcessKiller killer) { g_processKiller.store(killer); }

bool sSystem::ConsoleFlag() {
  std::lock_guard lock(state().mutex);
  return state().console;
}

void sSystem::SetConsoleFlag(bool on) {
  std::lock_guard lock(state().mutex);
  state().console = on;
}

// This and Arguments() hand out references without taking the mutex, so they must not be read
// while Initialize() is rewriting the values.
const std::string& sSystem::ProgramName() { return state().name; }
const std::vector<std::string>& sSystem::Arguments() { return state().args; }

bool sConsole::CommandLineContainArgument(const char* text) {
  if (text == nullptr) return false;
  std::lock_guard lock(state().mutex);
  // Compares whole arguments: "-debug" is not found in "-debug=1".
  for (const auto& a : state().args)
    if (a == text) return true;
  return false;
}

int sConsole::Exec(const std::vector<std::string>& argv) {
  const CommandExecutor executor = g_commandExecutor.load();
  if (executor == nullptr) {
    LOGE("cannot run \"%s\": the platform layer has not started (no command executor installed)",
         vantor::log::Excerpt(argv.empty() ? "" : argv[0]).c_str());
    return -1;
  }
  return executor(argv);
}

void sConsole::SetCommandExecutor(CommandExecutor executor) { g_commandExecutor.store(executor); }

std::string sPath::GetAllUsersDataPathZAV(const std::string& name) {
  std::string base = u_AppDataPath();
  if (name.empty()) return base;
  // An empty name has already returned the bare folder, so no closing slash appears there.
  return base + "/" + name;
}

std::string sPath::LogPath() {
  return vantor::Settings::instance().get("log_dir", vantor::defaults::kLogDir);
}

std::string sPath::AppTempPath() { return u_AppDataPath() + "/tmp/"; }

bool sDirectory::CreateDirectory(const std::string& path, bool recursive) {
  std::error_code ec;
  if (recursive)
    std::filesystem::create_directories(path, ec);
  else
    std::filesystem::create_directory(path, ec);
  // The answer is the state afterwards, not the result of the create call, so a folder that
  // already existed counts as success.
  return std::filesystem::is_directory(path, ec);
}

bool sDirectory::MakeWritable(const std::string& path, std::string* reason) {
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
  // Asked with its error code: a name the system refuses (too long, say) is
  // answered as a folder that cannot be made, never thrown.
  std::error_code typeError;
  if (!std::filesystem::is_directory(path, typeError)) {
    // `ec` still holds the reason from create_directories, because the check above reports into
    // its own variable.
    if (reason != nullptr)
      *reason = "cannot be made" + (ec ? " (" + ec.message() + ")" : std::string());
    return false;
  }
  // mkstemp replaces the six X with a unique ending and creates the file, so two probes of one
  // folder do not collide and no existing file is overwritten.
  std::string probe = path + "/.write-test-XXXXXX";
  const int fd = ::mkstemp(probe.data());
  if (fd < 0) {
    if (reason != nullptr) *reason = std::string("cannot be written (") + std::strerror(errno) + ")";
    return false;
  }
  ::close(fd);
  ::unlink(probe.c_str());
  return true;
}

bool sDirectory::Exists(const std::string& path) {
  std::error_code ec;
  return std::filesystem::is_directory(path, ec);
}

std::vector<std::string> sDirectory::GetFiles(const std::string& folder,
                                              const std::string& pattern, int max) {
  std::vector<std::string> names;
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec);
  if (ec) return names;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    // Links are not followed: only files of the folder itself are listed.
    std::error_code typeError;
    if (!std::filesystem::is_regular_file(it->symlink_status(typeError))) continue;
    const std::string name = it->path().filename().string();
    // FNM_PERIOD makes a leading dot match only a dot written in the pattern: "*.json" skips
    // ".a.json", and "*" skips the probe files of MakeWritable().
    if (::fnmatch(pattern.c_str(), name.c_str(), FNM_PERIOD) == 0) names.push_back(name);
  }
  // Sorted before the cut, since a directory is read in no fixed order: c, a, b with `max` 2 gives
  // a, b. A negative `max` means no limit, and 0 gives an empty list.
  std::sort(names.begin(), names.end());
  if (max >= 0 && names.size() > static_cast<size_t>(max)) names.resize(static_cast<size_t>(max));
  return names;
}

}  // namespace ZAVT

std::string u_AppDataPath() {
  return vantor::Settings::instance().get("data_dir", vantor::defaults::kDataDir);
}

// __DATE__ is the day this source file was compiled, so a build that does not recompile it keeps
// the earlier date.
const char* VANTOR_BuildVersion() { return "0.1.0 (" __DATE__ ")"; }
