#pragma once
// A binary semaphore used as a lock, C style. Unlike a mutex it may be
// released by a thread other than the one that took it.
struct u_SM;
using u_SM_HANDLE = u_SM*;

// A new semaphore, free.
u_SM_HANDLE u_SM_Create();
// Takes the semaphore, waiting at most `ms` nominal milliseconds on the time
// seam (below 0: without limit). 0 when taken; 1 on time-out or a null handle.
int u_SM_Take(u_SM_HANDLE sm, int ms);
// Frees the semaphore (a free one stays free); 0, or 1 for a null handle.
int u_SM_Release(u_SM_HANDLE sm);
// Destroys it; nobody may wait on it or use it afterwards. Null is ignored.
void u_SM_Destroy(u_SM_HANDLE sm);
