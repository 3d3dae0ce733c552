/*
 * Keeps users, media and counters in ordered maps behind one mutex. Each public method of
 * HubRecords takes the lock once and then works through the unlocked helpers below, which must not
 * lock again because std::mutex is not recursive. Records go in by value and come out as copies,
 * so no reference into a map escapes the lock. User and vacancy counters are part of the user
 * record and therefore share its lifetime.
 */
#include "hub_records.h"

namespace hubsim {
namespace {

// Relies on std::map walking ids in ascending order: with 1, 2 and 4 taken, the walk stops at 4
// with expect at 3. An empty table gives 1, and a full one runs past kMaxHubId and gives 0.
template <typename Map>
uint32_t lowestFree(const Map& table) {
  uint32_t expect = 1;
  for (const auto& [id, record] : table) {
    if (id != expect) break;
    ++expect;
  }
  return expect <= kMaxHubId ? expect : 0;
}

// An id already in the table has its whole record replaced, so putting a user again also
// overwrites that user's counters with those in the new record.
template <typename Map, typename Record>
uint32_t put(Map& table, Record record) {
  if (record.id == 0) record.id = lowestFree(table);
  if (record.id == 0 || record.id > kMaxHubId) return 0;
  // The id is saved first because the record is moved from on the next line.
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
  // Starts behind the leading 0x04, which would otherwise yield an empty first field. The bytes 04
  // 'A' 04 04 'B' give "A", "" and "B"; empty fields are kept so that positions hold.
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

bool HubRecords::setCounter(CounterKind kind, uint32_t id, int32_t value, uint32_t second) {
  std::lock_guard lock(mutex_);
  if (kind == CounterKind::user || kind == CounterKind::vacancy) {
    auto it = users_.find(id);
    if (it == users_.end()) return false;
    if (kind == CounterKind::user)
      it->second.counters.uses = static_cast<uint32_t>(value);
    else
      it->second.counters.vacancy = value;
    return true;
  }
  // Only pass-back entries use the second id. Forcing it to 0 for the other kinds keeps one entry
  // per id, whatever the caller passes.
  counters_[{kind, id, kind == CounterKind::passBack ? second : 0}] = value;
  return true;
}

int32_t HubRecords::counter(CounterKind kind, uint32_t id, uint32_t second) const {
  std::lock_guard lock(mutex_);
  if (kind == CounterKind::user || kind == CounterKind::vacancy) {
    auto it = users_.find(id);
    if (it == users_.end()) return 0;
    return kind == CounterKind::user ? static_cast<int32_t>(it->second.counters.uses)
                                     : it->second.counters.vacancy;
  }
  // The key must be built just as in setCounter, or stored values would not be found.
  auto it = counters_.find({kind, id, kind == CounterKind::passBack ? second : 0});
  return it == counters_.end() ? 0 : it->second;
}

void HubRecords::eraseCounters(CounterKind kind, uint32_t id, uint32_t second) {
  std::lock_guard lock(mutex_);
  if (kind == CounterKind::user || kind == CounterKind::vacancy) {
    // These counters are set to zero in place; the user stays in the table.
    for (auto& [userId, user] : users_) {
      if (id != kAllIds && userId != id) continue;
      if (kind == CounterKind::user)
        user.counters.uses = 0;
      else
        user.counters.vacancy = 0;
    }
    return;
  }
  for (auto it = counters_.begin(); it != counters_.end();) {
    const auto& [k, first, other] = it->first;
    // For pass-back, id 7 with second kAllIds removes each pair that starts with 7, while second 9
    // removes only (7, 9). Other kinds ignore second.
    const bool match = k == kind && (id == kAllIds || first == id) &&
                       (kind != CounterKind::passBack || second == kAllIds || other == second);
    // erase returns the following element; advancing the erased iterator would be invalid.
    it = match ? counters_.erase(it) : std::next(it);
  }
}

// Entries in counters_ survive, but user and vacancy counters vanish with their user records.
void HubRecords::clearUsersAndMedia() {
  std::lock_guard lock(mutex_);
  users_.clear();
  media_.clear();
}

void HubRecords::clear() {
  std::lock_guard lock(mutex_);
  users_.clear();
  media_.clear();
  counters_.clear();
}

}  // namespace hubsim
