#pragma once
// Pauses of the calling thread, through the time seam.
#include <cstdint>

namespace ZAVT {

class sThread {
 public:
  static void Sleep(int64_t ms);
  static void SleepSeconds(int64_t seconds);
};
using Thread = sThread;

}  // namespace ZAVT

// Pauses the calling thread for `count` whole seconds (nothing for 0 or less).
void HAL_TaskDelay1s(int count);
