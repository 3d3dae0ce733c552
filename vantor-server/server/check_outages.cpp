/*
 * Membership in one set decides the log level: failing adds the check's name, working removes it,
 * and logging happens after the lock is released.
 */
#include "vantor-server/server/check_outages.h"

#include "zavt/log.h"

void CheckOutages::Failed(int clientId, const std::string& check, const std::string& what) {
  bool first;
  {
    std::lock_guard hold(lock_);
    // insert yields true only if the name was absent, so a second failure in a row gives false and
    // logs at debug.
    first = failing_.insert(check).second;
  }
  const std::string text = vantor::log::Excerpt(what);
  if (first)
    LOGW("clienteid: %d %s: %s", clientId, check.c_str(), text.c_str());
  else
    LOGD("clienteid: %d %s: %s", clientId, check.c_str(), text.c_str());
}

void CheckOutages::Worked(int clientId, const std::string& check) {
  bool wasFailing;
  {
    std::lock_guard hold(lock_);
    wasFailing = failing_.erase(check) > 0;
  }
  if (wasFailing) LOGI("clienteid: %d %s: funciona de novo", clientId, check.c_str());
}

bool CheckOutages::IsFailing(const std::string& check) const {
  std::lock_guard hold(lock_);
  return failing_.count(check) > 0;
}
