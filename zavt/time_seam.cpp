#include "zavt/time_seam.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <set>
#include <thread>

namespace vantor::timeseam {
namespace {

// How often a waiter on a condition variable of its own looks at the manual
// clock again.
constexpr std::chrono::microseconds kManualPoll{1000};

int64_t realMonotonicUs() {
  using namespace std::chrono;
  return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

int64_t realWallUs() {
  using namespace std::chrono;
  return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

struct Seam {
  // Read without the lock on the hot paths; written under it.
  std::atomic<double> scale{1.0};
  std::atomic<bool> manual{false};
  std::atomic<AdvanceListener> listener{nullptr};

  std::mutex mutex;
  // Signalled when the manual clock moves or the mode changes.
  std::condition_variable moved;
  // Signalled when a pause leaves the set below.
  std::condition_variable left;
  // State below is guarded by mutex.
  // Scaled clock: nominal time = baseNominalUs + (real - baseRealUs) / scale.
  int64_t baseRealUs = realMonotonicUs();
  int64_t baseNominalUs = baseRealUs;
  // Manual clock: its time, the thread that drives it, and the wall clock
  // as an offset from it.
  int64_t manualNowUs = 0;
  std::thread::id driver;
  int64_t wallOffsetUs = 0;
  // Ends of the pauses that wait for the manual clock.
  std::multiset<int64_t> pauses;

  // Serialises advances, so the listener sees times in order.
  std::mutex advanceMutex;

  int64_t scaledNowLocked(int64_t realUs) const {
    return baseNominalUs +
           static_cast<int64_t>(static_cast<double>(realUs - baseRealUs) / scale.load());
  }
  int64_t nowLocked() const {
    return manual.load() ? manualNowUs : scaledNowLocked(realMonotonicUs());
  }
};

// Never destroyed: detached threads may pause through it while the process
// ends.
Seam& seam() {
  static Seam* s = new Seam;
  return *s;
}

// A scaled real pause of `us` nominal microseconds.
void scaledSleep(int64_t us) {
  auto real = static_cast<int64_t>(static_cast<double>(us) * scale());
  std::this_thread::sleep_for(std::chrono::microseconds(real));
}

// Moves the manual clock forward by `us` and does what a move does.
void moveManualClock(Seam& s, int64_t us) {
  std::lock_guard serial(s.advanceMutex);
  int64_t to;
  {
    std::lock_guard lock(s.mutex);
    if (!s.manual.load()) return;
    to = s.manualNowUs += us;
  }
  // The timers are counted outside the lock: the timer service reads the
  // clock while it holds its own.
  if (AdvanceListener listener = s.listener.load()) listener(to);
  std::unique_lock lock(s.mutex);
  s.moved.notify_all();
  // Every pause that this move ended has left before the move returns. A
  // switch back to the scaled clock also lets them go.
  s.left.wait(lock, [&] {
    return !s.manual.load() || s.pauses.empty() || *s.pauses.begin() > s.manualNowUs;
  });
}

}  // namespace

double scale() { return seam().scale.load(std::memory_order_relaxed); }

bool setScale(double s) {
  if (!(s > 0.0 && s <= 1.0)) return false;
  Seam& st = seam();
  std::lock_guard lock(st.mutex);
  const int64_t real = realMonotonicUs();
  st.baseNominalUs = std::max(st.baseNominalUs, st.scaledNowLocked(real));
  st.baseRealUs = real;
  st.scale.store(s);
  return true;
}

bool applyEnvironment() {
  const char* text = std::getenv("VANTOR_TEST_TIME_SCALE");
  if (text == nullptr || *text == '\0') return false;
  char* end = nullptr;
  double s = std::strtod(text, &end);
  if (end == text || *end != '\0') return false;
  return setScale(s) && s != 1.0;
}

void sleepUs(int64_t us) {
  if (us <= 0) return;
  Seam& s = seam();
  if (!s.manual.load()) {
    scaledSleep(us);
    return;
  }
  std::unique_lock lock(s.mutex);
  if (!s.manual.load()) {
    lock.unlock();
    scaledSleep(us);
    return;
  }
  if (std::this_thread::get_id() == s.driver) {
    lock.unlock();
    moveManualClock(s, us);
    return;
  }
  const int64_t end = s.manualNowUs + us;
  auto mine = s.pauses.insert(end);
  s.moved.wait(lock, [&] { return !s.manual.load() || s.manualNowUs >= end; });
  s.pauses.erase(mine);
  s.left.notify_all();
  if (!s.manual.load()) {
    // The clock went back to scaled: what is left of the pause is waited
    // there. The scaled clock starts where the manual one stood.
    const int64_t rest = end - s.nowLocked();
    lock.unlock();
    if (rest > 0) scaledSleep(rest);
  }
}

void sleepMs(int64_t ms) {
  if (ms <= 0) return;
  sleepUs(ms * 1000);
}

int64_t monotonicUs() {
  Seam& s = seam();
  std::lock_guard lock(s.mutex);
  return s.nowLocked();
}

int64_t monotonicMs() { return monotonicUs() / 1000; }

int64_t realMs(int64_t nominalMs) {
  if (seam().manual.load()) return nominalMs;
  return std::llround(static_cast<double>(nominalMs) * scale());
}

int64_t wallClockUs() {
  Seam& s = seam();
  if (!s.manual.load()) return realWallUs();
  std::lock_guard lock(s.mutex);
  return s.manual.load() ? s.manualNowUs + s.wallOffsetUs : realWallUs();
}

std::time_t wallClockSeconds() {
  // Floor, also for instants before 1970.
  const int64_t us = wallClockUs();
  return static_cast<std::time_t>(us >= 0 ? us / 1000000 : -((-us + 999999) / 1000000));
}

void waitFor(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, int64_t nominalUs) {
  if (nominalUs < 0) nominalUs = 0;
  const auto scaled =
      std::chrono::microseconds(static_cast<int64_t>(static_cast<double>(nominalUs) * scale()) + 1);
  Seam& s = seam();
  if (!s.manual.load()) {
    cv.wait_for(lock, scaled);
    return;
  }
  bool driver;
  {
    std::lock_guard seamLock(s.mutex);
    driver = std::this_thread::get_id() == s.driver;
  }
  if (!driver) {
    cv.wait_for(lock, kManualPoll);
    return;
  }
  if (cv.wait_for(lock, scaled) == std::cv_status::timeout) {
    // The caller's lock is not held while the clock moves: the threads the
    // move wakes may need it.
    lock.unlock();
    moveManualClock(s, nominalUs);
    lock.lock();
  }
}

void setAdvanceListener(AdvanceListener listener) { seam().listener.store(listener); }

void useManualClock() {
  Seam& s = seam();
  std::lock_guard lock(s.mutex);
  s.driver = std::this_thread::get_id();
  if (s.manual.load()) return;
  s.manualNowUs = s.scaledNowLocked(realMonotonicUs());
  const int64_t wall = realWallUs();
  s.wallOffsetUs = wall - wall % 1000000 - s.manualNowUs;
  s.manual.store(true);
}

void useScaledClock() {
  Seam& s = seam();
  {
    std::lock_guard lock(s.mutex);
    if (!s.manual.load()) return;
    s.baseNominalUs = s.manualNowUs;
    s.baseRealUs = realMonotonicUs();
    s.manual.store(false);
    s.driver = std::thread::id();
  }
  s.moved.notify_all();
  s.left.notify_all();
}

bool manualClock() { return seam().manual.load(); }

void advanceUs(int64_t us) {
  if (us <= 0) return;
  moveManualClock(seam(), us);
}

void advanceMs(int64_t ms) {
  if (ms <= 0) return;
  advanceUs(ms * 1000);
}

int waitingPauses() {
  Seam& s = seam();
  std::lock_guard lock(s.mutex);
  return static_cast<int>(s.pauses.size());
}

void setWallClockUs(int64_t unixUs) {
  Seam& s = seam();
  std::lock_guard lock(s.mutex);
  if (s.manual.load()) s.wallOffsetUs = unixUs - s.manualNowUs;
}

}  // namespace vantor::timeseam
