#include "hub_records.h"

namespace hubsim {
namespace {

template <typename Map>
uint32_t lowestFree(const Map& table) {
  uint32_t expect = 1;
  for (const auto& [id, record] : table) {
    if (id != expect) break;
    ++expect;
  }
  return expect <= kMaxHubId ? expect : 0;
}

template <typename Map, typename Record>
uint32_t put(Map& table, Record record) {
  if (record.id == 0) record.id = lowestFree(table);
  if (record.id == 0 || record.id > kMaxHubId) return 0;
  const uint32_t id = record.id;
  table[id] = std::move(record);
  return id;
}

template <typename Map>
auto values(const Map& table) {
  std::vector<typename Map::mapped_type> out;
  out.reserve(table.size());
  for (const auto& [id, record] : table) out.push_back(record);
  return out;
}

}  // namespace

std::vector<std::string> HubUser::fields() const {
  if (!structured()) return {text};
  std::vector<std::string> out;
  size_t start = 1;
  for (;;) {
    const size_t next = text.find('\x04', start);
    out.push_back(text.substr(start, next == std::string::npos ? std::string::npos : next - start));
    if (next == std::string::npos) break;
    start = next + 1;
  }
  return out;
}

uint32_t HubRecords::putUser(HubUser user) {
  std::lock_guard lock(mutex_);
  return put(users_, std::move(user));
}

std::optional<HubUser> HubRecords::user(uint32_t id) const {
  std::lock_guard lock(mutex_);
  auto it = users_.find(id);
  if (it == users_.end()) return std::nullopt;
  return it->second;
}

bool HubRecords::eraseUser(uint32_t id) {
  std::lock_guard lock(mutex_);
  return users_.erase(id) != 0;
}

std::vector<HubUser> HubRecords::users() const {
  std::lock_guard lock(mutex_);
  return values(users_);
}

uint32_t HubRecords::putMedia(HubMedia media) {
  std::lock_guard lock(mutex_);
  return put(media_, std::move(media));
}

std::optional<HubMedia> HubRecords::media(uint32_t id) const {
  std::lock_guard lock(mutex_);
  auto it = media_.find(id);
  if (it == media_.end()) return std::nullopt;
  return it->second;
}

bool HubRecords::eraseMedia(uint32_t id) {
  std::lock_guard lock(mutex_);
  return media_.erase(id) != 0;
}

std::vector<HubMedia> HubRecords::allMedia() const {
  std::lock_guard lock(mutex_);
  return values(media_);
}

uint32_t HubRecords::lowestFreeUserId() const {
  std::lock_guard lock(mutex_);
  return lowestFree(users_);
}

uint32_t HubRecords::lowestFreeMediaId() const {
  std::lock_guard lock(mutex_);
  return lowestFree(media_);
}

void HubRecords::clear() {
  std::lock_guard lock(mutex_);
  users_.clear();
  media_.clear();
}

}  // namespace hubsim
