// The command skeleton over the HTTPS transport, against the hub simulator.
#include "hub-sdk/kordex_command.h"

#include <gtest/gtest.h>

#include <thread>

#include "support/hub_fixture.h"
#include "zavt/hub_wire_format.h"

namespace {

using namespace vantor::test;
using hubsim::HubSimulator;
using hubsim::JournalEntry;

// The first four bytes are the group 'E', the character '1' and then 0 and 2, which the simulator
// decodes as selector 2. The four 0xFF bytes are the argument, decoded as the signed number -1.
const std::string kErasePacket = bytes({'E', '1', 0, 2, 0xFF, 0xFF, 0xFF, 0xFF});

// Answers status 0 with one number, 1234.
std::string answerWithNumber(const std::string& packet, HubSimulator&) {
  // The number is put behind the status, so the whole reply is eight bytes: status in bytes 0 to 3
  // and 1234 in bytes 4 to 7. That is why readers ask for u32 at offset 4.
  std::string data;
  hubsim::PutU32(data, 1234);
  return hubsim::ReplyPacket(packet, 0, data);
}

// Each test scripts the simulator, sends through the fixture's handle, and compares two views of
// the same exchange: the result code and LastExchange on the client side, and the journal of
// requests on the hub side. The journal tells a request that was never sent from one that was sent
// and went unanswered, which the result code alone does not.
class KordexCommandTest : public HubTest {};

TEST_F(KordexCommandTest, CommandArrivesWithItsExactBytesAndClientId) {
  hub_->setCommand('E', '1', answerWithNumber);
  ASSERT_EQ(send(kErasePacket), KORDEX_SDK_RESULT_OK);

  auto journal = hub_->journal().entries();
  ASSERT_EQ(journal.size(), 1u);
  JournalEntry& e = journal[0];
  EXPECT_EQ(e.method, "POST");
  EXPECT_EQ(e.path, "/cws/kordex/OldProtocol.ZAVT");
  // The client id travels in the query and not in the packet, so the body can be compared with
  // kErasePacket byte for byte.
  EXPECT_EQ(e.query, "clienteid=7");
  EXPECT_EQ(e.headers["content-type"], "application/octet-stream");
  EXPECT_EQ(e.body, kErasePacket);
  EXPECT_EQ(e.packet.group, 'E');
  EXPECT_EQ(e.packet.selector, 2);
  EXPECT_EQ(e.packet.argument, -1);

  KORDEX_REPLY reply(handle_.get());
  ASSERT_EQ(reply.size(), 8u);
  EXPECT_EQ(reply.status(), 0);
  uint32_t number = 0;
  EXPECT_TRUE(reply.u32(4, &number));
  EXPECT_EQ(number, 1234u);
}

TEST_F(KordexCommandTest, BusyThreeTimesIsSentFourTimesHalfASecondApart) {
  hub_->setCommand('E', '1', answerWithNumber);
  // Three busy answers and then a normal one make four requests but only three retries, so onRetry
  // must run three times.
  hub_->setBusy(3);
  int retries = 0;
  KORDEX_EXCHANGE_OPTIONS options;
  options.onRetry = [&] { ++retries; };
  ASSERT_EQ(send(kErasePacket, options), KORDEX_SDK_RESULT_OK);
  EXPECT_EQ(retries, 3);

  auto journal = hub_->journal().entries();
  ASSERT_EQ(journal.size(), 4u);
  for (size_t i = 0; i < journal.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(journal[i].body, kErasePacket);
    // Entries 0, 1 and 2 are the busy answers; entry 3 is the one the handler served.
    EXPECT_EQ(journal[i].httpStatus, i < 3 ? 503 : 200);
    // One connection carries them all: it is kept alive between exchanges.
    EXPECT_EQ(journal[i].connection, journal[0].connection);
    if (i > 0) {
      // Only a lower bound is checked, since a loaded machine may stretch the pause but must not
      // shorten it.
      EXPECT_GE(journal[i].nominalMs - journal[i - 1].nominalMs, 500);
    }
  }
  EXPECT_EQ(hub_->connections(), 1);
  EXPECT_EQ(handle_->LastExchange().outcome, KORDEX_EXCHANGE_ANSWERED);
}

TEST_F(KordexCommandTest, HubBusyForEverGivesBusyAfterTheRetries) {
  hub_->setBusy(HubSimulator::kForever);
  EXPECT_EQ(send(kErasePacket), KORDEX_SDK_RESULT_BUSY);
  // One first attempt and three retries; after that the busy answer is given to the caller instead
  // of being tried again.
  EXPECT_EQ(hub_->journal().size(), 4u);
  EXPECT_EQ(handle_->LastExchange().outcome, KORDEX_EXCHANGE_BUSY);

  // A command that does not retry gives up at the first busy answer.
  hub_->journal().clear();
  KORDEX_EXCHANGE_OPTIONS once;
  once.retryBusy = false;
  EXPECT_EQ(send(kErasePacket, once), KORDEX_SDK_RESULT_BUSY);
  EXPECT_EQ(hub_->journal().size(), 1u);
}

TEST_F(KordexCommandTest, NoAnswerWithinTheReplyTimeOut) {
  hub_->setReplyDelayMs(HubSimulator::kForever);
  // The delay never ends, so this time-out alone decides how long the test takes.
  KORDEX_SDK_SetTimeOutSec(handle_.get(), 1);
  EXPECT_EQ(send(kErasePacket), KORDEX_SDK_RESULT_NO_ANSWER);
  auto last = handle_->LastExchange();
  EXPECT_EQ(last.outcome, KORDEX_EXCHANGE_NO_REPLY);
  EXPECT_FALSE(last.error.empty());
  // Sent once: no answer is not retried.
  EXPECT_EQ(hub_->journal().size(), 1u);

  // Once the hub answers again, so does the handle.
  hub_->setReplyDelayMs(0);
  // The time-out belongs to the handle and stays until it is set again. With the one second left
  // in place, a slow machine could fail the next exchange too.
  KORDEX_SDK_SetTimeOutSec(handle_.get(), kGenerousReplySec);
  EXPECT_EQ(send(kErasePacket), KORDEX_SDK_RESULT_OK);
}

TEST_F(KordexCommandTest, WrongCertificateFailsTheExchange) {
  hub_->setCommand('E', '1', answerWithNumber);
  // A good exchange first, so that a connection is already open when the certificate changes.
  ASSERT_EQ(send(kErasePacket), KORDEX_SDK_RESULT_OK);

  // The kept-alive connection is dropped with the swap, so the next
  // exchange must shake hands with the wrong certificate.
  ASSERT_TRUE(hub_->useWrongCertificate(true));
  // Cleared after the swap, so that the zero below counts only requests made under the wrong
  // certificate.
  hub_->journal().clear();
  EXPECT_EQ(send(kErasePacket), KORDEX_SDK_RESULT_NO_ANSWER);
  EXPECT_EQ(hub_->journal().size(), 0u);  // no request got through
  // The server counts the failed handshake once its side of it has ended.
  EXPECT_TRUE(waitFor([&] { return hub_->handshakeFailures() >= 1; }));
  auto last = handle_->LastExchange();
  EXPECT_EQ(last.outcome, KORDEX_EXCHANGE_NO_REPLY);
  EXPECT_FALSE(last.error.empty());

  ASSERT_TRUE(hub_->useWrongCertificate(false));
  // The same handle recovers: a failed handshake leaves nothing behind that blocks later
  // exchanges.
  EXPECT_EQ(send(kErasePacket), KORDEX_SDK_RESULT_OK);
}

TEST_F(KordexCommandTest, HubCaFileIsRequired) {
  // Without the hubs' CA file the system's CA store cannot vouch for the
  // simulator's certificate: no silent fallback to an unverified exchange.
  vantor::Settings::instance().set("hub_ca_file", "");
  EXPECT_EQ(send(kErasePacket), KORDEX_SDK_RESULT_NO_ANSWER);
  // The failure comes before the request, so the packet itself was not given to a hub that could
  // not be verified.
  EXPECT_EQ(hub_->journal().size(), 0u);
}

TEST_F(KordexCommandTest, ListenerDownThenUpAgain) {
  hub_->setCommand('E', '1', answerWithNumber);
  // This leaves the handle with an exchange behind it, so the listener goes down under a handle in
  // use and not under a fresh one.
  ASSERT_EQ(send(kErasePacket), KORDEX_SDK_RESULT_OK);
  ASSERT_TRUE(hub_->setListening(false));
  EXPECT_EQ(send(kErasePacket), KORDEX_SDK_RESULT_NO_ANSWER);
  EXPECT_EQ(handle_->LastExchange().outcome, KORDEX_EXCHANGE_NO_REPLY);
  std::string error;
  ASSERT_TRUE(hub_->setListening(true, &error)) << error;
  EXPECT_EQ(send(kErasePacket), KORDEX_SDK_RESULT_OK);
  EXPECT_EQ(handle_->LastExchange().outcome, KORDEX_EXCHANGE_ANSWERED);
}

TEST_F(KordexCommandTest, RepliesThatAreNotAnswers) {
  // The forced statuses test the HTTP layer; the lengths test both edges of what counts as a
  // reply. Three bytes cannot hold the four-byte status, while four can. A reply of exactly
  // kPacketBufferSize bytes is accepted, and one byte more is refused.
  struct Case {
    const char* what;
    int httpStatus;      // forced status, 0 for none
    size_t replyLength;  // length of the reply packet the hub gives
    int expected;
  } cases[] = {
      {"server error", 500, 0, KORDEX_SDK_RESULT_NO_ANSWER},
      {"not found", 404, 0, KORDEX_SDK_RESULT_NO_ANSWER},
      {"reply of 3 bytes", 0, 3, KORDEX_SDK_RESULT_NO_ANSWER},
      {"reply of 4 bytes", 0, 4, KORDEX_SDK_RESULT_OK},
      {"reply filling the buffer", 0, ZAVT::hubwire::kPacketBufferSize, KORDEX_SDK_RESULT_OK},
      {"reply longer than the buffer", 0, ZAVT::hubwire::kPacketBufferSize + 1,
       KORDEX_SDK_RESULT_NO_ANSWER},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    hub_->setHttpStatus(c.httpStatus);
    // Copied into a local so that the handler captures the value and does not depend on the loop
    // variable.
    const size_t length = c.replyLength;
    hub_->setCommand('E', '1', [length](const std::string& packet, HubSimulator&) {
      std::string reply = hubsim::ReplyPacket(packet, 0);
      // Cuts or pads the reply to the wanted length. From four bytes upwards the status 0 at its
      // front stays whole, so length is the only thing that differs between those cases.
      reply.resize(length, 'x');
      return reply;
    });
    EXPECT_EQ(send(kErasePacket), c.expected);
    EXPECT_EQ(handle_->LastExchange().outcome, c.expected == KORDEX_SDK_RESULT_OK
                                                   ? KORDEX_EXCHANGE_ANSWERED
                                                   : KORDEX_EXCHANGE_NO_REPLY);
  }
}

TEST_F(KordexCommandTest, LastExchangeFollowsEachOutcome) {
  // Before the first exchange there is no outcome, which is a state of its own and not a failure.
  EXPECT_EQ(handle_->LastExchange().outcome, KORDEX_EXCHANGE_NONE);
  KORDEX_EXCHANGE_OPTIONS once;
  once.retryBusy = false;
  int64_t previous = 0;
  struct Step {
    const char* what;
    int busy;
    bool down;
    KORDEX_EXCHANGE_OUTCOME outcome;
  } steps[] = {
      {"answered", 0, false, KORDEX_EXCHANGE_ANSWERED},
      {"busy", HubSimulator::kForever, false, KORDEX_EXCHANGE_BUSY},
      {"no reply", 0, true, KORDEX_EXCHANGE_NO_REPLY},
      {"answered again", 0, false, KORDEX_EXCHANGE_ANSWERED},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.what);
    hub_->setBusy(s.busy);
    // Switches the listener only when its state has to change. In the "no reply" step down is true
    // while the hub listens, so it is closed; in the next step down is false while it does not
    // listen, so it is opened.
    if (s.down != !hub_->listening()) {
      ASSERT_TRUE(hub_->setListening(!s.down));
    }
    // The result code is left aside on purpose, since the record in LastExchange is what each step
    // checks.
    send(kErasePacket, once);
    auto last = handle_->LastExchange();
    EXPECT_EQ(last.outcome, s.outcome);
    EXPECT_GT(last.wallMs, 0);
    // Equal times are allowed, because two quick exchanges can fall within the same millisecond.
    EXPECT_GE(last.monotonicMs, previous);
    // Busy counts as an answer here: it leaves the error text empty, and only a missing reply
    // fills it.
    EXPECT_EQ(last.error.empty(), s.outcome != KORDEX_EXCHANGE_NO_REPLY);
    previous = last.monotonicMs;
  }
}

