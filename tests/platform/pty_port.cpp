/*
 * Gives a test a serial device it can pull out and put back. The constructor calls plug, which
 * opens a pseudo-terminal master and points a symlink at its slave; write and read then work on
 * the master until unplug closes it. A master_ of -1 means unplugged, and both transfers check for
 * it first. A re-plug follows unplug, as plug overwrites master_.
 */
#include "pty_port.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>

namespace vantor::test {

namespace fs = std::filesystem;

// Plain joining keeps the root in front; the / operator of fs::path would drop it, as the device
// path is absolute.
PtyPort::PtyPort(const std::string& root, const std::string& device) : link_(root + device) {
  fs::create_directories(fs::path(link_).parent_path());
  plug();
}

PtyPort::~PtyPort() { unplug(); }

void PtyPort::plug() {
  master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) return;
  slave_ = ::ptsname(master_);
  std::error_code ec;
  fs::remove(link_, ec);
  fs::create_symlink(slave_, link_, ec);
}

void PtyPort::unplug() {
  if (master_ >= 0) ::close(master_);
  master_ = -1;
  std::error_code ec;
  fs::remove(link_, ec);
}

bool PtyPort::write(const std::vector<unsigned char>& bytes) {
  return master_ >= 0 &&
         ::write(master_, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
}

std::vector<unsigned char> PtyPort::read(size_t count, int timeoutMs) {
  std::vector<unsigned char> got;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (got.size() < count && master_ >= 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - std::chrono::steady_clock::now())
                          .count();
    if (left <= 0) break;
    pollfd p{master_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
    unsigned char buf[256];
    // The cap leaves bytes beyond count queued for the next call: with 26 waiting, two calls for
    // 13 get 13 each.
    const ssize_t n = ::read(master_, buf, std::min(sizeof buf, count - got.size()));
    if (n <= 0) break;
    got.insert(got.end(), buf, buf + n);
  }
  return got;
}

bool PtyPort::slaveOpenHere() const {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc/self/fd", ec)) {
    std::error_code rc;
    if (fs::read_symlink(e.path(), rc).string() == slave_) return true;
  }
  return false;
}

int threadsNamed(const std::string& name) {
  int n = 0;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc/self/task", ec)) {
    std::ifstream comm(e.path() / "comm");
    std::string line;
    std::getline(comm, line);
    // Linux keeps at most 15 characters of a thread's name, so a longer name finds nothing;
    // "tkSerialReceive" just fits.
    if (line == name) ++n;
  }
  return n;
}

}  // namespace vantor::test
