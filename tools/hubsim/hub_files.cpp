/*
 * Keeps named texts and the fault switches in memory behind one mutex, which each method holds for
 * its whole body. Readers get copies, so what they hold stays valid and unchanged after the lock
 * is released, but two calls in a row may see different states.
 */
#include "hub_files.h"

namespace hubsim {

void HubFiles::put(const std::string& name, const std::string& body) {
  std::lock_guard lock(mutex_);
  files_[name] = body;
}

std::optional<std::string> HubFiles::get(const std::string& name) const {
  std::lock_guard lock(mutex_);
  auto it = files_.find(name);
  if (it == files_.end()) return std::nullopt;
  return it->second;
}

bool HubFiles::remove(const std::string& name) {
  std::lock_guard lock(mutex_);
  return files_.erase(name) > 0;
}

std::vector<std::string> HubFiles::names() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const auto& [name, body] : files_) out.push_back(name);
  return out;
}

void HubFiles::clear() {
  std::lock_guard lock(mutex_);
  files_.clear();
  faults_ = {};
}

FileServiceFaults HubFiles::faults() const {
  std::lock_guard lock(mutex_);
  return faults_;
}

void HubFiles::setFaults(const FileServiceFaults& faults) {
  std::lock_guard lock(mutex_);
  faults_ = faults;
}

}  // namespace hubsim
