// The hub's event channel against the simulator's event listener.
//
// The channel is started once per process, so every test here shares one
// road (a simulator, a handle registered with a recording callback); the
// tests that need a process where nothing was registered yet run their body
// in a child process.
#include "hub-sdk/kordex_event_channel.h"

#include <dirent.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "hub-sdk/kordex_sdk.h"
#include "hub_simulator.h"
#include "support/child_process.h"
#include "support/free_port.h"
#include "support/test_support.h"

namespace {

using hubsim::AccessEvent;
using hubsim::AccessEventPieces;
using hubsim::EventFrame;
using vantor::test::waitFor;

// What the callback received, with its texts copied.
struct Delivered {
  tpKORDEX_SDK_VANTOR_EVENT event{};
  std::string extra, description, code;
  void* user = nullptr;
};

// The one registered road of this process. Never destroyed: the channel's
// threads use the handle until the process ends.
class EventRoad {
 public:
  static EventRoad& get() {
    static EventRoad* road = new EventRoad;
    return *road;
  }

  std::vector<Delivered> take() {
    std::lock_guard lock(mutex_);
    return std::move(delivered_);
  }
  size_t count() {
    std::lock_guard lock(mutex_);
    return delivered_.size();
  }
  // Pushes `bytes` and waits until an event of number `sentinel`, pushed
  // after them, arrived: everything the bytes delivered has arrived then.
  std::vector<Delivered> pushAndCollect(const std::string& bytes,
                                        const std::vector<size_t>& writes = {}) {
    take();
    EXPECT_EQ(hub->events().push(bytes, writes), 1);
    AccessEvent sentinel;
    sentinel.eventNumber = kSentinel;
    EXPECT_EQ(hub->events().push(EventFrame(AccessEventPieces(sentinel))), 1);
    EXPECT_TRUE(waitFor([&] {
      std::lock_guard lock(mutex_);
      return !delivered_.empty() && delivered_.back().event.event_number == kSentinel;
    }));
    std::vector<Delivered> all = take();
    if (!all.empty()) all.pop_back();
    return all;
  }

  static constexpr int kSentinel = 9999;
  hubsim::HubSimulator* hub = nullptr;
  cKORDEX_CMD* handle = nullptr;

 private:
  EventRoad() {
    hubsim::SimulatorOptions options;
    options.linkPort = -1;
    options.dir = vantor::test::freshDir("hub-sdk-events");
    hub = new hubsim::HubSimulator(options);
    std::string error;
    EXPECT_TRUE(hub->start(&error)) << error;
    handle = new cKORDEX_CMD(7, hub->hubAddress().c_str());
    handle->eventPort = static_cast<uint16_t>(hub->eventPort());
    handle->callbackUserData.store(this);
    KORDEX_SDK_EventRegCallBackRoutine(handle, &EventRoad::callback);
    EXPECT_TRUE(waitFor([&] { return hub->events().openConnections() == 1; }));
  }

  static int callback(void* user, tpKORDEX_SDK_VANTOR_EVENT event) {
    auto* road = static_cast<EventRoad*>(user);
    Delivered d;
    d.event = event;
    d.user = user;
    d.extra = event.extra != nullptr ? event.extra : "<null>";
    d.description = event.description != nullptr ? event.description : "<null>";
    d.code = event.code_text != nullptr ? event.code_text : "<null>";
    std::lock_guard lock(road->mutex_);
    road->delivered_.push_back(std::move(d));
    return 0;
  }

  std::mutex mutex_;
  std::vector<Delivered> delivered_;  // guarded by mutex_
};

std::string accessFrame(int number, int type = 11) {
  AccessEvent e;
  e.eventNumber = number;
  e.type = type;
  return EventFrame(AccessEventPieces(e));
}

std::vector<int> numbers(const std::vector<Delivered>& events) {
  std::vector<int> out;
  for (const Delivered& d : events) out.push_back(d.event.event_number);
  return out;
}

int threadCount() {
  int n = 0;
  if (DIR* dir = ::opendir("/proc/self/task")) {
    while (dirent* e = ::readdir(dir))
      if (e->d_name[0] != '.') ++n;
    ::closedir(dir);
  }
  return n;
}

class EventChannel : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NE(road_.handle, nullptr); }
  EventRoad& road_ = EventRoad::get();
};

