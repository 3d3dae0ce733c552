/*
 * Runs a TCP connection whose waits are bounded by poll. Connect() tries the resolved addresses in
 * turn, records the winning descriptor in g_owned and then publishes it in fd_. Send() and
 * Receive() work on that descriptor, and a failure in either goes through fail(), which keeps the
 * reason and closes. Close() removes the descriptor from g_owned, and u_tcp_close() looks in the
 * same set to choose between shutting a socket down and closing it.
 */
#include "zavt/tcp_client.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <set>

namespace {

// Descriptors that a TcpClient owns. u_tcp_close from another thread only
// shuts such a socket down (its reader then sees the end and the owner
// closes it), so the descriptor number is never freed under the owner's
// feet and reused by an unrelated open.
// Both are never destroyed: link threads that run detached may still
// connect and close while the process exits.
std::mutex& g_ownedLock = *new std::mutex;
std::set<int>& g_owned = *new std::set<int>;  // guarded by g_ownedLock

}  // namespace

namespace ZAVT {
namespace {

using Clock = std::chrono::steady_clock;

// Never negative, because poll takes a negative time-out as "wait without end". Less than a whole
// millisecond counts as 0.
int msLeft(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

bool setNonBlocking(int fd, bool on) {
  int flags = fcntl(fd, F_GETFL, 0);
  if (flags < 0) return false;
  flags = on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
  return fcntl(fd, F_SETFL, flags) == 0;
}

// One connect attempt to one address, bounded by the deadline.
int connectOne(const addrinfo* a, Clock::time_point deadline, std::string* error) {
  // Close-on-exec keeps the connection from being inherited by programs this process starts, which
  // would hold it open after Close().
  int fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
  if (fd < 0) {
    *error = std::strerror(errno);
    return -1;
  }
  // A non-blocking connect returns at once with EINPROGRESS, which leaves the waiting to poll and
  // so to the deadline. Blocking mode is restored once connected.
  setNonBlocking(fd, true);
  int rc = connect(fd, a->ai_addr, a->ai_addrlen);
  if (rc != 0 && errno == EINPROGRESS) {
    for (;;) {
      pollfd p{fd, POLLOUT, 0};
      rc = poll(&p, 1, msLeft(deadline));
      // After a signal the wait resumes with the time that is left, as msLeft() is asked again on
      // each round.
      if (rc < 0 && errno == EINTR) continue;
      break;
    }
    if (rc == 0) {
      *error = "time-out";
      close(fd);
      return -1;
    }
    int soError = 0;
    socklen_t len = sizeof soError;
    // poll also reports a refused connection as ready, so only SO_ERROR tells whether the connect
    // succeeded.
    if (rc < 0 || getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &len) != 0 || soError != 0) {
      *error = std::strerror(rc < 0 ? errno : soError);
      close(fd);
      return -1;
    }
  } else if (rc != 0) {
    *error = std::strerror(errno);
    close(fd);
    return -1;
  }
  setNonBlocking(fd, false);
  return fd;
}

}  // namespace

TcpClient::~TcpClient() { Close(); }

int TcpClient::Connect(const char* host, int port, int timeoutMs) {
  Close();
  if (host == nullptr || *host == '\0' || port <= 0 || port > 65535) {
    error_ = "invalid address";
    return 1;
  }
  // One deadline is shared by all addresses: with 3000 ms, a first address that uses up 2000
  // leaves 1000 for the next.
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs > 0 ? timeoutMs : 0);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  std::string service = std::to_string(port);
  int gai = getaddrinfo(host, service.c_str(), &hints, &found);
  if (gai != 0) {
    error_ = std::string("cannot resolve ") + host + ": " + gai_strerror(gai);
    return 1;
  }
  // Each failed attempt overwrites this, so the message gives the reason of the last address
  // tried.
  std::string why = "no address";
  int fd = -1;
  for (addrinfo* a = found; a != nullptr && fd < 0; a = a->ai_next) fd = connectOne(a, deadline, &why);
  freeaddrinfo(found);
  if (fd < 0) {
    error_ = std::string("cannot connect to ") + host + ":" + service + ": " + why;
    return 1;
  }
  {
    // Registered before fd_ is published, so a thread that gets the number from Socket() and
    // passes it to u_tcp_close() finds it owned.
    std::lock_guard lock(g_ownedLock);
    g_owned.insert(fd);
  }
  fd_.store(fd);
  connected_.store(true);
  error_.clear();
  return 0;
}

