/*
 * Holds the simulated device tables in memory, all behind one mutex. Each HubDeviceRecords method
 * takes the lock for its whole body and hands out copies, so callers never hold a reference into a
 * table that another thread may change. Two calls in a row are two separate steps, and anything
 * that must be atomic needs a method of its own. No method calls another while holding the lock,
 * which a plain mutex would not allow.
 */
#include "hub_device_records.h"

#include <algorithm>
#include <cstdlib>

namespace hubsim {

// Takes the number the line begins with: "12 door" gives 12. A line that begins with no number
// counts as type 0.
int HubStoredEvent::type() const { return std::atoi(line.c_str()); }

// Replaces the whole record of that id, its received list included.
void HubDeviceRecords::putMaster(HubMaster master) {
  std::lock_guard lock(mutex_);
  masters_[master.id] = std::move(master);
}

std::optional<HubMaster> HubDeviceRecords::master(uint32_t id) const {
  std::lock_guard lock(mutex_);
  const auto it = masters_.find(id);
  if (it == masters_.end()) return std::nullopt;
  return it->second;
}

std::vector<HubMaster> HubDeviceRecords::masters() const {
  std::lock_guard lock(mutex_);
  std::vector<HubMaster> out;
  for (const auto& [id, m] : masters_) out.push_back(m);
  return out;
}

// Appends to the master's received list; for an unknown id nothing is recorded and the result is
// false.
bool HubDeviceRecords::noteSent(uint32_t id, const std::string& what) {
  std::lock_guard lock(mutex_);
  const auto it = masters_.find(id);
  if (it == masters_.end()) return false;
  it->second.received.push_back(what);
  return true;
}

// Master and name together form the key, so two masters can each have a file of the same name. The
// master itself need not be in masters_, and an existing file is overwritten.
void HubDeviceRecords::putFile(uint32_t master, const std::string& name, const std::string& bytes) {
  std::lock_guard lock(mutex_);
  files_[{master, name}] = bytes;
}

std::optional<std::string> HubDeviceRecords::file(uint32_t master, const std::string& name) const {
  std::lock_guard lock(mutex_);
  const auto it = files_.find({master, name});
  if (it == files_.end()) return std::nullopt;
  return it->second;
}

bool HubDeviceRecords::eraseFile(uint32_t master, const std::string& name) {
  std::lock_guard lock(mutex_);
  return files_.erase({master, name}) != 0;
}

std::map<std::pair<uint32_t, std::string>, std::string> HubDeviceRecords::files() const {
  std::lock_guard lock(mutex_);
  return files_;
}

void HubDeviceRecords::setConfig(const std::string& key, const std::string& value) {
  std::lock_guard lock(mutex_);
  configs_[key] = value;
}

// An empty optional means the key is not set, which callers can tell from a value set to empty
// text.
std::optional<std::string> HubDeviceRecords::config(const std::string& key) const {
  std::lock_guard lock(mutex_);
  const auto it = configs_.find(key);
  if (it == configs_.end()) return std::nullopt;
  return it->second;
}

std::map<std::string, std::string> HubDeviceRecords::configs() const {
  std::lock_guard lock(mutex_);
  return configs_;
}

// Id 0 asks for the next free id; any other is kept as given, without a check for duplicates. On a
// fresh table, 0 gets 1, then 10 stays 10, and the next 0 gets 11.
uint32_t HubDeviceRecords::addStoredEvent(HubStoredEvent event) {
  std::lock_guard lock(mutex_);
  if (event.id == 0) event.id = nextEventId_;
  // The max keeps the counter from falling back when an event arrives with a low id of its own.
  nextEventId_ = std::max(nextEventId_, event.id + 1);
  storedEvents_.push_back(std::move(event));
  return storedEvents_.back().id;
}

// Searches in list order, so with duplicate ids the first one is returned.
std::optional<HubStoredEvent> HubDeviceRecords::storedEvent(uint32_t id) const {
  std::lock_guard lock(mutex_);
  for (const HubStoredEvent& e : storedEvents_)
    if (e.id == id) return e;
  return std::nullopt;
}

std::vector<HubStoredEvent> HubDeviceRecords::storedEvents() const {
  std::lock_guard lock(mutex_);
  return storedEvents_;
}

// kAllStoredEvents empties the list, and an id not found changes nothing. nextEventId_ stays as it
// is, so erased ids are not handed out again before clear().
void HubDeviceRecords::eraseStoredEvent(uint32_t id) {
  std::lock_guard lock(mutex_);
  std::erase_if(storedEvents_,
                [&](const HubStoredEvent& e) { return id == kAllStoredEvents || e.id == id; });
}

// The type is parsed from each line as it is compared, so type 0 also removes lines that begin
// with no number.
void HubDeviceRecords::eraseStoredEventsOfType(int type) {
  std::lock_guard lock(mutex_);
  std::erase_if(storedEvents_, [&](const HubStoredEvent& e) { return e.type() == type; });
}

// Moves the event to the end of the list and keeps the others in order: with ids 1, 2, 3, 4,
// readAfter(2) leaves 1, 3, 4, 2. An event already last stays there and still gives true.
bool HubDeviceRecords::readAfter(uint32_t id) {
  std::lock_guard lock(mutex_);
  const auto it = std::find_if(storedEvents_.begin(), storedEvents_.end(),
                               [&](const HubStoredEvent& e) { return e.id == id; });
  if (it == storedEvents_.end()) return false;
  std::rotate(it, it + 1, storedEvents_.end());
  return true;
}

void HubDeviceRecords::addCode(HubIssuedCode code) {
  std::lock_guard lock(mutex_);
  codes_.push_back(std::move(code));
}

// Kind and code must both match; if a code was issued twice, the earlier record is returned.
std::optional<HubIssuedCode> HubDeviceRecords::findCode(const std::string& kind,
                                                       const std::string& code) const {
  std::lock_guard lock(mutex_);
  for (const HubIssuedCode& c : codes_)
    if (c.kind == kind && c.code == code) return c;
  return std::nullopt;
}

std::vector<HubIssuedCode> HubDeviceRecords::codes() const {
  std::lock_guard lock(mutex_);
  return codes_;
}

// Numbers run 1, 2, 3, ... from the table's size. This stays unique because serials are never
// removed one by one, only all together in clear().
uint32_t HubDeviceRecords::nextSerial(const std::string& text) {
  std::lock_guard lock(mutex_);
  const auto serial = static_cast<uint32_t>(serials_.size() + 1);
  serials_.emplace_back(serial, text);
  return serial;
}

std::vector<std::pair<uint32_t, std::string>> HubDeviceRecords::serials() const {
  std::lock_guard lock(mutex_);
  return serials_;
}

void HubDeviceRecords::addMessage(HubMessage message) {
  std::lock_guard lock(mutex_);
  messages_.push_back(std::move(message));
}

std::vector<HubMessage> HubDeviceRecords::messages() const {
  std::lock_guard lock(mutex_);
  return messages_;
}

void HubDeviceRecords::noteHubCommand(const std::string& what) {
  std::lock_guard lock(mutex_);
  hubCommands_.push_back(what);
}

std::vector<std::string> HubDeviceRecords::hubCommands() const {
  std::lock_guard lock(mutex_);
  return hubCommands_;
}

// Text and key change under one lock, so dbConnection() never pairs a new text with an old key.
void HubDeviceRecords::setDbConnection(const std::string& clear,
                                       const std::array<uint8_t, 16>& key) {
  std::lock_guard lock(mutex_);
  dbConnection_ = clear;
  dbKey_ = key;
}

std::pair<std::string, std::array<uint8_t, 16>> HubDeviceRecords::dbConnection() const {
  std::lock_guard lock(mutex_);
  return {dbConnection_, dbKey_};
}

// Adds behind the cards already loaded, so those are issued first.
void HubDeviceRecords::loadKioskCards(const std::vector<std::string>& cards) {
  std::lock_guard lock(mutex_);
  kiosk_.cards.insert(kiosk_.cards.end(), cards.begin(), cards.end());
}

// Takes the card at the front and notes it as issued in the same step. With no cards left it
// returns an empty optional and records nothing.
std::optional<std::string> HubDeviceRecords::issueKioskCard() {
  std::lock_guard lock(mutex_);
  if (kiosk_.cards.empty()) return std::nullopt;
  std::string card = kiosk_.cards.front();
  kiosk_.cards.pop_front();
  kiosk_.issued.push_back(card);
  return card;
}

void HubDeviceRecords::noteKioskEject() {
  std::lock_guard lock(mutex_);
  ++kiosk_.ejected;
}

HubKiosk HubDeviceRecords::kiosk() const {
  std::lock_guard lock(mutex_);
  return kiosk_;
}

// One lock covers the whole reset, so no other thread sees it half done. A table added to this
// class has to be cleared here too, and event ids start from 1 again.
void HubDeviceRecords::clear() {
  std::lock_guard lock(mutex_);
  masters_.clear();
  files_.clear();
  configs_.clear();
  storedEvents_.clear();
  nextEventId_ = 1;
  codes_.clear();
  serials_.clear();
  messages_.clear();
  hubCommands_.clear();
  dbConnection_.clear();
  dbKey_.fill(0);
  kiosk_ = HubKiosk{};
}

}  // namespace hubsim
