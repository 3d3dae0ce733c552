#pragma once
// The fake event bus's journal: each connection, its greeting, the identity
// and every message a client sent, and what the bus did, in order, for tests
// to assert on and for the program to print.
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace eventbus {

struct BusEntry {
  uint64_t sequence = 0;
  int connection = 0;  // 1 for the first accepted connection, ...
  // "connect", "greeting" (text: "CEVENTSJSON" or "CEVENTS"), "identity"
  // (the text as received), "message" (a packet's data; "" for a packet
  // without data), "sent" (data of a packet the bus sent), "error" (a
  // protocol error; the bus closes), "close" (the bus closed: text says
  // why), "disconnect" (the client closed).
  std::string kind;
  std::string text;

  // {"sequence", "connection", "kind", "text"}, plus "json" (the text
  // parsed) for identities and messages that are JSON.
  nlohmann::json toJson() const;
  // "#7 conn 2 message {...}" for the program's output.
  std::string line() const;
};

class BusJournal {
 public:
  void add(int connection, std::string kind, std::string text = "");

  std::vector<BusEntry> entries() const;
  // The entries of one kind, in order.
  std::vector<BusEntry> entries(const std::string& kind) const;
  void clear();
  // Called (outside the journal's lock) with every new entry.
  void setListener(std::function<void(const BusEntry&)> listener);

 private:
  mutable std::mutex mutex_;
  // Guarded by mutex_.
  std::vector<BusEntry> entries_;
  uint64_t next_ = 1;
  std::function<void(const BusEntry&)> listener_;
};

}  // namespace eventbus
