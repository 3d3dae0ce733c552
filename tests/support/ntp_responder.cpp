/*
 * Answers UDP requests on loopback from a thread that sends back whatever datagrams the answer
 * function returns. Both constructors set that function before start() launches the thread, which
 * reads it without a lock. The destructor joins the thread before closing the socket it polls.
 */
#include "support/ntp_responder.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "zavt/ntp_client.h"
#include "zavt/time_seam.h"

namespace vantor::test {

NtpResponder::NtpResponder(Answer answer) : answer_(std::move(answer)) { start(); }

NtpResponder::NtpResponder(int offsetSeconds) : offset_(offsetSeconds) {
  answer_ = [this](const Packet& request) {
    const int64_t sent = timeseam::wallClockSeconds() + offset_.load();
    lastSent_ = sent;
    return std::vector<Packet>{ReplyTo(request, sent)};
  };
  start();
}

void NtpResponder::start() {
  fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  // With sin_port left 0 the kernel picks a free port, which getsockname reads back.
  if (fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    port_ = ntohs(a.sin_port);
  thread_ = std::thread([this] { serve(); });
}

NtpResponder::~NtpResponder() {
  stop_ = true;
  thread_.join();
  if (fd_ >= 0) ::close(fd_);
}

NtpResponder::Packet NtpResponder::ReplyTo(const Packet& request, int64_t unixSeconds) {
  Packet r(48, 0);
  r[0] = 0x24;  // LI 0, version 4, server mode
  r[1] = 2;     // stratum
  if (request.size() >= 48) std::memcpy(&r[24], &request[40], 8);
  const auto ntp = static_cast<uint32_t>(unixSeconds + vantor::ntp::kEpochOffset);
  // Big-endian: b = 0 shifts by 24 and puts the top byte in r[40]; the fraction, bytes 44 to 47,
  // stays zero.
  for (int b = 0; b < 4; ++b) r[40 + b] = static_cast<unsigned char>(ntp >> (24 - 8 * b));
  return r;
}

std::string NtpResponder::address() const { return "127.0.0.1:" + std::to_string(port_); }

void NtpResponder::serve() {
  while (!stop_) {
    pollfd p{fd_, POLLIN, 0};
    // The 20 ms limit lets the loop notice stop_ when no request comes; poll ignores a negative
    // descriptor, so a failed socket only times out.
    if (::poll(&p, 1, 20) <= 0) continue;
    Packet request(512);
    sockaddr_in from{};
    socklen_t len = sizeof from;
    const ssize_t n = ::recvfrom(fd_, request.data(), request.size(), 0,
                                 reinterpret_cast<sockaddr*>(&from), &len);
    if (n < 48) continue;
    request.resize(static_cast<size_t>(n));
    ++requests_;
    for (const auto& out : answer_(request))
      ::sendto(fd_, out.data(), out.size(), 0, reinterpret_cast<sockaddr*>(&from), len);
  }
}

}  // namespace vantor::test
