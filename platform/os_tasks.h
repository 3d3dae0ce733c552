#pragma once
// Threads and critical sections of the platform layer.
//
// A thread started here is detached: nobody joins it and its resources go
// back to the system when its routine returns.
#include <cstdint>

using HAL_TaskRoutine = void* (*)(void*);

// Starts a thread that runs `routine(arg)`. `stackSize` 0 asks for 8192
// bytes; a size the system refuses (Linux refuses anything below its
// minimum, which 8192 is) leaves the default stack. `name` (at most 15
// characters are kept) is the thread's name from its first instruction on.
// `priority` and `flags` mean nothing on this platform. Always returns null;
// a thread that cannot be created is not reported.
void* HAL_TaskCreate(HAL_TaskRoutine routine, const char* name, uint32_t stackSize, void* arg,
                     int priority, int flags);

// The same without name or argument; returns 0.
int HAL_TaskCreateAnon(HAL_TaskRoutine routine);

// HAL_TaskCreate with the default stack and no argument.
void* HAL_TaskCreateNamed(HAL_TaskRoutine routine, const char* name);

// No critical sections on this platform: these do nothing, so code that
// relies on them for mutual exclusion has none here.
void HAL_RtOs_EnterCritical();
void HAL_RtOs_ExitCritical();
