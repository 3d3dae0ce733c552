#include "zavt/timer_service.h"

#include <chrono>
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

struct Timer {
  alignas(std::atomic_ref<uint32_t>::required_alignment) uint32_t word = 0;
  int type = 0;
  std::string name;
  // Time-seam instant (µs) up to which the word has been counted down.
  std::atomic<int64_t> countedUntilUs{0};
  // The value of the last load, kept after the countdown has moved on.
  std::atomic<uint32_t> lastLoad{0};
};

struct Registry {
  std::mutex mutex;
  // Guarded by mutex. The timers live on the heap so their words keep their
  // addresses while the map grows.
  std::unordered_map<uint32_t*, std::unique_ptr<Timer>> timers;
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

// Takes `ms` from the word, not below 0; false when the word changed under
// us (a new value was stored), in which case nothing was taken.
bool takeFrom(uint32_t& word, uint32_t current, int64_t ms) {
  uint32_t next = static_cast<int64_t>(current) > ms ? current - static_cast<uint32_t>(ms) : 0;
  return std::atomic_ref<uint32_t>(word).compare_exchange_strong(current, next);
}

void countDownTo(int64_t nowUs) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  for (auto& [address, timer] : r.timers) {
    (void)address;
    for (;;) {
      int64_t from = timer->countedUntilUs.load();
      int64_t ms = (nowUs - from) / 1000;
      if (ms <= 0) break;  // loaded within the last millisecond
      uint32_t current = std::atomic_ref<uint32_t>(timer->word).load();
      if (current == 0 || takeFrom(timer->word, current, ms)) {
        // Whole milliseconds only: the rest carries over to the next tick,
        // so a timer does not drift by the rounding of each tick. A load
        // that moved the mark meanwhile wins.
        timer->countedUntilUs.compare_exchange_strong(from, from + ms * 1000);
        break;
      }
      // A value was stored between our reads: count it from its own mark.
    }
  }
}

void tickLoop() {
  ZAVT::sSystem::SetThreadName("hal-timer-tick");
  for (;;) {
    // The pause is real time on purpose: it only sets how often the words
    // are counted. How much is counted comes from the seam's clock, so under
    // a test scale the timers run scaled while the thread still wakes about
    // every millisecond.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    countDownTo(vantor::timeseam::monotonicUs());
  }
}

std::mutex g_tickMutex;
bool g_tickRunning = false;  // guarded by g_tickMutex

}  // namespace

uint32_t* HAL_Timer_Add_WithName(int type, const char* name) {
  auto timer = std::make_unique<Timer>();
  timer->type = type;
  timer->name = name != nullptr ? name : "";
  timer->countedUntilUs = vantor::timeseam::monotonicUs();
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
  auto it = r.timers.find(timer);
  if (it == r.timers.end()) return -1;
  it->second->countedUntilUs = vantor::timeseam::monotonicUs();
  it->second->lastLoad = value;
  return it->second->type;
}

uint32_t HAL_Timer_LastLoad(uint32_t* timer) {
  if (timer == nullptr) return 0;
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  auto it = r.timers.find(timer);
  return it == r.timers.end() ? 0 : it->second->lastLoad.load();
}

void HAL_Timer_Tick_Hook() {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  for (auto& [address, timer] : r.timers) {
    (void)address;
    uint32_t current = std::atomic_ref<uint32_t>(timer->word).load();
    while (current != 0 && !takeFrom(timer->word, current, 1))
      current = std::atomic_ref<uint32_t>(timer->word).load();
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
