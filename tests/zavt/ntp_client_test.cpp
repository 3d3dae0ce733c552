#include "zavt/ntp_client.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

#include "zavt/date_time.h"
#include "zavt/settings.h"

namespace {

using Packet = std::vector<unsigned char>;

// 2024-01-05 08:07:06 UTC.
constexpr int64_t kServerUnix = 1704442026;

void put32(Packet& p, size_t at, uint32_t v) {
  for (int b = 0; b < 4; ++b) p[at + b] = static_cast<unsigned char>(v >> (24 - 8 * b));
}

// A well-formed server reply to `request`: mode 4, stratum 2, the request's
// transmit time echoed as originate time.
Packet goodReply(const Packet& request, int64_t unixSeconds = kServerUnix) {
  Packet r(48, 0);
  r[0] = 0x24;  // LI 0, version 4, mode 4
  r[1] = 2;
  std::memcpy(&r[24], &request[40], 8);
  put32(r, 40, static_cast<uint32_t>(unixSeconds + vantor::ntp::kEpochOffset));
  return r;
}

// A loopback SNTP responder: answers each request with what `answer` returns
// (any number of datagrams, possibly none).
class Responder {
 public:
  explicit Responder(std::function<std::vector<Packet>(const Packet&)> answer)
      : answer_(std::move(answer)) {
    fd_ = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    socklen_t len = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~Responder() {
    stop_ = true;
    thread_.join();
    close(fd_);
  }
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
  int requests() const { return requests_.load(); }

 private:
  void serve() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0) continue;
      Packet req(512);
      sockaddr_in from{};
      socklen_t len = sizeof from;
      ssize_t n = recvfrom(fd_, req.data(), req.size(), 0, reinterpret_cast<sockaddr*>(&from), &len);
      if (n < 48) continue;
      req.resize(static_cast<size_t>(n));
      ++requests_;
      for (const auto& out : answer_(req))
        sendto(fd_, out.data(), out.size(), 0, reinterpret_cast<sockaddr*>(&from), len);
    }
  }

  std::function<std::vector<Packet>(const Packet&)> answer_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> requests_{0};
  std::thread thread_;
};

TEST(Ntp, OneExchangeGivesTheServerTime) {
  Responder server([](const Packet& req) {
    EXPECT_EQ(req.size(), 48u);
    EXPECT_EQ(req[0] & 0x07, 3);  // client mode
    return std::vector<Packet>{goodReply(req)};
  });
  auto r = vantor::ntp::query(server.address(), 2000);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_NEAR(static_cast<double>(r.unixSeconds), static_cast<double>(kServerUnix), 1.0);
  EXPECT_EQ(server.requests(), 1);
}

TEST(Ntp, StrayRepliesAreSkippedUntilOursArrives) {
  Responder server([](const Packet& req) {
    Packet wrongCookie = goodReply(req, kServerUnix - 999999);
    wrongCookie[24] ^= 0xFF;
    Packet clientMode = goodReply(req, kServerUnix - 999999);
    clientMode[0] = 0x23;
    Packet shortOne(20, 0);
    return std::vector<Packet>{wrongCookie, clientMode, shortOne, goodReply(req)};
  });
  auto r = vantor::ntp::query(server.address(), 2000);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_NEAR(static_cast<double>(r.unixSeconds), static_cast<double>(kServerUnix), 1.0);
}

TEST(Ntp, FailuresCarryAReason) {
  struct Case {
    const char* name;
    std::function<std::vector<Packet>(const Packet&)> answer;
    const char* reason;
  };
  const Case cases[] = {
      {"silent", [](const Packet&) { return std::vector<Packet>{}; }, "no answer"},
      {"kiss of death",
       [](const Packet& req) {
         Packet r = goodReply(req);
         r[1] = 0;
         return std::vector<Packet>{r};
       },
       "not synchronised"},
      {"unsynchronised",
       [](const Packet& req) {
         Packet r = goodReply(req);
         r[0] = 0xE4;  // LI 3
         return std::vector<Packet>{r};
       },
       "not synchronised"},
      {"forged only",
       [](const Packet& req) {
         Packet r = goodReply(req);
         r[30] ^= 0x01;
         return std::vector<Packet>{r};
       },
       "no answer"},
  };
  for (const auto& c : cases) {
    Responder server(c.answer);
    auto start = std::chrono::steady_clock::now();
    auto r = vantor::ntp::query(server.address(), 300);
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_FALSE(r.ok) << c.name;
    EXPECT_NE(r.error.find(c.reason), std::string::npos) << c.name << ": " << r.error;
    EXPECT_LT(took, std::chrono::seconds(10)) << c.name;
  }
  EXPECT_FALSE(vantor::ntp::query("", 100).ok);
  EXPECT_FALSE(vantor::ntp::query("127.0.0.1:notaport", 100).ok);
}

TEST(Ntp, EraConversionAround2036) {
  EXPECT_EQ(vantor::ntp::ntpToUnix(static_cast<uint32_t>(kServerUnix + vantor::ntp::kEpochOffset)),
            kServerUnix);
  // 2036-02-07 06:28:16 UTC is NTP second 0 of era 1.
  EXPECT_EQ(vantor::ntp::ntpToUnix(0), 2085978496);
  EXPECT_EQ(vantor::ntp::ntpToUnix(100), 2085978596);
}

TEST(Ntp, DateTimeTakesTheServerOfTheSetting) {
  Responder server([](const Packet& req) { return std::vector<Packet>{goodReply(req)}; });
  auto& settings = vantor::Settings::instance();
  settings.set("ntp_server", server.address());
  settings.set("ntp_timeout_ms", "2000");

  ZAVT::sDateTime dt;
  ASSERT_EQ(dt.NTP_GetDateTime(), 0);
  ASSERT_TRUE(dt.isValid());
  ZAVT::sDateTime want;
  want.SetFromTimeT(static_cast<time_t>(kServerUnix));
  EXPECT_NEAR(static_cast<double>(dt.ToTimeT()), static_cast<double>(kServerUnix), 1.0);
  EXPECT_EQ(dt.GetDateAsInt(), want.GetDateAsInt());

  // Nobody answering: the value ends up not valid.
  Responder silent([](const Packet&) { return std::vector<Packet>{}; });
  settings.set("ntp_server", silent.address());
  settings.set("ntp_timeout_ms", "200");
  EXPECT_EQ(dt.NTP_GetDateTime(), 1);
  EXPECT_FALSE(dt.isValid());
  settings.clear();
}

}  // namespace
