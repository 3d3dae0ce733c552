#include "vantor-server/server/process_limits.h"

#include <sys/resource.h>

#include <cerrno>
#include <cstring>

#include "zavt/log.h"

void RaiseProcessLimits() {
  rlimit files{};
  if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != files.rlim_max) {
    // An unlimited hard limit is not a value the kernel takes for the soft
    // one: keep the soft limit then.
    if (files.rlim_max != RLIM_INFINITY) {
      const rlim_t was = files.rlim_cur;
      files.rlim_cur = files.rlim_max;
      if (setrlimit(RLIMIT_NOFILE, &files) != 0)
        LOGW("open-files limit stays at %llu: %s", static_cast<unsigned long long>(was),
             std::strerror(errno));
    }
  }

  rlimit space{};
  if (getrlimit(RLIMIT_AS, &space) == 0 && space.rlim_max != RLIM_INFINITY) {
    space.rlim_max = RLIM_INFINITY;
    if (setrlimit(RLIMIT_AS, &space) != 0)
      LOGI("address-space limit left as it was: %s", std::strerror(errno));
  }
}