int TcpClient::Send(const void* data, int length, int timeoutMs) {
  int fd = fd_.load();
  if (fd < 0) {
    error_ = "not connected";
    return -1;
  }
  const int sent = u_tcp_send_wait(fd, data, length, timeoutMs);
  if (sent < 0) {
    // The text is built from errno before fail() runs, since closing the socket may change errno.
    fail(errno == ETIMEDOUT ? std::string("send time-out")
                            : std::string("send failed: ") + std::strerror(errno));
    return -1;
  }
  return sent;
}

int TcpClient::Receive(void* buffer, int size, int timeoutMs) {
  int fd = fd_.load();
  if (fd < 0) {
    error_ = "not connected";
    return -1;
  }
  // Needed for the end-of-connection test below: a recv of zero bytes also returns 0 and would be
  // taken for a close by the peer.
  if (size <= 0) return 0;
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    int rc = poll(&p, 1, timeoutMs < 0 ? -1 : timeoutMs);
    if (rc < 0 && errno == EINTR) continue;
    if (rc < 0) {
      fail(std::string("poll failed: ") + std::strerror(errno));
      return -1;
    }
    if (rc == 0) return 0;
    break;
  }
  for (;;) {
    // MSG_DONTWAIT because readiness reported by poll is no promise: if the data is gone by now,
    // the call returns 0 instead of blocking past the time-out.
    ssize_t n = recv(fd, buffer, static_cast<size_t>(size), MSG_DONTWAIT);
    if (n > 0) return static_cast<int>(n);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return 0;
    fail(n == 0 ? std::string("connection closed by the peer")
                : std::string("receive failed: ") + std::strerror(errno));
    return -1;
  }
}

int TcpClient::SetNoDelay(bool on) {
  int fd = fd_.load();
  int v = on ? 1 : 0;
  return fd >= 0 && setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &v, sizeof v) == 0 ? 0 : 1;
}

int TcpClient::SetBlocking(bool on) {
  int fd = fd_.load();
  return fd >= 0 && setNonBlocking(fd, !on) ? 0 : 1;
}

void TcpClient::Close() {
  // The exchange hands the descriptor to one caller only; a repeated Close() gets -1 and leaves
  // the socket alone.
  int fd = fd_.exchange(-1);
  connected_.store(false);
  if (fd >= 0) {
    // The lock spans the erase and the close. Between them u_tcp_close() would take the socket for
    // an unowned one and close it as well.
    std::lock_guard lock(g_ownedLock);
    g_owned.erase(fd);
    shutdown(fd, SHUT_RDWR);
    close(fd);
  }
}

void TcpClient::fail(const std::string& what) {
  error_ = what;
  Close();
}

}  // namespace ZAVT

int u_tcp_send(int socket, const void* data, int length) {
  if (socket < 0 || data == nullptr || length < 0) return -1;
  const auto* p = static_cast<const char*>(data);
  int sent = 0;
  // send may accept only part of the bytes, so the loop goes on from `sent`. A length of 0 returns
  // 0 without a call.
  while (sent < length) {
    ssize_t n = send(socket, p + sent, static_cast<size_t>(length - sent), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return -1;
    sent += static_cast<int>(n);
  }
  return sent;
}

int u_tcp_send_wait(int socket, const void* data, int length, int timeoutMs) {
  if (socket < 0 || data == nullptr || length < 0) {
    errno = EBADF;
    return -1;
  }
  const auto* p = static_cast<const char*>(data);
  // The deadline covers the whole text; partial progress does not extend it. With a time-out of 0,
  // only what the socket accepts at once can go out.
  const auto deadline = ZAVT::Clock::now() + std::chrono::milliseconds(timeoutMs > 0 ? timeoutMs : 0);
  int sent = 0;
  while (sent < length) {
    ssize_t n = send(socket, p + sent, static_cast<size_t>(length - sent), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      sent += static_cast<int>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd pfd{socket, POLLOUT, 0};
      int left = ZAVT::msLeft(deadline);
      if (left > 0 && poll(&pfd, 1, left) >= 0) continue;
      // Part of the bytes may already be sent, and the count is not reported, so repeating the
      // call on the same connection would send that part twice.
      errno = ETIMEDOUT;
      return -1;
    }
    if (n == 0) errno = EPIPE;
    return -1;
  }
  return sent;
}

int u_tcp_close(int socket) {
  if (socket < 0) return -1;
  std::lock_guard lock(g_ownedLock);
  // ENOTCONN counts as success here: the connection has already ended, which is what the caller
  // wanted.
  if (g_owned.count(socket) != 0) return shutdown(socket, SHUT_RDWR) == 0 || errno == ENOTCONN ? 0 : -1;
  shutdown(socket, SHUT_RDWR);
  return close(socket);
}