TEST_F(EventChannel, FramesArriveOnceWhateverTheirWritesAndStrayBytes) {
  const std::string two = accessFrame(2);
  // Each frame once, in order: whole; split over writes (one byte, then a
  // cut inside a number, then the rest); after bytes outside any frame
  // (which hold an end byte and separators); two in one write; one whose
  // 0x01 inside starts it again, so the half before it is lost.
  const std::vector<Delivered> got = road_.pushAndCollect(accessFrame(1));
  EXPECT_EQ(numbers(got), std::vector<int>({1}));
  EXPECT_EQ(numbers(road_.pushAndCollect(two, {1, 4, 9})), std::vector<int>({2}));
  EXPECT_EQ(numbers(road_.pushAndCollect("noise\x03\x02 0" + accessFrame(3) + "after\x02")),
            std::vector<int>({3}));
  EXPECT_EQ(numbers(road_.pushAndCollect(accessFrame(4) + accessFrame(5))),
            std::vector<int>({4, 5}));
  EXPECT_EQ(numbers(road_.pushAndCollect("\x01" "77\x02" "x\x02" "11" + accessFrame(6))),
            std::vector<int>({6}));

  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].user, &road_);
  EXPECT_EQ(KORDEX_SDK_Events_Connected(), 0);
}

TEST_F(EventChannel, AFrameOverItsRoomIsDroppedWhole) {
  // The longest text kept is 4095 bytes; one byte more drops the frame and
  // the next frame is read as usual.
  auto padded = [](int number, size_t length) {
    AccessEvent e;
    e.eventNumber = number;
    std::vector<std::string> pieces = AccessEventPieces(e);
    std::string frame = EventFrame(pieces);
    frame.insert(frame.size() - 1, length - (frame.size() - 2), 'x');
    return frame;
  };
  const std::vector<Delivered> got =
      road_.pushAndCollect(padded(1, 4096) + padded(2, 4095) + accessFrame(3), {3000, 3000});
  EXPECT_EQ(numbers(got), std::vector<int>({2, 3}));
}

TEST_F(EventChannel, AccessEventFieldsAndPrintedCodes) {
  AccessEvent full;
  full.eventNumber = 41;
  full.type = 12;
  full.mediaType = 1;
  full.numberA = 0xABCDEF01;
  full.numberB = 0x12345678;
  full.module[0] = 8, full.module[1] = 9, full.module[2] = 10, full.module[3] = 18;
  full.day = 15, full.month = 12, full.year = 2026, full.hour = 8, full.minute = 9, full.second = 10;
  full.location = "Port\xE3o S\xE3o Jo\xE3o";  // Latin-1 on the wire
  full.id1 = 4000000000u;
  full.id2 = 20;
  full.extra = "extra";
  for (int i = 1; i <= 34; ++i) full.values += std::to_string(i * 10) + ";";
  AccessEvent keypad;  // code media type 4: "%03d,%05d" of bits 16-23 and 0-15
  keypad.eventNumber = 42;
  keypad.mediaType = 4;
  keypad.numberB = 0x00123039;
  keypad.pieces = 21;

  const std::vector<Delivered> got = road_.pushAndCollect(
      EventFrame(AccessEventPieces(full)) + EventFrame(AccessEventPieces(keypad)));
  ASSERT_EQ(got.size(), 2u);
  const tpKORDEX_SDK_VANTOR_EVENT& a = got[0].event;
  EXPECT_EQ(a.type, 12);
  EXPECT_EQ(a.event_number, 41);
  EXPECT_EQ(a.media_type, 1);
  EXPECT_EQ(a.code_media_type, 1);
  EXPECT_EQ(a.code_class, 1);
  EXPECT_EQ(a.media_number_a, 0xABCDEF01u);
  EXPECT_EQ(a.code_number2, 0xABCDEF01u);
  EXPECT_EQ(a.media_number_b, 0x12345678u);
  EXPECT_EQ(a.code_number, 0x12345678u);
  EXPECT_EQ(got[0].code, "01123.45678");
  EXPECT_EQ((std::vector<int>{a.module1, a.module2, a.module3, a.module4}),
            std::vector<int>({8, 9, 10, 18}));
  EXPECT_EQ((std::vector<int>{a.day, a.month, a.year, a.hour, a.minute, a.second}),
            std::vector<int>({15, 12, 2026, 8, 9, 10}));
  EXPECT_EQ(got[0].description, "Portão São João");  // UTF-8 in memory
  EXPECT_EQ(a.id1, 4000000000u);
  EXPECT_EQ(a.id2, 20u);
  EXPECT_EQ(got[0].extra, "extra");
  for (int i = 0; i < KORDEX_SDK_EVENT_VALUES; ++i) EXPECT_EQ(a.values[i], (i + 1) * 10) << i;

  // Exactly 21 pieces: no extra text, and the values of the event before
  // are cleared.
  const tpKORDEX_SDK_VANTOR_EVENT& k = got[1].event;
  EXPECT_EQ(got[1].code, "018,12345");
  EXPECT_EQ(k.code_class, 0);
  EXPECT_EQ(got[1].extra, " ");
  for (int v : k.values) EXPECT_EQ(v, 0);
}

