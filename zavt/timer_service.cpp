#include "zavt/timer_service.h"

#include <chrono>
#include <condition_variable>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_map>

#include "zavt/log.h"
#include "zavt/system.h"
#include "zavt/time_seam.h"

namespace {

constexpr int64_t kNotRunning = std::numeric_limits<int64_t>::min();

struct Timer {
  alignas(std::atomic_ref<uint32_t>::required_alignment) uint32_t word = 0;
  int type = 0;
  std::string name;
  // Time-seam instant (µs) at which the timer runs out; kNotRunning before
  // the first load. The word holds the remainder as last worked out.
  int64_t deadlineUs = kNotRunning;
  // Set by HAL_Timer_GetType just before a store: the instant the stored
  // value's countdown starts. kNotRunning: none announced.
  int64_t announcedStartUs = kNotRunning;
  // The value of the last load, kept after the countdown has moved on.
  uint32_t lastLoad = 0;
};

struct Registry {
  std::mutex mutex;
  // Guarded by mutex. The timers live on the heap so their words keep their
  // addresses while the map grows.
  std::unordered_map<uint32_t*, std::unique_ptr<Timer>> timers;
  // Told when a timer is loaded, so the tick thread looks again at which
  // deadline comes first.
  std::condition_variable loaded;
};

void countDownTo(int64_t nowUs);

// Never destroyed: the detached tick thread may still run while the process
// ends, and must not find the registry gone.
Registry& registry() {
  static Registry* r = [] {
    // On a manual test clock each move of the clock counts the timers down
    // before it returns.
    vantor::timeseam::setAdvanceListener(&countDownTo);
    return new Registry;
  }();
  return *r;
}

// Whole milliseconds left until the deadline, rounded up: a timer loaded
// with 50 reads 1 after 49 ms and 0 after 50.
uint32_t remainderAt(const Timer& t, int64_t nowUs) {
  if (t.deadlineUs == kNotRunning || t.deadlineUs <= nowUs) return 0;
  return static_cast<uint32_t>((t.deadlineUs - nowUs + 999) / 1000);
}

// The timer's remainder now, stored in its word too (registry locked).
uint32_t refresh(Timer& t, int64_t nowUs) {
  const uint32_t left = remainderAt(t, nowUs);
  std::atomic_ref<uint32_t>(t.word).store(left);
  return left;
}

// Starts a countdown of `ms`, from the instant announced for it or else now
// (registry locked).
void load(Registry& r, Timer& t, uint32_t ms) {
  const int64_t start = t.announcedStartUs != kNotRunning ? t.announcedStartUs
                                                          : vantor::timeseam::monotonicUs();
  t.announcedStartUs = kNotRunning;
  t.deadlineUs = start + static_cast<int64_t>(ms) * 1000;
  std::atomic_ref<uint32_t>(t.word).store(ms);
  r.loaded.notify_all();
}

Timer* findLocked(Registry& r, uint32_t* word) {
  auto it = r.timers.find(word);
  return it == r.timers.end() ? nullptr : it->second.get();
}

void countDownTo(int64_t nowUs) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  for (auto& [address, timer] : r.timers) {
    (void)address;
    refresh(*timer, nowUs);
  }
}

void tickLoop() {
  ZAVT::sSystem::SetThreadName("hal-timer-tick");
  Registry& r = registry();
  std::unique_lock lock(r.mutex);
  for (;;) {
    // Sleeps until the nearest deadline, or until a load may have brought
    // one nearer; with no timer running, until a load. The reads work the
    // remainder out for themselves: the words are brought up to date here
    // for whoever looks at a word between reads.
    const int64_t now = vantor::timeseam::monotonicUs();
    int64_t nearest = kNotRunning;
    for (auto& [address, timer] : r.timers) {
      (void)address;
      refresh(*timer, now);
      if (timer->deadlineUs > now && (nearest == kNotRunning || timer->deadlineUs < nearest))
        nearest = timer->deadlineUs;
    }
    if (nearest == kNotRunning)
      r.loaded.wait(lock);
    else
      vantor::timeseam::waitFor(r.loaded, lock, nearest - now);
  }
}

std::mutex g_tickMutex;
bool g_tickRunning = false;  // guarded by g_tickMutex

}  // namespace

uint32_t HAL_Timer_Word_Read(uint32_t* timer) {
  if (timer == nullptr) return 0;
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  Timer* t = findLocked(r, timer);
  if (t == nullptr) return std::atomic_ref<uint32_t>(*timer).load();
  return refresh(*t, vantor::timeseam::monotonicUs());
}

void HAL_Timer_Word_Write(uint32_t* timer, uint32_t value) {
  if (timer == nullptr) return;
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  Timer* t = findLocked(r, timer);
  if (t == nullptr)
    std::atomic_ref<uint32_t>(*timer).store(value);
  else
    load(r, *t, value);
}

uint32_t* HAL_Timer_Add_WithName(int type, const char* name) {
  auto timer = std::make_unique<Timer>();
  timer->type = type;
  timer->name = name != nullptr ? name : "";
  uint32_t* word = &timer->word;
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  r.timers.emplace(word, std::move(timer));
  return word;
}

int HAL_Timer_GetType(uint32_t* timer, uint32_t value) {
  if (timer == nullptr) return -1;
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  Timer* t = findLocked(r, timer);
  if (t == nullptr) return -1;
  t->announcedStartUs = vantor::timeseam::monotonicUs();
  t->lastLoad = value;
  return t->type;
}

unsigned long HAL_TimerGetMiliseconds() {
  return static_cast<unsigned long>(vantor::timeseam::monotonicMs());
}

uint32_t HAL_Timer_LastLoad(uint32_t* timer) {
  if (timer == nullptr) return 0;
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  Timer* t = findLocked(r, timer);
  return t == nullptr ? 0 : t->lastLoad;
}

void HAL_Timer_Tick_Hook() {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  const int64_t now = vantor::timeseam::monotonicUs();
  for (auto& [address, timer] : r.timers) {
    (void)address;
    // A timer that has run out stays out.
    if (remainderAt(*timer, now) > 0) timer->deadlineUs -= 1000;
    refresh(*timer, now);
  }
}

void HAL_Timer_Remove(uint32_t* timer) {
  if (timer == nullptr) return;
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  r.timers.erase(timer);
}

bool HAL_Timer_StartTick() {
  std::lock_guard lock(g_tickMutex);
  if (g_tickRunning) return true;
  try {
    // Runs for the life of the process, like the timers it drives.
    std::thread(tickLoop).detach();
  } catch (const std::system_error& e) {
    LOGE("cannot start the timer tick thread: %s", e.what());
    return false;
  }
  g_tickRunning = true;
  return true;
}

bool HAL_Timer_TickRunning() {
  std::lock_guard lock(g_tickMutex);
  return g_tickRunning;
}

hal_timer::~hal_timer() { HAL_Timer_Remove(word_); }

void hal_timer::Initialize(int type, const char* name) {
  HAL_Timer_Remove(word_);
  word_ = HAL_Timer_Add_WithName(type, name);
}

hal_timer& hal_timer::operator=(int ms) {
  if (word_ == nullptr) Initialize(0, "hal_timer");
  uint32_t value = ms > 0 ? static_cast<uint32_t>(ms) : 0;
  HAL_Timer_GetType(word_, value);
  HAL_Timer_Word_Write(word_, value);
  return *this;
}