TEST_F(KordexCommandTest, RepliesAreReadOnlyWithinWhatArrived) {
  // A reply of six bytes whose text has no terminating zero.
  hub_->setCommand('U', '3', [](const std::string& packet, HubSimulator&) {
    return hubsim::ReplyPacket(packet, 0, "AB");
  });
  ASSERT_EQ(send(bytes({'U', '3', 0, 0, 0, 0, 0, 1})), KORDEX_SDK_RESULT_OK);
  KORDEX_REPLY reply(handle_.get());
  ASSERT_EQ(reply.size(), 6u);
  uint32_t number = 99;
  // Bytes 4 to 7 would be needed and only 4 and 5 arrived. The read fails as a whole and leaves
  // the caller's 99 untouched.
  EXPECT_FALSE(reply.u32(4, &number));
  EXPECT_EQ(number, 99u);
  uint16_t half = 0;
  EXPECT_TRUE(reply.u16(4, &half));
  // 'A' is 0x41 and 'B' is 0x42, so the value shows that the first byte is the high one.
  EXPECT_EQ(half, 0x4142);
  EXPECT_FALSE(reply.u16(5, &half));
  // An offset beyond the end is refused even for a length of zero.
  EXPECT_FALSE(reply.has(7, 0));
  EXPECT_EQ(reply.text(4), "AB");
  // Offset 6 is just behind the last byte, which gives an empty text like an offset far outside.
  EXPECT_EQ(reply.text(6), "");
  EXPECT_EQ(reply.text(100000), "");
  char small[2] = {'?', '?'};
  // Room for two bytes means one character and the terminating zero; the result counts the
  // character only.
  EXPECT_EQ(reply.copyText(4, small, sizeof small), 1u);
  EXPECT_STREQ(small, "A");
}

