#include "support/test_support.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>
#include <unistd.h>

namespace vantor::test {

namespace {

// The first polls come quickly, for conditions that hold almost at once; the
// pause then doubles up to kLongestPause. Many conditions run a statement or
// an HTTP request per poll, and a new database connection alone takes a
// tenth of a second of processor time on a loaded machine: after a poll that
// took longer than the pause, the pause is as long as the poll (up to
// kLongestPollRest), so that polling never takes more than half of the
// processor the code under test needs to make the condition hold.
constexpr std::chrono::milliseconds kFirstPause{2};
constexpr std::chrono::milliseconds kLongestPause{50};
constexpr std::chrono::milliseconds kLongestPollRest{1000};

}  // namespace

bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + timeout;
  std::chrono::milliseconds pause = kFirstPause;
  for (;;) {
    const auto pollStart = Clock::now();
    if (condition()) return true;
    const auto now = Clock::now();
    if (now > deadline) return false;
    const auto pollTook = std::chrono::duration_cast<std::chrono::milliseconds>(now - pollStart);
    std::this_thread::sleep_for(std::max(pause, std::min(pollTook, kLongestPollRest)));
    pause = std::min(pause * 2, kLongestPause);
  }
}

std::string sourceDir() {
  const char* s = std::getenv("VANTOR_SOURCE_DIR");
  return s ? s : VANTOR_SOURCE_DIR;
}

std::string binaryDir() {
  const char* s = std::getenv("VANTOR_BINARY_DIR");
  return s ? s : VANTOR_BINARY_DIR;
}

std::string freshDir(const std::string& name) {
  namespace fs = std::filesystem;
  fs::path p = fs::path(binaryDir()) / "test-tmp" / (name + "-" + std::to_string(getpid()));
  std::error_code ec;
  fs::remove_all(p, ec);
  fs::create_directories(p);
  return p.string();
}

std::string fileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace vantor::test
