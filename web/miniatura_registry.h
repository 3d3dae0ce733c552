#pragma once
// The process-wide registry of names in work (thumbnails being made), so
// that two requests never work on the same name at once.
#include <mutex>
#include <vector>

#include "zavt/u_string.h"

namespace ZAVT {

class cCriandoMiniatura {
 public:
  // 9 when `name` is registered already; else registers it and gives 44.
  int start(const char* name);
  // Removes the first entry equal to `name`; nothing when absent.
  void stop(const char* name);

 private:
  std::mutex mutex_;
  std::vector<u_string> names_;  // guarded by mutex_
};

extern cCriandoMiniatura cMiniatura;

}  // namespace ZAVT