TEST_F(KordexCommandTest, PacketThatDoesNotFitIsNotSent) {
  // KORDEX_SDK_Exchange is called directly here, so the test takes the handle's lock itself and
  // holds it over both exchanges.
  ASSERT_EQ(KORDEX_Take(handle_.get()), 0);
  int result = KORDEX_SDK_Exchange(handle_.get(), [](KORDEX_PACKET& p) {
    // The zeros alone fill the whole buffer, so together with the header they overflow it. The
    // builder still returns true, which shows that the overflow is noticed without its help.
    p.header('F', '2').zeros(ZAVT::hubwire::kPacketBufferSize);
    return true;
  });
  // The other way to refuse: the builder itself returns false.
  int refused = KORDEX_SDK_Exchange(handle_.get(), [](KORDEX_PACKET&) { return false; });
  KORDEX_Release(handle_.get());
  EXPECT_EQ(result, KORDEX_SDK_RESULT_INVALID);
  EXPECT_EQ(refused, KORDEX_SDK_RESULT_INVALID);
  EXPECT_EQ(hub_->journal().size(), 0u);
}

TEST_F(KordexCommandTest, PerExchangeReplyTimeOutIsPutBack) {
  KORDEX_SDK_SetTimeOutSec(handle_.get(), 5);
  KORDEX_EXCHANGE_OPTIONS options;
  options.replyTimeoutSec = 30;
  // One busy answer sends the exchange through a retry, so the first check covers the retry path
  // and the second, with the hub down, the failing path. Both must leave 5 and not 30.
  hub_->setBusy(1);
  EXPECT_EQ(send(kErasePacket, options), KORDEX_SDK_RESULT_OK);
  EXPECT_EQ(handle_->controller->receive.timeoutSec, 5);
  ASSERT_TRUE(hub_->setListening(false));
  EXPECT_EQ(send(kErasePacket, options), KORDEX_SDK_RESULT_NO_ANSWER);
  EXPECT_EQ(handle_->controller->receive.timeoutSec, 5);
}

