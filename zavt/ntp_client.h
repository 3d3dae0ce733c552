#pragma once
// One SNTP exchange (RFC 4330) over UDP.
//
// The reply is taken only from the server asked (the socket is connected to
// it) and only when it echoes the request's transmit time, so a stray or
// forged datagram cannot set the time; such datagrams are skipped while the
// time-out runs. A server that answers "unsynchronised" or with a
// kiss-of-death (stratum 0) gives a failure at once.
//
// The time-out is real time, not time-seam time: it bounds how long a
// remote peer may take, which a scaled test clock must not shorten.
#include <cstdint>
#include <string>

namespace vantor::ntp {

constexpr int kDefaultPort = 123;
// Seconds from 1900-01-01 (NTP's epoch) to 1970-01-01.
constexpr int64_t kEpochOffset = 2208988800LL;

struct Result {
  bool ok = false;
  int64_t unixSeconds = 0;  // server time, corrected by half the round trip
  std::string error;        // why it failed, for the log
};

// `server` is "host" or "host:port" ("[v6-address]:port" for IPv6).
Result query(const std::string& server, int timeoutMs);

// NTP seconds (era-aware around 2036) to Unix seconds.
int64_t ntpToUnix(uint32_t ntpSeconds);

}  // namespace vantor::ntp
