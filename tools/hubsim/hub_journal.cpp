/*
 * Records requests in order and later fills in what each was answered, with the packets split into
 * parts and rendered as log text. add() hands out a sequence number; answer() uses it to find the
 * entry again, decodes the reply into it and passes a copy to the listener. One mutex guards the
 * entries, the counter and the listener.
 */
#include "hub_journal.h"

#include <cctype>
#include <cstdio>

namespace hubsim {
namespace {

std::string hex(const std::string& bytes, size_t limit = 64) {
  std::string out;
  char b[4];
  for (size_t i = 0; i < bytes.size() && i < limit; ++i) {
    std::snprintf(b, sizeof b, "%02x", static_cast<unsigned char>(bytes[i]));
    if (!out.empty()) out += ' ';
    out += b;
  }
  if (bytes.size() > limit) out += " ...";
  return out;
}

char printable(char c) { return std::isprint(static_cast<unsigned char>(c)) ? c : '?'; }

}  // namespace

DecodedPacket DecodedPacket::decode(const std::string& packet) {
  DecodedPacket d;
  if (packet.size() < 4) return d;
  d.valid = true;
  d.group = packet[0];
  d.command = packet[1];
  d.byte2 = static_cast<uint8_t>(packet[2]);
  d.selector = static_cast<uint8_t>(packet[3]);
  // A packet of five to seven bytes is still valid, but its bytes after the fourth show up in no
  // field.
  if (packet.size() >= 8) {
    d.hasArgument = true;
    uint32_t v = 0;
    // Shifted as unsigned and converted to signed afterwards: 00 00 01 02 gives 258, ff ff ff ff
    // gives -1.
    for (int i = 4; i < 8; ++i) v = (v << 8) | static_cast<unsigned char>(packet[i]);
    d.argument = static_cast<int32_t>(v);
    d.payload = packet.substr(8);
  }
  return d;
}

std::string DecodedPacket::text() const {
  if (!valid) return "(not a packet)";
  char head[64];
  std::snprintf(head, sizeof head, "%c%c %02x %02x", printable(group), printable(command), byte2,
                selector);
  std::string out = head;
  if (hasArgument) out += " arg=" + std::to_string(argument);
  if (!payload.empty()) out += " payload=[" + hex(payload) + "]";
  return out;
}

std::string JournalEntry::text() const {
  std::string out = "#" + std::to_string(sequence) + " conn " + std::to_string(connection) + " " +
                    method + " " + path + (query.empty() ? "" : "?" + query) + " " + packet.text();
  if (replied)
    out += " -> " + std::to_string(httpStatus) + (httpStatus == 200 ? " " + reply.text() : "");
  if (!note.empty()) out += " (" + note + ")";
  return out;
}

uint64_t Journal::add(JournalEntry entry) {
  std::lock_guard lock(mutex_);
  entry.sequence = next_++;
  entries_.push_back(std::move(entry));
  return entries_.back().sequence;
}

void Journal::answer(uint64_t sequence, int httpStatus, const std::string& body,
                     const std::string& note) {
  JournalEntry copy;
  std::function<void(const JournalEntry&)> listener;
  {
    std::lock_guard lock(mutex_);
    for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) {
      if (it->sequence != sequence) continue;
      it->replied = true;
      it->httpStatus = httpStatus;
      it->replyBody = body;
      it->reply = DecodedPacket::decode(body);
      it->note = note;
      copy = *it;
      listener = listener_;
      break;
    }
  }
  // Runs after the lock is released, so the listener may call the journal itself. Sequence 0 means
  // that no entry matched, as next_ starts at 1.
  if (listener && copy.sequence != 0) listener(copy);
}

std::vector<JournalEntry> Journal::entries() const {
  std::lock_guard lock(mutex_);
  return entries_;
}

size_t Journal::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

void Journal::clear() {
  std::lock_guard lock(mutex_);
  // next_ keeps counting, so a late answer to a cleared entry finds nothing instead of hitting a
  // newer entry.
  entries_.clear();
}

void Journal::setListener(std::function<void(const JournalEntry&)> listener) {
  std::lock_guard lock(mutex_);
  listener_ = std::move(listener);
}

}  // namespace hubsim
