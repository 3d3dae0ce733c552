/*
 * Tests USB keyboard input from the key map up to the discovery pass, the driver load and the
 * event dump. A FIFO takes the place of a keyboard's device node: KEYBOARD_DiscoveryPass gives it
 * a slot in KBD_Slots, and type opens the write end, sends input events and closes it. The keys
 * arrive in g_keys through collectKey, and the slot becomes free when the writer is gone. Slots,
 * callback and g_keys belong to the whole process, so a test has to close each keyboard that is
 * being read before it ends.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/keyboard_event_dump.h"
#include "platform/keyboard_map.h"
#include "platform/program_runner.h"
#include "platform/system_identity.h"
#include "platform/usb_keyboard.h"
#include "platform_fixture.h"
#include "support/log_capture.h"
#include "support/scoped_state.h"
#include "support/test_support.h"
#include "zavt/keyboard_object.h"
#include "zavt/switches.h"

namespace {

using vantor::platform::Command;
using vantor::platform::ScopedCommandRunner;
using vantor::platform::ScopedModelName;
using vantor::test::waitFor;

TEST(KeyboardMap, KeysWithTheirModifiers) {
  constexpr uint8_t kShift = KBD_MOD_SHIFT;
  // Code 30 gives 'a', then 'A' with either Shift or Caps Lock, and 'a' again with both, because
  // the two cancel out. Caps Lock leaves the shifted symbols to Shift alone in this table, and -1
  // means that the code yields no key.
  struct Case {
    int code;
    uint8_t modifiers;
    bool capsLock;
    int key;
  } cases[] = {
      {3, 0, false, '2'},        {3, kShift, false, '@'},   {2, kShift, false, '!'},
      {7, kShift, false, 0xA8},  {30, 0, false, 'a'},       {30, kShift, false, 'A'},
      {30, 0, true, 'A'},        {30, kShift, true, 'a'},   {39, 0, false, 0xE7},
      {39, kShift, false, 0xC7}, {39, 0, true, 0xC7},       {44, 0, false, 'z'},
      {26, 0, false, 0xB4},      {26, kShift, false, -1},   {86, 0, false, '\\'},
      {41, kShift, false, '"'},  {15, 0, false, 9},         {15, kShift, false, 10},
      {72, 0, false, '8'},       {82, kShift, false, '0'},  {28, 0, false, 13},
      {96, 0, false, 13},        {1, 0, false, 27},         {57, 0, false, 32},
      {59, 0, false, 282},       {68, 0, false, 291},       {88, 0, false, 293},
      {103, 0, false, 17},       {106, 0, false, 18},       {54, 0, false, -1},
      {200, 0, false, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "code " << c.code << " modifiers " << int(c.modifiers)
                                      << " caps " << c.capsLock);
    // A new slot for each case, since modifiers and lock state live in the slot and would carry
    // over.
    tpKbdSlot slot;
    slot.code = c.code;
    slot.modifiers = c.modifiers;
    slot.lockState = c.capsLock ? KBD_LOCK_CAPS : 0;
    EXPECT_EQ(KEYBOARD_MapKey(&slot, true), c.key);
    EXPECT_EQ(slot.modifiers, c.modifiers);  // only modifier keys change them
  }
}

TEST(KeyboardMap, ModifierKeysSetTheirBitOnPressAndClearItOnRelease) {
  // A bit of 0 marks codes that must leave the modifiers alone. Caps Lock, 58, is one of them: its
  // state is kept apart, in lockState. The left and right keys of Control share a bit, and so do
  // those of Alt.
  struct Case {
    int code;
    uint8_t bit;
  } cases[] = {{42, KBD_MOD_SHIFT}, {29, KBD_MOD_CONTROL}, {97, KBD_MOD_CONTROL},
               {56, KBD_MOD_ALT},   {100, KBD_MOD_ALT},    {58, 0},
               {125, 0},            {54, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    tpKbdSlot slot;
    slot.code = c.code;
    EXPECT_EQ(KEYBOARD_MapKey(&slot, true), -1);
    EXPECT_EQ(slot.modifiers, c.bit);
    // The release must go to the same slot as the press, because that is where the bit was set.
    KEYBOARD_MapKey(&slot, false);
    EXPECT_EQ(slot.modifiers, 0);
  }
}

// Builds the byte stream of a keyboard from pairs of code and value, where 1 is a press and 0 a
// release. The pairs {30, 1}, {30, 0} become four events: press, report, release, report.
std::vector<input_event> keyEvents(const std::vector<std::pair<int, int>>& codesAndValues) {
  std::vector<input_event> events;
  for (const auto& [code, value] : codesAndValues) {
    input_event ev{};
    ev.type = EV_KEY;
    ev.code = static_cast<uint16_t>(code);
    ev.value = value;
    events.push_back(ev);
    // A zeroed event is already a report, because EV_SYN and SYN_REPORT are both 0.
    input_event syn{};  // a report ends each key, as a keyboard sends it
    events.push_back(syn);
  }
  return events;
}

// Keys reach the callback; one test at a time uses it.
std::mutex g_keysMutex;
std::vector<int> g_keys;  // guarded by g_keysMutex
void collectKey(int key) {
  std::lock_guard lock(g_keysMutex);
  g_keys.push_back(key);
}
// Returns a copy made under the lock, so a test can compare it while a reader may still be adding
// keys.
std::vector<int> keys() {
  std::lock_guard lock(g_keysMutex);
  return g_keys;
}

int slotsInUse() {
  int n = 0;
  for (const tpKbdSlot& slot : KBD_Slots) n += slot.inUse ? 1 : 0;
  return n;
}

// Keyboards are FIFOs in a fixture tree under the platform root; a test
// plays the keyboard by writing input events into one.
class UsbKeyboardTest : public vantor::test::PlatformTreeTest {
 protected:
  void SetUp() override {
    PlatformTreeTest::SetUp();
    // The answer of this first call is not checked, since an earlier test in the same process may
    // already have done the work.
    ZAVT_Keyboard_Init();
    EXPECT_EQ(ZAVT_Keyboard_Init(), 1);  // once per process
    KBD_KeyCallbackFn = collectKey;
    std::lock_guard lock(g_keysMutex);
    g_keys.clear();
  }
  void TearDown() override {
    // Every reader ends once its keyboard is pulled (its writer closed).
    EXPECT_TRUE(waitFor([] { return slotsInUse() == 0; }, std::chrono::seconds(30)));
    // Cleared only after the wait above, because a reader still holding a slot could call it.
    KBD_KeyCallbackFn = nullptr;
    PlatformTreeTest::TearDown();
  }
  std::string keyboard(const std::string& name) {
    const std::string folder = root_ + "/dev/input/by-id/";
    std::filesystem::create_directories(folder);
    // mkfifo fails when the name exists, so a keyboard that is plugged in again needs its old node
    // removed first.
    EXPECT_EQ(::mkfifo((folder + name).c_str(), 0600), 0);
    return folder + name;
  }
  // Plugs the keyboard in (its reader is waiting for it), types, pulls it.
  static void type(const std::string& fifo, const std::vector<input_event>& events) {
    // Opening a FIFO for writing blocks until someone has it open for reading. Call this only for
    // a keyboard that a discovery pass has given a slot, or from a thread of its own, or the test
    // hangs here.
    const int fd = ::open(fifo.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    const size_t bytes = events.size() * sizeof(input_event);
    // A failed ASSERT leaves only this function; the calling test goes on.
    ASSERT_EQ(::write(fd, events.data(), bytes), static_cast<ssize_t>(bytes));
    ::close(fd);
  }
};

TEST_F(UsbKeyboardTest, KeysTypedReachTheCallbackAndTheKeyboardObjectButNeverTheOutput) {
  // Both debug switches are on so that the output checks at the end look at the most talkative
  // setting.
  vantor::test::ScopedValue<int32_t> debug(ZAVTS4I.word[ZAVTS4I_DEBUG], 1);
  vantor::test::ScopedValue<int32_t> keyboardDebug(ZAVTS4I.word[ZAVTS4I_DEBUG_KEYBOARD], 1);
  vantor::test::LogCapture log;
  const std::string kbd = keyboard("usb-Teclado_ABNT2-event-kbd");
  keyboard("usb-Mouse_Optico-event-mouse");  // no keyboard: never read

  ::testing::internal::CaptureStdout();
  KEYBOARD_DiscoveryPass();
  // One slot for two nodes shows that the mouse was passed over.
  EXPECT_EQ(slotsInUse(), 1);
  // The slot holds the path as the platform names it, without the fixture's root in front.
  EXPECT_STREQ(KBD_Slots[0].path, "/dev/input/by-id/usb-Teclado_ABNT2-event-kbd");
  // shift+2, c, Caps Lock then a, Caps Lock again, Enter.
  type(kbd, keyEvents({{42, 1}, {3, 1}, {3, 0}, {42, 0}, {46, 1}, {46, 0}, {58, 1}, {58, 0},
                       {30, 1}, {30, 0}, {58, 1}, {58, 0}, {28, 1}, {28, 0}}));
  // The reader prints while it works, so the capture may end only once its slot is free.
  ASSERT_TRUE(waitFor([] { return slotsInUse() == 0; }, std::chrono::seconds(30)));
  const std::string out = ::testing::internal::GetCapturedStdout();

  // Code 3 under Shift gives '@' and 46 gives 'c'. The first Caps Lock press turns 30 into 'A',
  // the second switches it off, and 28 gives 13. Releases and modifier keys add nothing.
  EXPECT_EQ(keys(), (std::vector<int>{'@', 'c', 'A', 13}));
  // The keyboard object keeps the last key sent, here Enter.
  EXPECT_EQ(lKeyboard.key, 13);
  EXPECT_NE(lKeyboard.flags & KEYBOARD_KEY_WAITING, 0);
  // The debug lines say that keys were sent, never which.
  EXPECT_NE(out.find("SENDKEY[1]"), std::string::npos) << out;
  EXPECT_NE(out.find("CapsLock"), std::string::npos);
  for (const char* telling : {"char:", "int:", "hex:", "ev.code", "key=", "'@'", "'c'", "'A'"})
    EXPECT_EQ(out.find(telling), std::string::npos) << telling;
  // The same silence is asked of the log, not just of standard output.
  EXPECT_EQ(log.text().find("SENDKEY"), std::string::npos);
  EXPECT_EQ(log.text().find("'@'"), std::string::npos);
}

TEST_F(UsbKeyboardTest, AKeyboardPulledIsFoundAgainAndAFifthWaitsForAFreeSlot) {
  std::vector<std::string> kbds;
  // One keyboard more than there are slots, so exactly one is left waiting.
  for (int i = 0; i < 5; ++i) kbds.push_back(keyboard("usb-Leitor_" + std::to_string(i) + "-event-kbd"));
  KEYBOARD_DiscoveryPass();
  EXPECT_EQ(slotsInUse(), KBD_SLOTS);
  // Which four the folder listed first is the system's order.
  std::string waiting;
  for (const auto& k : kbds) {
    const std::string path = "/dev/input/by-id/" + std::filesystem::path(k).filename().string();
    bool read = false;
    // Compares with the slots' paths to learn which keyboard got no reader.
    for (const tpKbdSlot& slot : KBD_Slots) read = read || path == slot.path;
    if (!read) waiting = k;
  }
  ASSERT_FALSE(waiting.empty());

  // One is pulled (its node goes with it): the next pass reads the fifth in
  // its slot.
  const std::string pulled = kbds[0] == waiting ? kbds[1] : kbds[0];
  type(pulled, keyEvents({{2, 1}}));
  // With the node still there, the next pass could give the free slot back to this keyboard
  // instead of the fifth.
  std::filesystem::remove(pulled);
  ASSERT_TRUE(waitFor([] { return slotsInUse() == KBD_SLOTS - 1; }));
  KEYBOARD_DiscoveryPass();
  EXPECT_EQ(slotsInUse(), KBD_SLOTS);
  // Plugged in again, it is read once a slot is free.
  type(waiting, keyEvents({{3, 1}}));
  // Removed for the same reason: the slot it frees is meant for the keyboard that comes back.
  std::filesystem::remove(waiting);
  ASSERT_TRUE(waitFor([] { return slotsInUse() == KBD_SLOTS - 1; }));
  ASSERT_EQ(::mkfifo(pulled.c_str(), 0600), 0);
  KEYBOARD_DiscoveryPass();
  EXPECT_EQ(slotsInUse(), KBD_SLOTS);
  // The waiting one is gone by now, which leaves four keyboards with readers, and each types a
  // '3'.
  for (const auto& k : kbds)
    if (k != waiting) type(k, keyEvents({{4, 1}}));
  EXPECT_TRUE(waitFor([] { return keys().size() >= 6; }));
  // '1' and '2' have fixed places, because each was typed and its slot freed before the next step.
  // The last four come from separate readers in no fixed order, so they are all the same key.
  EXPECT_EQ(keys(), (std::vector<int>{'1', '2', '3', '3', '3', '3'}));
}

// The driver load runs through the program runner, with a stand-in program
// in the place of busybox: what ran, and whether the task may go on.
class KeyboardDriverLoad {
 public:
  explicit KeyboardDriverLoad(std::string standIn) : standIn_(std::move(standIn)) {}
  std::vector<std::vector<std::string>> runs() {
    std::lock_guard lock(mutex_);
    return runs_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::vector<std::string>> runs_;  // guarded by mutex_
  const std::string standIn_;
  ScopedCommandRunner runner_{[this](const Command& cmd) {
    {
      // The inner block gives up the lock before the program is started, so runs() does not wait
      // for it.
      std::lock_guard lock(mutex_);
      runs_.push_back(cmd.argv);
    }
    Command played = cmd;
    played.program = standIn_;
    return vantor::platform::spawnCommand(played);
  }};
};

TEST_F(UsbKeyboardTest, TheKeyboardDriverIsLoadedOnTheBoardThatNeedsIt) {
  vantor::test::ScopedValue<int32_t> debug(ZAVTS4I.word[ZAVTS4I_DEBUG], 1);
  vantor::test::ScopedValue<int32_t> keyboardDebug(ZAVTS4I.word[ZAVTS4I_DEBUG_KEYBOARD], 1);
  const std::vector<std::string> load = {"/bin/busybox", "modprobe", "usbhid"};
  // The boards that need no driver get /bin/false on purpose: if the load ran there after all, it
  // would fail and the task would not go on. On K7301 the load always runs, and its outcome
  // decides.
  const struct {
    const char* model;
    std::string standIn;
    bool loads;
    bool goesOn;
  } cases[] = {
      {"K7402", "/bin/false", false, true},  // this platform's own: nothing runs
      {"K41617", "/bin/false", false, true},
      {"K7301", "/bin/true", true, true},
      {"K7301", "/bin/false", true, false},
      {"K7301", scratch_ + "/no-such-program", true, false},  // cannot be started
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.model) + " " + c.standIn);
    ScopedModelName model(c.model);
    KeyboardDriverLoad driver(c.standIn);
    vantor::test::LogCapture log;
    ::testing::internal::CaptureStdout();
    // The answer tells whether the task may go on, so it is also true when there was nothing to
    // load.
    EXPECT_EQ(KEYBOARD_LoadDriver(), c.goesOn);
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(driver.runs(), c.loads ? std::vector<std::vector<std::string>>{load}
                                     : std::vector<std::vector<std::string>>{});
    EXPECT_EQ(out.find("Erro...") != std::string::npos, !c.goesOn) << out;
    // A failure must show both on standard output and as exactly one warning in the log; a load
    // that works or is not needed shows neither.
    EXPECT_EQ(log.count("USB keyboard driver did not load on the K7301 board", spdlog::level::warn),
              c.goesOn ? 0u : 1u)
        << log.text();
  }
}

TEST_F(UsbKeyboardTest, TheTaskEndsWhenTheKeyboardDriverDoesNotLoad) {
  ScopedModelName model("K7301");
  KeyboardDriverLoad driver("/bin/false");
  // Were the task to go on it would never return: it runs on a thread of its
  // own, left behind (and the test failed) when it does not end.
  auto ended = std::make_shared<std::atomic<bool>>(false);
  // The flag is captured as a shared pointer by value, so a thread left behind can still set it
  // after the test has returned.
  std::thread task([ended] {
    tkInitKeyboardUniversal(nullptr);
    *ended = true;
  });
  const bool endedInTime = waitFor([&] { return ended->load(); }, std::chrono::seconds(30));
  if (endedInTime) {
    // A std::thread that is neither joined nor detached ends the whole program when it is
    // destroyed, so both branches are needed.
    task.join();
  } else {
    task.detach();
  }
  EXPECT_TRUE(endedInTime);
  // One run only: a failed load is not tried again before the task ends.
  EXPECT_EQ(driver.runs().size(), 1u);
  EXPECT_EQ(slotsInUse(), 0);
}

TEST_F(UsbKeyboardTest, TheEventDumpShowsEventsButNotTheirCharacters) {
  const std::string fifo = scratch_ + "/events";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // The writer needs its own thread: opening either end of a FIFO waits for the other, and the
  // dump reads on this one.
  std::thread keyboardSide([&] { type(fifo, keyEvents({{30, 1}, {30, 0}})); });
  std::string path = fifo;
  // The dump takes arguments as main does, so the count of 2 leaves out the closing null. The path
  // is copied into a string because argv needs writable characters.
  char* argv[] = {const_cast<char*>("kbd-dump"), path.data(), nullptr};
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(KEYBOARD_EventDump(2, argv), 0);
  const std::string out = ::testing::internal::GetCapturedStdout();
  keyboardSide.join();
  EXPECT_NE(out.find("Reading From : " + fifo + " (Unknown)"), std::string::npos) << out;
  EXPECT_NE(out.find("EVENTO: 1"), std::string::npos);
  // Code 30 is printed in hex as 001E, and the press as value 1.
  EXPECT_NE(out.find(".value=0001\t.code=001E\t.type=00000001"), std::string::npos) << out;
  EXPECT_NE(out.find("[KEY] mapeada"), std::string::npos);
  EXPECT_NE(out.find("exiting...(9)"), std::string::npos);
  EXPECT_EQ(out.find("[KEY] 0x"), std::string::npos);

  char* none[] = {const_cast<char*>("kbd-dump"), nullptr};
  ::testing::internal::CaptureStdout();
  // A call without a path also answers 0, so only the printed hint tells the two outcomes apart.
  EXPECT_EQ(KEYBOARD_EventDump(1, none), 0);
  EXPECT_NE(::testing::internal::GetCapturedStdout().find("Please specify"), std::string::npos);
}

}  // namespace
