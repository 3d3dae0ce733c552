#include "tools/http/tcp_server_core.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vantor::http {
namespace {

void ignoreSigpipeOnce() {
  // A client that gave up leaves a socket whose next write would raise
  // SIGPIPE; the write's error is enough.
  static std::once_flag once;
  std::call_once(once, [] { ::signal(SIGPIPE, SIG_IGN); });
}

// A socket bound to `addr` (the address reusable, as a listener's must be),
// or -1 with errno saying why.
int boundSocket(const sockaddr_in& addr) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    const int bindError = errno;
    ::close(fd);
    errno = bindError;
    return -1;
  }
  return fd;
}

// A socket bound to `address`:`port` that does not listen, or -1.
int holdPort(uint32_t address, int port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = address;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  return boundSocket(addr);
}

}  // namespace

bool SendAll(int fd, const char* data, size_t size) {
  size_t done = 0;
  while (done < size) {
    const ssize_t n = ::send(fd, data + done, size - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

TcpServerCore::TcpServerCore(Serve serve) : serve_(std::move(serve)) {}

TcpServerCore::~TcpServerCore() {
  stop();
  if (holdFd_ >= 0) ::close(holdFd_);
}

bool TcpServerCore::start(const std::string& address, int port, std::string* error) {
  ignoreSigpipeOnce();
  std::lock_guard life(lifeMutex_);
  if (running_.load()) return true;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  if (inet_pton(AF_INET, address.c_str(), &addr.sin_addr) != 1) {
    if (error) *error = "not an IPv4 address: " + address;
    return false;
  }
  addr.sin_port = htons(static_cast<uint16_t>(port != 0 ? port : port_.load()));
  const int fd = boundSocket(addr);
  if (fd < 0 || ::listen(fd, 64) != 0) {
    if (error)
      *error = "cannot listen on " + address + ":" + std::to_string(ntohs(addr.sin_port)) + ": " +
               std::strerror(errno);
    if (fd >= 0) ::close(fd);
    return false;
  }
  // The listener now has the port (a socket that only holds it does not
  // stand in the way of one that listens).
  if (holdFd_ >= 0) {
    ::close(holdFd_);
    holdFd_ = -1;
  }
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  port_.store(ntohs(addr.sin_port));
  address_ = addr.sin_addr.s_addr;
  if (::pipe2(wakePipe_, O_CLOEXEC) != 0) {
    if (error) *error = std::string("pipe: ") + std::strerror(errno);
    ::close(fd);
    return false;
  }
  listenFd_ = fd;
  running_.store(true);
  acceptThread_ = std::thread(&TcpServerCore::acceptLoop, this, listenFd_, wakePipe_[0]);
  return true;
}

void TcpServerCore::stop() {
  std::lock_guard life(lifeMutex_);
  if (!running_.exchange(false)) return;
  const char byte = 1;
  [[maybe_unused]] ssize_t w = ::write(wakePipe_[1], &byte, 1);
  if (acceptThread_.joinable()) acceptThread_.join();
  ::close(listenFd_);
  listenFd_ = -1;
  holdFd_ = holdPort(address_, port_.load());
  ::close(wakePipe_[0]);
  ::close(wakePipe_[1]);
  wakePipe_[0] = wakePipe_[1] = -1;
  dropConnections();
  std::list<Connection> threads;
  {
    std::lock_guard lock(mutex_);
    threads.swap(threads_);
  }
  for (auto& c : threads)
    if (c.thread.joinable()) c.thread.join();
}

void TcpServerCore::dropConnections() {
  std::lock_guard lock(mutex_);
  for (int fd : openFds_) ::shutdown(fd, SHUT_RDWR);
}

void TcpServerCore::reapFinished() {
  std::list<Connection> finished;
  {
    std::lock_guard lock(mutex_);
    for (auto it = threads_.begin(); it != threads_.end();) {
      auto next = std::next(it);
      if (it->done->load()) finished.splice(finished.end(), threads_, it);
      it = next;
    }
  }
  for (auto& c : finished)
    if (c.thread.joinable()) c.thread.join();
}

void TcpServerCore::acceptLoop(int listenFd, int wakeFd) {
  pollfd fds[2] = {{listenFd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
  while (running_.load()) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents != 0) return;
    if ((fds[0].revents & POLLIN) == 0) continue;
    const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // Replies go out as soon as they are written: with Nagle's delay a short
    // exchange on a new connection waits for the peer's delayed ack.
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    reapFinished();
    const int number = connections_.fetch_add(1) + 1;
    std::lock_guard lock(mutex_);
    openFds_.insert(fd);
    Connection c;
    c.done = std::make_shared<std::atomic<bool>>(false);
    auto done = c.done;
    c.thread = std::thread([this, fd, number, done] {
      serveAndClose(fd, number);
      done->store(true);
    });
    threads_.push_back(std::move(c));
  }
}

void TcpServerCore::serveAndClose(int fd, int number) {
  const bool reset = serve_(fd, number);
  {
    // Out of the set before the close, so no one shuts down a reused number.
    std::lock_guard lock(mutex_);
    openFds_.erase(fd);
  }
  if (reset) {
    // A zero linger time makes the close send a reset instead of an end.
    linger l{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
  } else {
    ::shutdown(fd, SHUT_RDWR);
  }
  ::close(fd);
}

}  // namespace vantor::http
