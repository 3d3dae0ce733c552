#include "support/test_support.h"

#include <cstdlib>
#include <filesystem>
#include <thread>
#include <unistd.h>

namespace vantor::test {

bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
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

}  // namespace vantor::test
