#include "platform/sound_player.h"

#include <sys/types.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <initializer_list>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/program_runner.h"
#include "zavt/log.h"

namespace {

using vantor::platform::Command;
using vantor::platform::CommandResult;
using vantor::platform::Stream;

constexpr unsigned int kMaxVolume = 70;
constexpr const char* kWavPlayer = "aplay";
constexpr const char* kMp3Player = "mplayer";
// kill answers within moments; a hung one must not hold the caller.
constexpr int64_t kKillTimeoutMs = 30 * 1000;

// The players this process started in the background and that have not
// ended yet, by pid, with their program name. A pid leaves the map on the
// reaping thread before the child is reaped (Command::onEnd), and signals
// are sent under the same lock, so no pid here can belong to a stranger.
// Recursive: when the runner has no thread to reap with, it calls onEnd on
// the starting thread, which holds the lock.
std::recursive_mutex g_playersLock;
std::map<pid_t, std::string> g_players;  // guarded by g_playersLock

// One warning per player program while it does not start, not one per sound.
struct StartReport {
  const char* player;
  std::atomic<bool> failing{false};
};
StartReport g_wavReport{kWavPlayer};
StartReport g_mp3Report{kMp3Player};
StartReport g_volumeReport{"amixer"};

void reportStart(StartReport& report, const CommandResult& r) {
  if (r.started) {
    if (report.failing.exchange(false)) LOGI("%s starts again", report.player);
    return;
  }
  if (!report.failing.exchange(true)) LOGW("%s did not start: %s", report.player, r.error.c_str());
}

int runWaited(std::vector<std::string> argv, StartReport& report) {
  Command cmd;
  cmd.argv = std::move(argv);
  const CommandResult r = vantor::platform::runCommand(cmd);
  reportStart(report, r);
  return r.status();
}

// Ends this process's running players called `player`: a terminate request,
// then a kill, as the player may not heed the first.
void endPlayers(const std::string& player) {
  std::lock_guard lock(g_playersLock);
  std::vector<std::string> pids;
  for (const auto& [pid, name] : g_players)
    if (name == player) pids.push_back(std::to_string(pid));
  if (pids.empty()) return;
  for (const char* signal : {"-TERM", "-KILL"}) {
    Command cmd;
    cmd.argv = {"kill", signal, "--"};
    cmd.argv.insert(cmd.argv.end(), pids.begin(), pids.end());
    cmd.err = Stream::discard;
    cmd.timeoutMs = kKillTimeoutMs;
    vantor::platform::runCommand(cmd);
  }
}

// Starts the player of `argv` in the background and keeps its pid until it
// ends. Answers the start status.
int startInBackground(std::vector<std::string> argv, StartReport& report) {
  std::lock_guard lock(g_playersLock);
  Command cmd;
  cmd.argv = std::move(argv);
  cmd.wait = false;
  cmd.onEnd = [](pid_t pid) {
    std::lock_guard ended(g_playersLock);
    g_players.erase(pid);
  };
  const CommandResult r = vantor::platform::runCommand(cmd);
  reportStart(report, r);
  if (r.started && r.pid > 0) g_players[r.pid] = cmd.argv[0];
  return r.status();
}

}  // namespace

int HAL_SetVolume(unsigned int level) {
  return runWaited({"amixer", "set", "Master", std::to_string(std::min(level, kMaxVolume))},
                   g_volumeReport);
}

int HAL_PlaySound(const char* file, int wait) {
  if (file == nullptr) return 0;
  const std::string name = file;
  const bool mp3 = name.find(".mp3") != std::string::npos;
  if (!mp3 && name.find(".wav") == std::string::npos) return 0;
  const char* player = mp3 ? kMp3Player : kWavPlayer;
  StartReport& report = mp3 ? g_mp3Report : g_wavReport;
  endPlayers(player);
  std::vector<std::string> argv = {player};
  if (mp3) argv.insert(argv.end(), {"-msglevel", "all=-1"});
  argv.push_back(name);
  if (!wait) return startInBackground(std::move(argv), report);
  // The player's output is read and dropped.
  Command cmd;
  cmd.argv = std::move(argv);
  cmd.out = Stream::capture;
  cmd.outputLimit = 0;
  const CommandResult r = vantor::platform::runCommand(cmd);
  reportStart(report, r);
  return r.started ? 0 : 1;
}

int HAL_PlayMp3(const char* file, int wait) {
  if (file == nullptr) return 1;
  if (wait != 0) return runWaited({kMp3Player, file}, g_mp3Report);
  return startInBackground({kMp3Player, file}, g_mp3Report);
}
