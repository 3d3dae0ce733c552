#pragma once
// Stand-ins for what a later part of the build brings: each says once, at
// warning level, that it is not built yet, and answers as its finished work
// would.
#include <atomic>

#include "zavt/log.h"

// Logs "not built yet: <what>" the first time the calling site runs.
#define VANTOR_NOT_BUILT_YET(what)                                   \
  do {                                                               \
    static std::atomic<bool> vantorSaid_{false};                     \
    if (!vantorSaid_.exchange(true)) LOGW("not built yet: %s", what); \
  } while (0)
