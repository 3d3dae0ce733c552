#pragma once
// Pauses of the calling thread. Each blocks only its caller and goes through
// the time seam, so tests run them scaled down.
#include <cstdint>

// Sleeps `ms` milliseconds; 0 or less returns at once. Returns 0.
int HAL_TaskDelayMs(int32_t ms);
int SYSTEM_Client_RtOs_DelayMs(int32_t ms);

// Sleeps `us` microseconds; 0 or less returns at once. Returns 0.
int HAL_usleep(int32_t us);

// Short pause of less than a second. Returns 0.
int HAL_DelayMsNs(uint32_t ms);

void HAL_TaskDelay5s();

[[noreturn]] void HAL_TaskSleepForever();
