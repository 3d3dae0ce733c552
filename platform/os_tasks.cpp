#include "platform/os_tasks.h"

#include <pthread.h>

#include <cstdio>
#include <cstring>
#include <memory>

namespace {

constexpr size_t kDefaultStackRequest = 8192;

struct Start {
  HAL_TaskRoutine routine;
  void* arg;
  char name[16];  // empty: keep the inherited name
};

// The thread names itself before the routine runs, so the routine (and
// anyone looking at /proc) never sees the creator's name on it.
void* trampoline(void* p) {
  std::unique_ptr<Start> start(static_cast<Start*>(p));
  if (start->name[0] != '\0') pthread_setname_np(pthread_self(), start->name);
  return start->routine(start->arg);
}

void startThread(HAL_TaskRoutine routine, const char* name, uint32_t stackSize, void* arg) {
  if (routine == nullptr) return;
  auto start = std::make_unique<Start>();
  start->routine = routine;
  start->arg = arg;
  start->name[0] = '\0';
  if (name != nullptr) std::snprintf(start->name, sizeof start->name, "%s", name);

  pthread_attr_t attr;
  pthread_attr_init(&attr);
  // Nobody joins these threads; detached, their stacks are freed when they end.
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_attr_setstacksize(&attr, stackSize == 0 ? kDefaultStackRequest : stackSize);
  pthread_t thread;
  if (pthread_create(&thread, &attr, trampoline, start.get()) == 0) start.release();
  pthread_attr_destroy(&attr);
}

}  // namespace

void* HAL_TaskCreate(HAL_TaskRoutine routine, const char* name, uint32_t stackSize, void* arg,
                     int /*priority*/, int /*flags*/) {
  startThread(routine, name, stackSize, arg);
  return nullptr;
}

int HAL_TaskCreateAnon(HAL_TaskRoutine routine) {
  startThread(routine, nullptr, 0, nullptr);
  return 0;
}

void* HAL_TaskCreateNamed(HAL_TaskRoutine routine, const char* name) {
  return HAL_TaskCreate(routine, name, 0, nullptr, 0, 0);
}

void HAL_RtOs_EnterCritical() {}
void HAL_RtOs_ExitCritical() {}
