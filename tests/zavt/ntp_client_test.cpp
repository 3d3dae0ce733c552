/*
 * Runs the NTP client against a responder on loopback, whose callback turns each request into a
 * list of reply packets: none, one or several. The first tests call the query directly and look at
 * its result or its reason for failing. The last two go through sDateTime, which takes the server
 * address and the time-out from the process-wide settings, so they set both before asking and
 * clear the settings at the end.
 */
#include "zavt/ntp_client.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "support/log_capture.h"
#include "support/ntp_responder.h"
#include "zavt/date_time.h"
#include "zavt/settings.h"

namespace {

using Responder = vantor::test::NtpResponder;
using Packet = Responder::Packet;

// 2024-01-05 08:07:06 UTC.
constexpr int64_t kServerUnix = 1704442026;

// A server that answers (a thread of this process on loopback) is given a
// time-out far above the moment it takes, so that two loaded cores never
// turn its answer into silence. Only a server that answers nothing, or
// nothing acceptable, waits out the short one.
constexpr int kAnsweredMs = 10000;
constexpr int kUnansweredMs = 200;

// Answers the given request, so the reply matches it; tests then damage single bytes to get one
// wrong reply at a time.
Packet goodReply(const Packet& request, int64_t unixSeconds = kServerUnix) {
  return Responder::ReplyTo(request, unixSeconds);
}

TEST(Ntp, OneExchangeGivesTheServerTime) {
  Responder server([](const Packet& req) {
    EXPECT_EQ(req.size(), 48u);
    EXPECT_EQ(req[0] & 0x07, 3);  // client mode
    return std::vector<Packet>{goodReply(req)};
  });
  auto r = vantor::ntp::query(server.address(), kAnsweredMs);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_NEAR(static_cast<double>(r.unixSeconds), static_cast<double>(kServerUnix), 1.0);
  EXPECT_EQ(server.requests(), 1);
}

TEST(Ntp, StrayRepliesAreSkippedUntilOursArrives) {
  Responder server([](const Packet& req) {
    // The stray replies built from a good one carry a time 999999 seconds off, so taking either
    // would miss the one-second tolerance below.
    Packet wrongCookie = goodReply(req, kServerUnix - 999999);
    // Bytes 24 to 31 of an NTP packet are the originate timestamp, in which a server returns the
    // client's own transmit timestamp; one changed byte makes this the answer to some other
    // request.
    wrongCookie[24] ^= 0xFF;
    Packet clientMode = goodReply(req, kServerUnix - 999999);
    // 0x23 is leap 0, version 4, mode 3: a client's packet, where a server's reply has mode 4.
    clientMode[0] = 0x23;
    // 20 bytes cannot hold the 48-byte NTP header.
    Packet shortOne(20, 0);
    return std::vector<Packet>{wrongCookie, clientMode, shortOne, goodReply(req)};
  });
  auto r = vantor::ntp::query(server.address(), kAnsweredMs);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_NEAR(static_cast<double>(r.unixSeconds), static_cast<double>(kServerUnix), 1.0);
}

TEST(Ntp, FailuresCarryAReason) {
  struct Case {
    const char* name;
    std::function<std::vector<Packet>(const Packet&)> answer;
    const char* reason;
    int timeoutMs;
  };
  const Case cases[] = {
      {"silent", [](const Packet&) { return std::vector<Packet>{}; }, "no answer", kUnansweredMs},
      {"kiss of death",
       [](const Packet& req) {
         Packet r = goodReply(req);
         // Byte 1 is the stratum; 0 marks a kiss-of-death reply, which carries no usable time.
         r[1] = 0;
         return std::vector<Packet>{r};
       },
       "not synchronised", kAnsweredMs},
      {"unsynchronised",
       [](const Packet& req) {
         Packet r = goodReply(req);
         // 0xE4 is binary 11 100 100: leap 3 (clock not synchronised), version 4, mode 4 (server).
         r[0] = 0xE4;  // LI 3
         return std::vector<Packet>{r};
       },
       "not synchronised", kAnsweredMs},
      {"forged only",
       [](const Packet& req) {
         Packet r = goodReply(req);
         // Byte 30 is inside the echoed originate timestamp. Such a reply is skipped and does not
         // end the query, so the case runs out its time and needs the short time-out.
         r[30] ^= 0x01;
         return std::vector<Packet>{r};
       },
       "no answer", kUnansweredMs},
  };
  for (const auto& c : cases) {
    Responder server(c.answer);
    auto r = vantor::ntp::query(server.address(), c.timeoutMs);
    EXPECT_FALSE(r.ok) << c.name;
    EXPECT_NE(r.error.find(c.reason), std::string::npos) << c.name << ": " << r.error;
  }
  EXPECT_FALSE(vantor::ntp::query("", 100).ok);
  EXPECT_FALSE(vantor::ntp::query("127.0.0.1:notaport", 100).ok);
}

// NTP seconds count from 1900 in 32 bits and wrap in 2036. Second 0 is therefore read as 2^32 -
// 2208988800 = 2085978496 in Unix time, while kServerUnix plus the offset, 3913430826, still
// belongs to era 0.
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
  settings.set("ntp_timeout_ms", std::to_string(kAnsweredMs));