TEST_F(KordexCommandTest, CommandsFromManyThreadsAreSerialised) {
  // Each reply carries the packet's own argument back; with the lock held
  // from the packet to the reply, every thread reads its own answer.
  hub_->setCommand('M', '7', [](const std::string& packet, HubSimulator&) {
    // The argument sits in bytes 4 to 7 of the packet and comes back at the same offset of the
    // reply.
    return hubsim::ReplyPacket(packet, 0, packet.substr(4, 4));
  });
  constexpr int kThreads = 4, kEach = 5;
  std::atomic<int> mismatches{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        // Unique over all threads: thread 2 in round 3 sends 13, and the ids run from 0 to 19. A
        // reply that belongs to another thread therefore cannot pass for the right one.
        const uint8_t id = static_cast<uint8_t>(t * kEach + i);
        ASSERT_EQ(KORDEX_Take(handle_.get()), 0);
        int r = KORDEX_SDK_Exchange(handle_.get(), [&](KORDEX_PACKET& p) {
          p.header('M', '7').u32(id);
          return true;
        });
        uint32_t echoed = 0;
        // The reply must be read before KORDEX_Release, since the next thread's exchange on this
        // handle replaces it.
        KORDEX_REPLY reply(handle_.get());
        if (r != KORDEX_SDK_RESULT_OK || !reply.u32(4, &echoed) || echoed != id) ++mismatches;
        KORDEX_Release(handle_.get());
      }
    });
  }
  // The threads use locals of this test by reference, so they must have ended before the counters
  // are read and the locals go away.
  for (auto& t : threads) t.join();
  EXPECT_EQ(mismatches.load(), 0);
  EXPECT_EQ(hub_->journal().size(), static_cast<size_t>(kThreads * kEach));
}

TEST(KordexText, CopiesIntoCallerBuffersAreBounded) {
  char out[5] = "xxxx";
  EXPECT_EQ(KORDEX_CopyText(out, sizeof out, "abcdefgh"), 4u);
  EXPECT_STREQ(out, "abcd");
  // A null source is treated as an empty text: the buffer is still terminated, so the old content
  // does not remain.
  EXPECT_EQ(KORDEX_CopyText(out, sizeof out, nullptr), 0u);
  EXPECT_STREQ(out, "");
  EXPECT_EQ(KORDEX_CopyText(nullptr, 10, "abc"), 0u);
  std::string longText(1000, 'e');
  char error[KORDEX_SDK_ERROR_TEXT_SIZE + 8];
  // Eight bytes more than the SDK may use. The '#' just behind the limit must survive, which
  // proves that the copy and its terminating zero stay within KORDEX_SDK_ERROR_TEXT_SIZE.
  std::memset(error, '#', sizeof error);
  KORDEX_SetErrorText(error, longText.c_str());
  EXPECT_EQ(std::strlen(error), KORDEX_SDK_ERROR_TEXT_SIZE - 1);
  EXPECT_EQ(error[KORDEX_SDK_ERROR_TEXT_SIZE], '#');
}

}  // namespace