TEST_F(EventChannel, ShortAndUnknownEventsAreNotDelivered) {
  std::vector<std::string> twenty = AccessEventPieces(AccessEvent{});
  twenty.resize(20);
  const std::vector<Delivered> got = road_.pushAndCollect(
      EventFrame(twenty) + EventFrame({"0", "1"}) + accessFrame(3, 17) + accessFrame(4, 18) +
      accessFrame(5, 5));
  // Type 18 is an access event as the SDK decodes it; a capture error (5)
  // goes through with its type alone.
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].event.type, 18);
  EXPECT_EQ(got[1].event.type, 5);
  EXPECT_EQ(got[1].code, "");
}

TEST_F(EventChannel, ABiometricCaptureIsDeliveredOnlyWithAWholeTemplate) {
  auto capture = [](int number, int templatePieces) {
    std::vector<std::string> p = {"0", std::to_string(number), "4", "3", "70001", "15", "12",
                                  "2026", "8", "9", "10"};
    std::string bytes;
    for (int i = 0; i < templatePieces; ++i) bytes += (i ? " " : "") + std::string("a5");
    p.push_back(bytes);
    p.push_back("dedo");
    return EventFrame(p);
  };
  const std::vector<Delivered> got = road_.pushAndCollect(capture(1, 497) + capture(2, 498));
  ASSERT_EQ(got.size(), 1u);
  const tpKORDEX_SDK_VANTOR_EVENT& c = got[0].event;
  EXPECT_EQ(c.event_number, 2);
  EXPECT_EQ(c.code_class, 2);
  EXPECT_EQ(c.media_type, 5);
  EXPECT_EQ(c.code_number, 70001u);
  EXPECT_EQ(c.code_number2, 0u);
  EXPECT_EQ(c.template_position, 70001 & 0xFFFF);
  EXPECT_EQ(c.module1, 3);
  EXPECT_EQ(got[0].extra, "dedo");
  std::string expected;
  for (int i = 0; i < 498; ++i) expected += "a5 ";
  EXPECT_EQ(got[0].code, expected);
}

TEST_F(EventChannel, KeepAliveAfterSilenceIsJournalled) {
  // Nothing is pushed: after the ping timer runs out the watchdog's next
  // pass sends one. The hub may journal it before the watchdog has counted
  // its send, so the wait covers both.
  EXPECT_TRUE(waitFor([&] {
    for (const hubsim::JournalEntry& e : road_.hub->journal().entries())
      if (e.method == hubsim::kEventMethod && e.note == hubsim::kKeepAliveNote) return true;
    return false;
  }));
  EXPECT_GE(road_.hub->events().keepAlives(), 1u);
  EXPECT_TRUE(waitFor([] { return KORDEX_SDK_EventCounters().keepAlivesSent >= 1u; }));
}

TEST_F(EventChannel, ASecondRegistrationChangesNothing) {
  // Refused, so no thread ever uses it.
  auto other = std::make_unique<cKORDEX_CMD>(8, road_.hub->hubAddress().c_str());
  const KORDEX_SDK_EventCallBackRoutine first = road_.handle->eventCallback.load();
  const int threads = threadCount();
  EXPECT_EQ(KORDEX_SDK_EventRegCallBackRoutine(other.get(), [](void*, tpKORDEX_SDK_VANTOR_EVENT) {
              return 0;
            }),
            nullptr);
  EXPECT_EQ(threadCount(), threads);
  EXPECT_EQ(other->eventCallback.load(), nullptr);
  EXPECT_EQ(road_.handle->eventCallback.load(), first);
  EXPECT_EQ(numbers(road_.pushAndCollect(accessFrame(1))), std::vector<int>({1}));
  EXPECT_EQ(road_.hub->events().connections(), 1);  // still the first connection
}