  ZAVT::sDateTime dt;
  ASSERT_EQ(dt.NTP_GetDateTime(), 0);
  ASSERT_TRUE(dt.isValid());
  ZAVT::sDateTime want;
  // The expected date is worked out from the same instant and not written as a literal.
  want.SetFromTimeT(static_cast<time_t>(kServerUnix));
  EXPECT_NEAR(static_cast<double>(dt.ToTimeT()), static_cast<double>(kServerUnix), 1.0);
  EXPECT_EQ(dt.GetDateAsInt(), want.GetDateAsInt());

  // Nobody answering: the value ends up not valid.
  Responder silent([](const Packet&) { return std::vector<Packet>{}; });
  settings.set("ntp_server", silent.address());
  settings.set("ntp_timeout_ms", std::to_string(kUnansweredMs));
  // dt still holds the valid time of the first answer, so the failed call has to clear it.
  EXPECT_EQ(dt.NTP_GetDateTime(), 1);
  EXPECT_FALSE(dt.isValid());
  settings.clear();
}

// The checks ask for the network time every few minutes: while it stays out
// the warning is written once, and its return is said.
TEST(Ntp, ANetworkTimeThatStaysOutIsSaidOnce) {
  Responder server([](const Packet& req) { return std::vector<Packet>{goodReply(req)}; });
  Responder silent([](const Packet&) { return std::vector<Packet>{}; });
  auto& settings = vantor::Settings::instance();
  // Only rewrites the settings; the next NTP_GetDateTime picks them up.
  const auto ask = [&](const Responder& which, int timeoutMs) {
    settings.set("ntp_server", which.address());
    settings.set("ntp_timeout_ms", std::to_string(timeoutMs));
  };
  ZAVT::sDateTime dt;
  ask(server, kAnsweredMs);
  ASSERT_EQ(dt.NTP_GetDateTime(), 0);  // whatever an earlier test left

  // Capture starts after the first success, so that answer cannot be counted as the return of the
  // network time.
  vantor::test::LogCapture log;
  ask(silent, kUnansweredMs);
  EXPECT_EQ(dt.NTP_GetDateTime(), 1);
  EXPECT_EQ(dt.NTP_GetDateTime(), 1);
  // Of the two failures the first is a warning and the second goes to debug level only.
  EXPECT_EQ(log.count("no answer from NTP server", spdlog::level::warn), 1u) << log.text();
  EXPECT_EQ(log.count("no answer from NTP server", spdlog::level::debug), 1u) << log.text();
  ask(server, kAnsweredMs);
  EXPECT_EQ(dt.NTP_GetDateTime(), 0);
  EXPECT_EQ(log.count("network time from", spdlog::level::info), 1u) << log.text();
  settings.clear();
}

}  // namespace
