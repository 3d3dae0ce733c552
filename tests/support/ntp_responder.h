#pragma once
// A loopback SNTP server for tests of the network-time client and the clock
// check.
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace vantor::test {

class NtpResponder {
 public:
  using Packet = std::vector<unsigned char>;
  // Answers one request (at least 48 bytes) with any number of datagrams,
  // possibly none. Called on the responder's thread.
  using Answer = std::function<std::vector<Packet>(const Packet& request)>;

  explicit NtpResponder(Answer answer);
  // A server whose clock runs `offsetSeconds` ahead of the wall clock the
  // program reads (the time seam's, so on the manual clock the two agree to
  // the second).
  explicit NtpResponder(int offsetSeconds);
  ~NtpResponder();
  NtpResponder(const NtpResponder&) = delete;
  NtpResponder& operator=(const NtpResponder&) = delete;

  // A well-formed server reply to `request` that gives `unixSeconds` (whole
  // seconds): version 4, server mode, stratum 2, the request's transmit time
  // echoed as the originate time.
  static Packet ReplyTo(const Packet& request, int64_t unixSeconds);

  std::string address() const;  // "127.0.0.1:<port>"
  int requests() const { return requests_.load(); }
  // For a responder made with an offset: changes it, and the Unix seconds of
  // its last answer (0 before any).
  void setOffset(int seconds) { offset_ = seconds; }
  int64_t lastSent() const { return lastSent_.load(); }

 private:
  void start();
  void serve();

  Answer answer_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<int> offset_{0};
  std::atomic<bool> stop_{false};
  std::atomic<int> requests_{0};
  std::atomic<int64_t> lastSent_{0};
  std::thread thread_;
};

}  // namespace vantor::test
