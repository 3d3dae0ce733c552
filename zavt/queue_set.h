#pragma once
// Small sets shared between threads: each keeps its values in insertion
// order under its own mutex, and holds a value at most once.
#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

namespace ZAVT {

template <typename T>
class sQueueSet {
 public:
  bool exists(const T& value) const {
    std::lock_guard lock(mutex_);
    return std::find(items_.begin(), items_.end(), value) != items_.end();
  }
  // Adds the value unless it is already there; true when it was added.
  bool InsertIfNotExist(const T& value) {
    std::lock_guard lock(mutex_);
    if (std::find(items_.begin(), items_.end(), value) != items_.end()) return false;
    items_.push_back(value);
    return true;
  }
  // Removes the value; true when it was there.
  bool remove(const T& value) {
    std::lock_guard lock(mutex_);
    auto it = std::find(items_.begin(), items_.end(), value);
    if (it == items_.end()) return false;
    items_.erase(it);
    return true;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    items_.clear();
  }
  size_t size() const {
    std::lock_guard lock(mutex_);
    return items_.size();
  }
  // A copy of the values in insertion order, for walking them without
  // holding the lock.
  std::vector<T> items() const {
    std::lock_guard lock(mutex_);
    return items_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<T> items_;  // guarded by mutex_
};

class sQueueInt : public sQueueSet<int> {};
class sQueueString : public sQueueSet<std::string> {};

}  // namespace ZAVT
