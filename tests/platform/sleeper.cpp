/*
 * Runs a private copy of /bin/sleep as a child process and follows it through /proc. The
 * constructor copies the program into a fresh folder and starts it without waiting. The destructor
 * kills it, waits for its /proc entry to go and then deletes the folder, in that order.
 */
#include "sleeper.h"

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/program_runner.h"
#include "support/test_support.h"

namespace vantor::test {
namespace {

std::atomic<int> g_count{0};

// State letter and parent id of a process from /proc/<pid>/stat; false when
// it is not listed.
bool readStat(pid_t pid, char* state, pid_t* parent) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(f, line)) return false;
  // The program name stands in parentheses and may itself hold spaces or ')', so reading starts
  // after the last one: "12 (a) b) S 1" gives state S and parent 1.
  size_t close = line.rfind(')');
  if (close == std::string::npos) return false;
  std::istringstream rest(line.substr(close + 1));
  rest >> *state >> *parent;
  return true;
}

}  // namespace

Sleeper::Sleeper(const std::string& name, const std::string& arg) {
  int n = g_count++;
  name_ = name.empty() ? "vs" + std::to_string(getpid()) + "_" + std::to_string(n) : name;
  dir_ = freshDir("sleeper" + std::to_string(n));
  path_ = dir_ + "/" + name_;
  std::filesystem::copy_file("/bin/sleep", path_);
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all);
  platform::Command cmd;
  cmd.argv = {path_, arg};
  cmd.wait = false;
  pid_ = platform::spawnCommand(cmd).pid;
}

Sleeper::~Sleeper() {
  if (pid_ > 0) kill(pid_, SIGKILL);
  waitFor([this] { return gone(); }, std::chrono::seconds(10));
  // With an error code remove_all does not throw on a file system error, which would end the
  // program from inside a destructor.
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

bool Sleeper::alive() const {
  char state = 0;
  pid_t parent = 0;
  return pid_ > 0 && readStat(pid_, &state, &parent) && state != 'Z';
}

bool Sleeper::gone() const {
  char state = 0;
  pid_t parent = 0;
  return !readStat(pid_, &state, &parent);
}

int childProcesses() {
  int count = 0;
  DIR* dir = opendir("/proc");
  if (dir == nullptr) return -1;
  while (struct dirent* entry = readdir(dir)) {
    std::string leaf = entry->d_name;
    if (leaf.empty() || leaf.find_first_not_of("0123456789") != std::string::npos) continue;
    char state = 0;
    pid_t parent = 0;
    // A process that ends between the listing and this read is not counted.
    if (readStat(std::stoi(leaf), &state, &parent) && parent == getpid()) ++count;
  }
  closedir(dir);
  return count;
}

}  // namespace vantor::test
