/*
 * Saves a piece of process-wide state in each constructor, replaces it, and writes the saved one
 * back in the destructor. Guards on the same item must end in reverse order of their creation, as
 * nested scopes do.
 */
#include "support/scoped_state.h"

#include <cstdlib>

#include "zavt/settings.h"
#include "zavt/time_seam.h"

namespace vantor::test {

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
  // The text is copied because a later setenv may invalidate the pointer.
  if (const char* old = std::getenv(name_.c_str())) previous_ = old;
  if (value)
    setenv(name_.c_str(), value->c_str(), 1);
  else
    unsetenv(name_.c_str());
}

ScopedEnv::~ScopedEnv() {
  if (previous_)
    setenv(name_.c_str(), previous_->c_str(), 1);
  else
    unsetenv(name_.c_str());
}

ScopedSetting::ScopedSetting(std::string key, const std::string& value)
    : key_(std::move(key)), previous_(Settings::instance().find(key_)) {
  Settings::instance().set(key_, value);
}

ScopedSetting::~ScopedSetting() { Settings::instance().set(key_, previous_.value_or("")); }

ScopedTimeScale::ScopedTimeScale(double scale) : previous_(timeseam::scale()) {
  timeseam::setScale(scale);
}

ScopedTimeScale::~ScopedTimeScale() { timeseam::setScale(previous_); }

}  // namespace vantor::test
