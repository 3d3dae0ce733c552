#pragma once
// A pseudo-terminal standing in for a serial adapter: the driver opens the
// slave through a link under the platform root ("/dev/ttyVAN0"), as it
// would a USB adapter's device node; the test speaks on the master.
#include <string>
#include <vector>

namespace vantor::test {

class PtyPort {
 public:
  // Plugs a new pseudo-terminal in behind `link` (a path under the root).
  PtyPort(const std::string& root, const std::string& device);
  ~PtyPort();
  PtyPort(const PtyPort&) = delete;
  PtyPort& operator=(const PtyPort&) = delete;

  // Pulls the adapter: the master is closed and the link removed.
  void unplug();
  // Plugs a fresh pseudo-terminal in behind the same link.
  void plug();

  bool write(const std::vector<unsigned char>& bytes);
  // Reads until `count` bytes came or `timeoutMs` (real time) passed.
  std::vector<unsigned char> read(size_t count, int timeoutMs);
  // Whether this process holds a descriptor of the current slave.
  bool slaveOpenHere() const;
  const std::string& slavePath() const { return slave_; }

 private:
  std::string link_;
  std::string slave_;
  int master_ = -1;
};

// Threads of this process named `name`.
int threadsNamed(const std::string& name);

}  // namespace vantor::test
