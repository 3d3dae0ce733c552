#include "platform/os_mutex.h"

#include <sys/ipc.h>
#include <sys/sem.h>

void* OSHAL_OpenMutex(uint32_t /*access*/, const char* /*name*/) { return nullptr; }

OSHAL_MUTEX OSHAL_CreateMutex(void* /*attributes*/, int /*initialOwner*/, const char* name) {
  if (name == nullptr) return 0;
  key_t key = ftok(name, 'S');
  if (semget(key, 1, IPC_CREAT | 0660) < 0) return 0;
  return key;
}

int OSHAL_CloseMutex(OSHAL_MUTEX handle) {
  // Key 0 would make semget create a fresh private set instead of finding one.
  if (handle == IPC_PRIVATE) return -1;
  int id = semget(handle, 0, 0);
  if (id < 0) return -1;
  return semctl(id, 0, IPC_RMID) < 0 ? -1 : 0;
}
