#pragma once
// Status channels: where every step of a server leaves its last progress
// record for the status routes.
//
// A channel is an ordered map from key to JSON value that keeps the last
// value written under each key; nothing is ever removed. The eight channels
// of one server share one lock, held for a whole record (or a whole group of
// keys written together), so a route copying a channel never sees half of a
// record.
//
// The numbers in a record are of two kinds.
// - Fixed identifiers: the "line" of the records of every step outside the
//   schema check, and the bracketed numbers inside status texts ("Sinc.
//   Check [186]...", "Iniciando [1263]"), name one place of one step that
//   the suite's clients and the operators know and look for. They never
//   follow the code when it moves: keep every value as it is, and give a
//   new place a number of its own. Where two failures of one step share a
//   line number, their texts tell them apart.
// - Source lines: the records of the schema check's steps (schema_step.h)
//   carry the `__LINE__` of the place that declares them, and their progress
//   texts ("Sinc. Check table %d") name that number; they move with the
//   code, and each writer still has a number of its own.
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

// The values of "ret" in a status record.
enum StatusRetCode : int {
  kStatusDone = 0,
  kStatusCommandFailed = 1,
  kStatusWaiting = 3,            // in progress or waiting
  kStatusLoadFailed = 7,         // a record could not be loaded (migration step)
  kStatusHubConnected = 37,
  kStatusHubNotConnected = 39,
  kStatusDatabaseFailure = 40,
  kStatusSyncDisabled = 41,
};

// The time a record carries: the local time now in the database format.
std::string StatusDateNow();

class StatusChannel {
 public:
  using Map = std::map<std::string, nlohmann::json>;
  // Called under the lock after every write with the channel's name and its
  // whole content (tests watch the order of records through it).
  using Observer = std::function<void(const std::string& channel, const Map& content)>;

  // `lock` is the server's one channel lock; `observer` may be null or empty.
  StatusChannel(std::string name, std::mutex& lock, const Observer* observer);
  StatusChannel(const StatusChannel&) = delete;
  StatusChannel& operator=(const StatusChannel&) = delete;

  const std::string& name() const { return name_; }

  // The whole record: "ret", "date" (now), "func", "line", "desc", in this
  // order, under one hold of the lock.
  void WriteRecord(int ret, const char* func, int line, const std::string& desc);
  // The same and one more key (an error text, "err" or "error"), when `key`
  // is not null; a record without it leaves the key as it was.
  void WriteRecord(int ret, const char* func, int line, const std::string& desc, const char* key,
                   const std::string& value);
  // One key.
  void Set(const std::string& key, nlohmann::json value);
  // Several keys written together under one hold of the lock; `edit` must
  // not touch another channel of the same server.
  void Edit(const std::function<void(Map&)>& edit);

  // Copies for readers (the status routes).
  Map Copy() const;
  nlohmann::json ToJson() const;
  // The value under `key`; null when there is none.
  nlohmann::json Get(const std::string& key) const;

 private:
  void notify() const;  // lock held

  const std::string name_;
  std::mutex& lock_;
  const Observer* observer_;
  Map map_;  // guarded by lock_
};
