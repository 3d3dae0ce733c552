#include "zavt/time_seam.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

namespace vantor::timeseam {
namespace {

std::atomic<double> g_scale{1.0};

int64_t realMonotonicUs() {
  using namespace std::chrono;
  return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace

double scale() { return g_scale.load(std::memory_order_relaxed); }

bool setScale(double s) {
  if (!(s > 0.0 && s <= 1.0)) return false;
  g_scale.store(s, std::memory_order_relaxed);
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
  auto real = static_cast<int64_t>(static_cast<double>(us) * scale());
  std::this_thread::sleep_for(std::chrono::microseconds(real));
}

void sleepMs(int64_t ms) {
  if (ms <= 0) return;
  sleepUs(ms * 1000);
}

int64_t monotonicUs() {
  return static_cast<int64_t>(static_cast<double>(realMonotonicUs()) / scale());
}

int64_t monotonicMs() { return monotonicUs() / 1000; }

}  // namespace vantor::timeseam
