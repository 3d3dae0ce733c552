#include "zavt/u_thread.h"

#include "zavt/time_seam.h"

namespace ZAVT {

void sThread::Sleep(int64_t ms) { vantor::timeseam::sleepMs(ms); }

void sThread::SleepSeconds(int64_t seconds) {
  if (seconds > 0) vantor::timeseam::sleepMs(seconds * 1000);
}

}  // namespace ZAVT

void HAL_TaskDelay1s(int count) {
  // One second at a time, so a long pause is a run of short ones.
  for (int i = 0; i < count; ++i) vantor::timeseam::sleepMs(1000);
}
