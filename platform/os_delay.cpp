#include "platform/os_delay.h"

#include "zavt/time_seam.h"

// The milliseconds are widened before they become microseconds: callers pass
// retry waits of many seconds and a 32-bit product would overflow above
// 2147483 ms.
int HAL_TaskDelayMs(int32_t ms) {
  vantor::timeseam::sleepMs(ms);
  return 0;
}

int SYSTEM_Client_RtOs_DelayMs(int32_t ms) { return HAL_TaskDelayMs(ms); }

int HAL_usleep(int32_t us) {
  vantor::timeseam::sleepUs(us);
  return 0;
}

int HAL_DelayMsNs(uint32_t ms) {
  vantor::timeseam::sleepMs(ms);
  return 0;
}

void HAL_TaskDelay5s() { vantor::timeseam::sleepMs(5 * 1000); }

void HAL_TaskSleepForever() {
  for (;;) vantor::timeseam::sleepMs(100 * 1000);
}
