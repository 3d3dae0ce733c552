#pragma once
// The simulated hub's tables, as the user and media packets carry them. The
// end-to-end tests compare database rows with these records.
//
// Texts are kept as the hub stores them: Latin-1 bytes from the wire.
#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace hubsim {

// Hub ids of users and media run from 1 to this.
inline constexpr uint32_t kMaxHubId = 250000;

struct HubUser {
  uint32_t id = 0;
  // The user text: the name alone, or the structured form (each of its
  // seventeen fields preceded by the byte 0x04).
  std::string text;
  std::array<uint8_t, 3> bytes{};  // first, second and third user byte
  struct Counters {
    uint32_t uses = 0;
    int32_t vacancy = 0;
  } counters;

  bool structured() const { return !text.empty() && text.front() == '\x04'; }
  // The fields of a structured text (name first); the name alone otherwise.
  std::vector<std::string> fields() const;
};

struct HubMedia {
  uint32_t id = 0;
  uint32_t ownerId = 0;  // hub user id
  uint8_t hubType = 0;
  uint8_t enabled = 0;
  uint32_t first = 0;   // the two numbers of the medium
  uint32_t second = 0;
  std::array<uint8_t, 20> groups{};  // byte 0 is 90; byte k+1 is group k + 1, or 0
  std::string description;
  std::string templateBytes;  // hub types 5 and 12
  uint16_t templatePosition = 0;
};

// Counters the hub keeps. User and vacancy counters live in the user's record
// (HubUser::counters); the others in a table of their own, by id (pass-back
// entries by a pair of ids).
enum class CounterKind { media, user, group, slave, passBack, vacancy };
// An id that stands for every id.
inline constexpr uint32_t kAllIds = 0xFFFFFFFF;

// Thread-safe: the connection threads of the simulator and the test read and
// write the tables at the same time. Every read gives a copy.
class HubRecords {
 public:
  // Stores the user; id 0 takes the lowest free id. The id stored, or 0
  // when every id is taken or the id is out of range.
  uint32_t putUser(HubUser user);
  std::optional<HubUser> user(uint32_t id) const;
  bool eraseUser(uint32_t id);
  std::vector<HubUser> users() const;  // by id

  uint32_t putMedia(HubMedia media);
  std::optional<HubMedia> media(uint32_t id) const;
  bool eraseMedia(uint32_t id);
  std::vector<HubMedia> allMedia() const;  // by id

  // The lowest id no user (medium) has, or 0 when all are taken.
  uint32_t lowestFreeUserId() const;
  uint32_t lowestFreeMediaId() const;

  // Sets a counter; a user or vacancy counter only of a user the table holds
  // (false otherwise).
  bool setCounter(CounterKind kind, uint32_t id, int32_t value, uint32_t second = 0);
  // 0 when there is none.
  int32_t counter(CounterKind kind, uint32_t id, uint32_t second = 0) const;
  // Zeroes the counters of `id` (kAllIds: every id); `second` narrows the
  // pass-back entries the same way.
  void eraseCounters(CounterKind kind, uint32_t id, uint32_t second = kAllIds);

  // Users and media go, counters stay.
  void clearUsersAndMedia();
  // Everything: users, media and counters.
  void clear();

 private:
  mutable std::mutex mutex_;
  std::map<uint32_t, HubUser> users_;  // guarded by mutex_
  std::map<uint32_t, HubMedia> media_;  // guarded by mutex_
  // Guarded by mutex_: (kind, id, second id) -> value.
  std::map<std::tuple<CounterKind, uint32_t, uint32_t>, int32_t> counters_;
};

}  // namespace hubsim
