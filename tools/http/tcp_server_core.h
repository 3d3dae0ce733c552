#pragma once
// The socket side of the test peers (the HTTP server here, the hub
// simulator's command link): one IPv4 listening socket, an accept thread and
// one thread per connection, which can all be dropped or stopped at any
// moment (the faults the simulator plays).
#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

namespace vantor::http {

// Writes all `size` bytes to the socket `fd` (no SIGPIPE; a write cut by a
// signal goes on). False when the connection took less.
bool SendAll(int fd, const char* data, size_t size);
inline bool SendAll(int fd, const std::string& data) {
  return SendAll(fd, data.data(), data.size());
}

class TcpServerCore {
 public:
  // Serves one accepted connection on its own thread (`number` counts
  // connections from 1). The core closes the socket afterwards: with a TCP
  // reset when the function returns true, with an orderly end otherwise.
  using Serve = std::function<bool(int fd, int number)>;

  explicit TcpServerCore(Serve serve);
  ~TcpServerCore();
  TcpServerCore(const TcpServerCore&) = delete;
  TcpServerCore& operator=(const TcpServerCore&) = delete;

  // Listens on `address` (IPv4) at `port`; port 0 takes a free one, and a
  // later start after stop() with port 0 reuses it.
  bool start(const std::string& address, int port, std::string* error);
  // Closes the listener and every connection, and waits for their threads.
  // The port stays bound, not listening, until the next start or the end of
  // the object: connections to it are refused, and no other socket of the
  // machine takes it meanwhile (another server asking for a free port, or a
  // client's own end of a connection, which could then reach itself), so
  // that a later start on the same port finds it free.
  void stop();
  bool running() const { return running_.load(); }
  int port() const { return port_.load(); }
  // Closes every open connection (the listener stays).
  void dropConnections();
  int connections() const { return connections_.load(); }

 private:
  struct Connection {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  void acceptLoop(int listenFd, int wakeFd);
  void serveAndClose(int fd, int number);
  void reapFinished();

  Serve serve_;
  std::atomic<bool> running_{false};
  std::atomic<int> port_{0};
  std::atomic<int> connections_{0};

  // Guards the listener's life: start and stop.
  std::mutex lifeMutex_;
  int listenFd_ = -1;
  // The stopped listener's port, bound and not listening (see stop()).
  int holdFd_ = -1;
  uint32_t address_ = 0;  // of the last listener, in network order
  int wakePipe_[2] = {-1, -1};
  std::thread acceptThread_;

  std::mutex mutex_;
  // Guarded by mutex_: the open connection sockets and their threads.
  std::set<int> openFds_;
  std::list<Connection> threads_;
};

}  // namespace vantor::http