TEST(EventDecode, DecodesWithoutDeliveringAndLeavesTheCallersTextAlone) {
  int calls = 0;
  cKORDEX_CMD handle(9);
  handle.callbackUserData.store(&calls);
  handle.eventCallback.store([](void* user, tpKORDEX_SDK_VANTOR_EVENT) {
    ++*static_cast<int*>(user);
    return 0;
  });
  AccessEvent e;
  e.mediaType = 8;
  e.numberB = 5;
  e.location = std::string(600, 'L');
  std::string text = EventFrame(AccessEventPieces(e));
  text = text.substr(1, text.size() - 2);
  const std::string original = text;

  char extra[4096], description[KORDEX_SDK_EVENT_DESC_SIZE], code[KORDEX_SDK_EVENT_CODE_SIZE];
  tpKORDEX_SDK_VANTOR_EVENT event{};
  event.extra = extra;
  event.description = description;
  event.code_text = code;
  handle.EventDecode(text.c_str(), event);
  EXPECT_EQ(text, original);
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(event.code_class, 3);
  EXPECT_STREQ(event.code_text, "");
  EXPECT_EQ(std::strlen(event.description), KORDEX_SDK_EVENT_DESC_SIZE - 1);

  // Other media types keep their type as the class and print no code.
  for (int type : {6, 11, 12}) {
    e.mediaType = type;
    std::string t = EventFrame(AccessEventPieces(e));
    t = t.substr(1, t.size() - 2);
    KORDEX_SDK_EventDecode(&handle, t.data(), &event);
    EXPECT_EQ(event.code_class, type == 11 ? 5 : type) << type;
    EXPECT_STREQ(event.code_text, "") << type;
  }
  EXPECT_EQ(calls, 0);
}

// In a process of its own: no keep-alive before the first event connection
// or between connections, and none into a descriptor opened elsewhere after
// the connection dropped.
TEST(EventChannelFresh, KeepAliveGoesOnlyToTheEventConnection) {
  vantor::test::ChildProcess child;
  std::string error;
  ASSERT_TRUE(vantor::test::startTestBody(child, "EventChannelFresh.DISABLED_Body",
                                          {"VANTOR_TEST_EVENTS_CHILD=1"}, &error))
      << error;
  EXPECT_EQ(child.wait(std::chrono::seconds(120)), 0) << child.out() << child.err();
}

TEST(EventChannelFresh, DISABLED_Body) {
  ASSERT_NE(std::getenv("VANTOR_TEST_EVENTS_CHILD"), nullptr) << "run by KeepAliveGoesOnly...";
  const int port = vantor::test::unusedTcpPort();
  ASSERT_NE(port, 0);
  // Both live as long as the process: the channel's and the listener's
  // threads may outlive the test.
  static cKORDEX_CMD* handle = new cKORDEX_CMD(7, "127.0.0.1");
  handle->eventPort = static_cast<uint16_t>(port);
  KORDEX_SDK_EventRegCallBackRoutine(handle, [](void*, tpKORDEX_SDK_VANTOR_EVENT) { return 0; });
  auto passesAfter = [](uint64_t from, uint64_t more) {
    return waitFor([&] { return KORDEX_SDK_EventCounters().watchdogPasses >= from + more; });
  };

  // Nothing listens yet: the watchdog's passes find no connection.
  ASSERT_TRUE(passesAfter(0, 3));
  EXPECT_EQ(KORDEX_SDK_EventCounters().keepAlivesSent, 0u);
  EXPECT_EQ(KORDEX_SDK_Events_Connected(), 1);

  static hubsim::EventChannelListener* hub = new hubsim::EventChannelListener;
  std::string error;
  ASSERT_TRUE(hub->start("127.0.0.1", port, &error)) << error;
  ASSERT_TRUE(waitFor([&] { return hub->keepAlives() >= 1; }));
  EXPECT_EQ(KORDEX_SDK_Events_Connected(), 0);

  // The hub goes away; descriptors opened now may take the event
  // connection's number, and none of them may receive a keep-alive.
  hub->stop();
  ASSERT_TRUE(waitFor([] { return KORDEX_SDK_Events_Connected() == 1; }));
  int pairs[16][2];
  for (auto& p : pairs) ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, p), 0);
  const KORDEX_SDK_EVENT_COUNTERS before = KORDEX_SDK_EventCounters();
  ASSERT_TRUE(passesAfter(before.watchdogPasses, 3));
  EXPECT_EQ(KORDEX_SDK_EventCounters().keepAlivesSent, before.keepAlivesSent);
  for (auto& p : pairs) {
    for (int fd : p) {
      pollfd r{fd, POLLIN, 0};
      EXPECT_EQ(::poll(&r, 1, 0), 0) << "a keep-alive reached descriptor " << fd;
    }
  }
}

}  // namespace
