/*
 * Names are claimed and released by linear search; one never released keeps answering 9.
 */
#include "web/miniatura_registry.h"

#include <algorithm>

namespace ZAVT {

cCriandoMiniatura cMiniatura;

int cCriandoMiniatura::start(const char* name) {
  const u_string key(name);
  // Search and insertion share one lock, so two racing callers cannot both get 44.
  std::lock_guard lock(mutex_);
  if (std::find(names_.begin(), names_.end(), key) != names_.end()) return 9;
  names_.push_back(key);
  return 44;
}

void cCriandoMiniatura::stop(const char* name) {
  const u_string key(name);
  std::lock_guard lock(mutex_);
  auto it = std::find(names_.begin(), names_.end(), key);
  // No owner is checked, so stop after a 9 would end another caller's claim.
  if (it != names_.end()) names_.erase(it);
}

}  // namespace ZAVT
