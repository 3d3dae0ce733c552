/*
 * Asks one NTP server for the time over a connected UDP socket. query() splits the server text,
 * resolves the host, sends a single request and then polls until a matching reply, a failure or
 * the deadline ends the wait. Datagrams that do not match are passed over without extending the
 * deadline. Each call has its own socket and random cookie, and no state is kept between calls.
 */
#include "zavt/ntp_client.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <random>

namespace vantor::ntp {
namespace {

using Clock = std::chrono::steady_clock;

// Network order, highest byte first. Each byte is widened before its shift, as p[0] << 24 could
// overflow a plain int.
uint32_t read32(const unsigned char* p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
}

// Brackets or a single colon set the port apart; two or more colons without brackets are a bare
// IPv6 address. "[::1]:1123" gives "::1" and "1123", while "::1" is all host and keeps port 123.
bool splitServer(const std::string& server, std::string* host, std::string* port) {
  *port = std::to_string(kDefaultPort);
  if (server.empty()) return false;
  if (server.front() == '[') {
    auto close = server.find(']');
    if (close == std::string::npos) return false;
    *host = server.substr(1, close - 1);
    if (close + 1 < server.size()) {
      if (server[close + 1] != ':') return false;
      *port = server.substr(close + 2);
    }
  } else if (server.find(':') != std::string::npos &&
             server.find(':') == server.rfind(':')) {
    auto colon = server.find(':');
    *host = server.substr(0, colon);
    *port = server.substr(colon + 1);
  } else {
    *host = server;
  }
  // Refuses an empty half, as in "host:" or ":123".
  return !host->empty() && !port->empty();
}

// Closes the descriptor on every way out of query(); a failed socket() leaves -1, which is not
// closed.
struct Socket {
  int fd = -1;
  ~Socket() {
    if (fd >= 0) close(fd);
  }
};

}  // namespace

int64_t ntpToUnix(uint32_t ntpSeconds) {
  // Era 0 ends on 2036-02-07; a value with the top bit clear is taken as
  // era 1, which keeps 1968-2104 unambiguous.
  int64_t s = ntpSeconds;
  // A field of 0 gives 4294967296 - 2208988800 = 2085978496, the first second of era 1; 0x80000000
  // stays in era 0 and gives -61505152, in January 1968.
  if ((ntpSeconds & 0x80000000u) == 0) s += 0x100000000LL;
  return s - kEpochOffset;
}

Result query(const std::string& server, int timeoutMs) {
  Result r;
  std::string host, port;
  if (!splitServer(server, &host, &port)) {
    r.error = "invalid NTP server '" + server + "'";
    return r;
  }
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* found = nullptr;
  int gai = getaddrinfo(host.c_str(), port.c_str(), &hints, &found);
  if (gai != 0 || found == nullptr) {
    r.error = "cannot resolve NTP server " + host + ": " + gai_strerror(gai);
    return r;
  }
  Socket sock;
  sock.fd = socket(found->ai_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  bool connected = sock.fd >= 0 && connect(sock.fd, found->ai_addr, found->ai_addrlen) == 0;
  // Saved before freeaddrinfo, which may change errno.
  int connectError = errno;
  freeaddrinfo(found);
  if (!connected) {
    r.error = std::string("cannot open a socket to the NTP server: ") + std::strerror(connectError);
    return r;
  }

  // Client request: LI 0, version 4, mode 3. The transmit field carries a
  // random value that the server must echo as the originate time.
  unsigned char request[48] = {0x23};
  std::random_device rd;
  uint32_t cookie[2] = {rd(), rd()};
  for (int i = 0; i < 2; ++i)
    for (int b = 0; b < 4; ++b)
      request[40 + i * 4 + b] = static_cast<unsigned char>(cookie[i] >> (24 - 8 * b));

  // Both the deadline and the round trip count from here, so the time spent resolving the name is
  // in neither. The clock is steady, so setting the system time does not disturb them.
  const auto sent = Clock::now();
  if (send(sock.fd, request, sizeof request, 0) != static_cast<ssize_t>(sizeof request)) {
    r.error = std::string("cannot send to the NTP server: ") + std::strerror(errno);
    return r;
  }
  const auto deadline = sent + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    // Worked out anew on each pass, so skipped datagrams and interrupted polls do not prolong the
    // wait.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) {
      r.error = "no answer from NTP server " + server + " within " + std::to_string(timeoutMs) + " ms";
      return r;
    }
    pollfd p{sock.fd, POLLIN, 0};
    int ready = poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) continue;  // the deadline check above ends the wait
    unsigned char reply[128];
    ssize_t n = recv(sock.fd, reply, sizeof reply, 0);
    if (n < 0) {
      // A refused port shows up here on a connected UDP socket.
      r.error = "NTP server " + server + ": " + std::strerror(errno);
      return r;
    }
    // The fields read below reach up to byte 47, so a shorter datagram is passed over.
    if (n < 48) continue;
    // The first byte packs leap (2 bits), version (3) and mode (3): 0x24 is leap 0, version 4,
    // mode 4, a server's reply.
    const int mode = reply[0] & 0x07;
    if (mode != 4 || std::memcmp(reply + 24, request + 40, 8) != 0) continue;  // not our answer
    const int leap = reply[0] >> 6;
    const int stratum = reply[1];
    if (leap == 3 || stratum == 0 || stratum > 15) {
      r.error = "NTP server " + server + " is not synchronised (stratum " +
                std::to_string(stratum) + ")";
      return r;
    }
    uint32_t txSeconds = read32(reply + 40);
    // Tested before the conversion, which would turn zero into a date in 2036.
    if (txSeconds == 0) {
      r.error = "NTP server " + server + " sent no time";
      return r;
    }
    auto roundTrip = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - sent);
    uint32_t txFraction = read32(reply + 44);
    // The fraction counts 1/2^32 seconds, so 0x80000000 adds 0.5. Dividing by 2000 both halves the
    // round trip and turns milliseconds into seconds: 40 ms adds 0.02, taking the two ways as
    // equally long.
    double seconds = static_cast<double>(ntpToUnix(txSeconds)) +
                     static_cast<double>(txFraction) / 4294967296.0 +
                     static_cast<double>(roundTrip.count()) / 2000.0;
    r.unixSeconds = static_cast<int64_t>(seconds + 0.5);
    r.ok = true;
    return r;
  }
}

}  // namespace vantor::ntp
