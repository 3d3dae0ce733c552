/*
 * Keeps the bus's events in order under a mutex and renders them as JSON or as a printable line.
 * add() numbers and stores an entry, then hands a copy to the listener; readers get copies too, so
 * they can work without the lock.
 */
#include "bus_journal.h"

#include <cctype>

namespace eventbus {

nlohmann::json BusEntry::toJson() const {
  nlohmann::json out = {{"sequence", sequence}, {"connection", connection}, {"kind", kind},
                        {"text", text}};
  if (kind == "identity" || kind == "message" || kind == "sent") {
    // Text that does not parse gives a discarded value instead of an exception, and the entry then
    // goes out without "json".
    nlohmann::json parsed = nlohmann::json::parse(text, nullptr, false);
    if (!parsed.is_discarded()) out["json"] = std::move(parsed);
  }
  return out;
}

std::string BusEntry::line() const {
  std::string shown;
  for (char c : text.substr(0, 200)) {
    // The cast is needed because isprint() is undefined for negative values. Bytes from 0x80 up
    // are kept so that UTF-8 stays readable.
    const auto u = static_cast<unsigned char>(c);
    shown += std::isprint(u) || u >= 0x80 ? c : '?';
  }
  if (text.size() > 200) shown += " ...";
  return "#" + std::to_string(sequence) + " conn " + std::to_string(connection) + " " + kind +
         (shown.empty() ? "" : " " + shown);
}

void BusJournal::add(int connection, std::string kind, std::string text) {
  BusEntry copy;
  std::function<void(const BusEntry&)> listener;
  {
    std::lock_guard lock(mutex_);
    BusEntry entry;
    entry.sequence = next_++;
    entry.connection = connection;
    entry.kind = std::move(kind);
    entry.text = std::move(text);
    entries_.push_back(entry);
    copy = std::move(entry);
    listener = listener_;
  }
  // Called after the lock is released, so a listener may read the journal without deadlock.
  // Entries added by different threads can therefore reach it out of number order.
  if (listener) listener(copy);
}

std::vector<BusEntry> BusJournal::entries() const {
  std::lock_guard lock(mutex_);
  return entries_;
}

std::vector<BusEntry> BusJournal::entries(const std::string& kind) const {
  std::lock_guard lock(mutex_);
  std::vector<BusEntry> out;
  for (const BusEntry& e : entries_)
    if (e.kind == kind) out.push_back(e);
  return out;
}

void BusJournal::clear() {
  std::lock_guard lock(mutex_);
  // The counter is kept, so numbers never repeat after a clear.
  entries_.clear();
}

void BusJournal::setListener(std::function<void(const BusEntry&)> listener) {
  std::lock_guard lock(mutex_);
  listener_ = std::move(listener);
}

}  // namespace eventbus
