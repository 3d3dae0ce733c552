#pragma once
// The simulated hub's tables beyond users and media: its master modules and
// their files, its configuration values, the codes it issued, its own stored
// event log, the messages and directives it received, its database
// connection details, and the card-dispenser kiosk beside it. None of them
// touches the user and media tables.
//
// Texts are kept as the hub stores them: Latin-1 bytes from the wire. Safe to
// use from any thread; every read gives a copy.
#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace hubsim {

struct HubMaster {
  uint32_t id = 0;
  bool online = true;  // answers a ping
  // What the module says about itself: the fields of its information text
  // (0 to 11; field 5 is its network address).
  std::vector<std::string> info;
  // What the module was sent, in order: "reset", "key 5", "firmware 2",
  // "bio 34", "events 1", "capture", "fingerprint 9", "string <text>".
  std::vector<std::string> received;
};

// One event of the hub's own log: its id, the 32-bit value, the first text
// and the CSV line.
struct HubStoredEvent {
  uint32_t id = 0;
  uint32_t value = 0;
  std::string firstText;
  std::string line;
  // The event type: the number in the line's first field.
  int type() const;
};

// A code the hub issued: "password" or "barcode".
struct HubIssuedCode {
  std::string kind;
  std::string code;
  uint32_t type = 0;
  uint32_t first = 0;
  uint32_t second = 0;
  std::string from;  // the password's text
};

// A message ('C','5' / 'C','9' / 'C','3') or a directive ('M','8').
struct HubMessage {
  char command = 0;
  std::vector<uint32_t> values;  // the numbers before the text (a directive: address, flag)
  std::string text;
};

struct HubKiosk {
  std::deque<std::string> cards;      // to be issued, first first
  std::vector<std::string> issued;    // issued, in order
  uint32_t ejected = 0;
};

class HubDeviceRecords {
 public:
  void putMaster(HubMaster master);
  std::optional<HubMaster> master(uint32_t id) const;
  std::vector<HubMaster> masters() const;  // by id
  // Notes what a module was sent; false when there is no such module.
  bool noteSent(uint32_t id, const std::string& what);

  void putFile(uint32_t master, const std::string& name, const std::string& bytes);
  std::optional<std::string> file(uint32_t master, const std::string& name) const;
  bool eraseFile(uint32_t master, const std::string& name);
  std::map<std::pair<uint32_t, std::string>, std::string> files() const;

  // Configuration values by their "a;b;c;" key.
  void setConfig(const std::string& key, const std::string& value);
  std::optional<std::string> config(const std::string& key) const;
  std::map<std::string, std::string> configs() const;

  // Adds an event to the log (id 0 takes the next id); the id stored.
  uint32_t addStoredEvent(HubStoredEvent event);
  std::optional<HubStoredEvent> storedEvent(uint32_t id) const;
  // In reading order: the event read next first.
  std::vector<HubStoredEvent> storedEvents() const;
  // kAllStoredEvents erases every one.
  void eraseStoredEvent(uint32_t id);
  void eraseStoredEventsOfType(int type);
  // The event goes to the end of the reading order; false when unknown.
  bool readAfter(uint32_t id);

  void addCode(HubIssuedCode code);
  std::optional<HubIssuedCode> findCode(const std::string& kind, const std::string& code) const;
  std::vector<HubIssuedCode> codes() const;
  // The next serial number of the production command (from 1).
  uint32_t nextSerial(const std::string& text);
  std::vector<std::pair<uint32_t, std::string>> serials() const;

  void addMessage(HubMessage message);
  std::vector<HubMessage> messages() const;
  // The hub-level commands received ("exit", "cmedia reset").
  void noteHubCommand(const std::string& what);
  std::vector<std::string> hubCommands() const;

  // The database connection details the hub answers, in clear ("B;A;C"),
  // and the 16-byte key it enciphers them under.
  void setDbConnection(const std::string& clear, const std::array<uint8_t, 16>& key);
  std::pair<std::string, std::array<uint8_t, 16>> dbConnection() const;

  void loadKioskCards(const std::vector<std::string>& cards);
  // The next card to issue (it goes to the issued list); nothing when empty.
  std::optional<std::string> issueKioskCard();
  void noteKioskEject();
  HubKiosk kiosk() const;

  void clear();

 private:
  mutable std::mutex mutex_;
  // Guarded by mutex_.
  std::map<uint32_t, HubMaster> masters_;
  std::map<std::pair<uint32_t, std::string>, std::string> files_;
  std::map<std::string, std::string> configs_;
  std::vector<HubStoredEvent> storedEvents_;  // in reading order
  uint32_t nextEventId_ = 1;
  std::vector<HubIssuedCode> codes_;
  std::vector<std::pair<uint32_t, std::string>> serials_;
  std::vector<HubMessage> messages_;
  std::vector<std::string> hubCommands_;
  std::string dbConnection_;
  std::array<uint8_t, 16> dbKey_{};
  HubKiosk kiosk_;
};

// The id of a stored-event delete that erases them all.
inline constexpr uint32_t kAllStoredEvents = 0xFFFFFFFF;

}  // namespace hubsim
