/*
 * Keeps a channel's latest values in a map and hands readers copies that later writes cannot
 * change. The shorter record form forwards to the longer one; that one, Set and Edit change the
 * map, then call the observer before the shared lock is released.
 */
#include "vantor-server/server/status_channel.h"

#include "zavt/date_time.h"

std::string StatusDateNow() { return ZAVT::DateTime_Now().GetDateTimeDBFormat(); }

// The lock and the observer are borrowed, so both must outlive the channel.
StatusChannel::StatusChannel(std::string name, std::mutex& lock, const Observer* observer)
    : name_(std::move(name)), lock_(lock), observer_(observer) {}

void StatusChannel::WriteRecord(int ret, const char* func, int line, const std::string& desc) {
  WriteRecord(ret, func, line, desc, nullptr, std::string());
}

void StatusChannel::WriteRecord(int ret, const char* func, int line, const std::string& desc,
                                const char* key, const std::string& value) {
  // The date is read before taking the lock: the clock read need not hold
  // back a route that is copying.
  const std::string date = StatusDateNow();
  std::lock_guard guard(lock_);
  map_["ret"] = ret;
  map_["date"] = date;
  map_["func"] = func != nullptr ? func : "";
  map_["line"] = line;
  map_["desc"] = desc;
  // Assigned last, so passing "desc" as key would replace the text just stored.
  if (key != nullptr) map_[key] = value;
  notify();
}

void StatusChannel::Set(const std::string& key, nlohmann::json value) {
  std::lock_guard guard(lock_);
  map_[key] = std::move(value);
  notify();
}

void StatusChannel::Edit(const std::function<void(Map&)>& edit) {
  std::lock_guard guard(lock_);
  // If this throws, changes already made stay and the observer is not told.
  edit(map_);
  notify();
}

StatusChannel::Map StatusChannel::Copy() const {
  std::lock_guard guard(lock_);
  return map_;
}

nlohmann::json StatusChannel::ToJson() const {
  std::lock_guard guard(lock_);
  // An empty channel thus gives {} rather than null.
  nlohmann::json out = nlohmann::json::object();
  for (const auto& [k, v] : map_) out[k] = v;
  return out;
}

nlohmann::json StatusChannel::Get(const std::string& key) const {
  std::lock_guard guard(lock_);
  auto it = map_.find(key);
  return it == map_.end() ? nlohmann::json() : it->second;
}

void StatusChannel::notify() const {
  // The mutex is not recursive, so the observer must not call a channel that shares it.
  if (observer_ != nullptr && *observer_) (*observer_)(name_, map_);
}
