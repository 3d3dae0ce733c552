#include "hub_command_link.h"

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

#include "zavt/hub_wire_format.h"

namespace hubsim {
namespace {

using namespace ZAVT::hubwire;

bool writeAll(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

void ignoreSigpipeOnce() {
  static std::once_flag once;
  std::call_once(once, [] { ::signal(SIGPIPE, SIG_IGN); });
}

}  // namespace

std::string EncodeFrame(const std::string& packet) {
  std::string out;
  out += static_cast<char>(kFrameStart);
  out += static_cast<char>((packet.size() >> 8) & 0xFF);
  out += static_cast<char>(packet.size() & 0xFF);
  out += packet;
  const uint16_t crc =
      Crc16(reinterpret_cast<const uint8_t*>(out.data()) + 1, packet.size() + 2);
  out += static_cast<char>(crc >> 8);
  out += static_cast<char>(crc & 0xFF);
  out += static_cast<char>(kFrameEnd);
  return out;
}

FrameReader::Result FrameReader::feed(uint8_t byte) {
  auto bad = [this] {
    state_ = State::start;
    return Result::bad;
  };
  switch (state_) {
    case State::start:
      if (byte == kFrameStart) state_ = State::lengthHigh;
      return Result::more;
    case State::lengthHigh:
      lengthBytes_[0] = byte;
      state_ = State::lengthLow;
      return Result::more;
    case State::lengthLow:
      lengthBytes_[1] = byte;
      length_ = static_cast<size_t>((lengthBytes_[0] << 8) | byte);
      if (length_ == 0 || length_ > kPacketBufferSize) return bad();
      crc_ = Crc16(lengthBytes_, 2);
      packet_.clear();
      state_ = State::packet;
      return Result::more;
    case State::packet:
      packet_ += static_cast<char>(byte);
      crc_ = Crc16(&byte, 1, crc_);
      if (packet_.size() == length_) state_ = State::crcHigh;
      return Result::more;
    case State::crcHigh:
      if (byte != (crc_ >> 8)) return bad();
      state_ = State::crcLow;
      return Result::more;
    case State::crcLow:
      if (byte != (crc_ & 0xFF)) return bad();
      state_ = State::end;
      return Result::more;
    case State::end:
      if (byte != kFrameEnd) return bad();
      state_ = State::start;
      return Result::frame;
  }
  return Result::more;
}

CommandLinkListener::CommandLinkListener(Handler handler) : handler_(std::move(handler)) {}

CommandLinkListener::~CommandLinkListener() { stop(); }

bool CommandLinkListener::start(const std::string& address, int port, std::string* error) {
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
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    if (error) *error = std::string("socket: ") + std::strerror(errno);
    return false;
  }
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 64) != 0) {
    if (error)
      *error = "cannot listen on " + address + ":" + std::to_string(ntohs(addr.sin_port)) + ": " +
               std::strerror(errno);
    ::close(fd);
    return false;
  }
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  port_.store(ntohs(addr.sin_port));
  if (::pipe2(wakePipe_, O_CLOEXEC) != 0) {
    if (error) *error = std::string("pipe: ") + std::strerror(errno);
    ::close(fd);
    return false;
  }
  listenFd_ = fd;
  running_.store(true);
  acceptThread_ = std::thread(&CommandLinkListener::acceptLoop, this, listenFd_, wakePipe_[0]);
  return true;
}

void CommandLinkListener::stop() {
  std::lock_guard life(lifeMutex_);
  if (!running_.exchange(false)) return;
  const char byte = 1;
  [[maybe_unused]] ssize_t w = ::write(wakePipe_[1], &byte, 1);
  if (acceptThread_.joinable()) acceptThread_.join();
  ::close(listenFd_);
  listenFd_ = -1;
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

void CommandLinkListener::dropConnections() {
  std::lock_guard lock(mutex_);
  for (int fd : openFds_) ::shutdown(fd, SHUT_RDWR);
}

void CommandLinkListener::reapFinished() {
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

void CommandLinkListener::acceptLoop(int listenFd, int wakeFd) {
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
    reapFinished();
    const int number = connections_.fetch_add(1) + 1;
    std::lock_guard lock(mutex_);
    openFds_.insert(fd);
    Connection c;
    c.done = std::make_shared<std::atomic<bool>>(false);
    auto done = c.done;
    c.thread = std::thread([this, fd, number, done] {
      serve(fd, number);
      done->store(true);
    });
    threads_.push_back(std::move(c));
  }
}

void CommandLinkListener::serve(int fd, int number) {
  const int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  bool reset = false;
  const std::string greeting(reinterpret_cast<const char*>(kLinkGreeting), sizeof kLinkGreeting);
  if (writeAll(fd, EncodeFrame(greeting))) {
    FrameReader reader;
    uint8_t chunk[4096];
    bool open = true;
    while (open) {
      const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      for (ssize_t i = 0; i < n && open; ++i) {
        const FrameReader::Result r = reader.feed(chunk[i]);
        if (r == FrameReader::Result::more) continue;
        LinkRequest request;
        request.connection = number;
        request.badFrame = r == FrameReader::Result::bad;
        request.packet = reader.packet();
        const LinkReply reply = handler_(request);
        if (request.badFrame || reply.drop) {
          open = false;
        } else if (reply.reset) {
          reset = true;
          open = false;
        } else if (!writeAll(fd, reply.bytes)) {
          open = false;
        }
      }
    }
  }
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

}  // namespace hubsim
