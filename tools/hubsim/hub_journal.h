#pragma once
// The simulator's journal: every request and what it was answered, with the
// command packet decoded, for tests to assert on and for the program to
// print.
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace hubsim {

// A command packet in its parts (layout: zavt/hub_wire_format.h).
struct DecodedPacket {
  bool valid = false;  // at least the four header bytes
  char group = 0;
  char command = 0;
  uint8_t byte2 = 0;
  uint8_t selector = 0;
  bool hasArgument = false;  // eight bytes or more
  int32_t argument = 0;      // bytes 4-7, big-endian
  std::string payload;       // bytes 8 onwards

  static DecodedPacket decode(const std::string& packet);
  // "U1 00 00 arg=17 payload=[0a 0b ...]" for the logs.
  std::string text() const;
};

struct JournalEntry {
  uint64_t sequence = 0;
  int64_t wallMs = 0;     // system clock, ms since the epoch
  int64_t nominalMs = 0;  // time seam's monotonic clock
  int connection = 0;     // the HTTPS connection it came on
  std::string method;
  std::string path;
  std::string query;
  std::map<std::string, std::string> headers;  // names lower-cased
  std::string body;
  DecodedPacket packet;
  // Filled when answered: HTTP status (0: no reply was sent), the body and
  // a note such as "busy", "held", "unknown command".
  bool replied = false;
  int httpStatus = 0;
  std::string replyBody;
  DecodedPacket reply;
  std::string note;

  std::string text() const;
};

class Journal {
 public:
  // Adds the request; returns its sequence number.
  uint64_t add(JournalEntry entry);
  // Fills in the answer of entry `sequence` and passes the entry to the
  // listener.
  void answer(uint64_t sequence, int httpStatus, const std::string& body, const std::string& note);

  std::vector<JournalEntry> entries() const;
  size_t size() const;
  void clear();
  // Called (outside the journal's lock) with every answered entry.
  void setListener(std::function<void(const JournalEntry&)> listener);

 private:
  mutable std::mutex mutex_;
  // Guarded by mutex_.
  std::vector<JournalEntry> entries_;
  uint64_t next_ = 1;
  std::function<void(const JournalEntry&)> listener_;
};

}  // namespace hubsim
