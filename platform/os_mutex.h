#pragma once
// Named system-wide mutexes, in the calling shapes of the suite's other
// targets. A mutex is a System V semaphore set of one semaphore whose key is
// derived from the name with ftok.
#include <cstdint>

using OSHAL_MUTEX = int32_t;  // the IPC key; 0 means no mutex

// No named mutex is ever found open on this platform: always null.
void* OSHAL_OpenMutex(uint32_t access, const char* name);

// Gets or creates the semaphore set of `name` (permissions 0660) and returns
// its key, the same key for every call with the same name; 0 when the set
// cannot be had. The name is taken as a path: a name that is no existing file
// gives ftok's -1, which is then used as the key like any other. `attributes`
// and `initialOwner` mean nothing here.
OSHAL_MUTEX OSHAL_CreateMutex(void* attributes, int initialOwner, const char* name);

// Removes the semaphore set of that key: 0 on success, -1 when there is none
// or it cannot be removed.
int OSHAL_CloseMutex(OSHAL_MUTEX handle);
