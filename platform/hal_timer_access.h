#pragma once
// The two accessors the system uses on software timers. A timer is the
// address of its 32-bit value word (zavt/timer_service.h); the service counts
// it down by one per millisecond and a word that reads 0 has run out. A null
// address stands for no timer.
#include <cstdint>

// Loads `value` milliseconds. A null timer is ignored.
void HAL_TIMER_SetValue(uint32_t* timer, uint32_t value);

// What remains of the timer; 0 for a null timer, which callers read as a
// timer that has run out.
uint32_t HAL_TIMER_GetValue(uint32_t* timer);
