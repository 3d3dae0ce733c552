/*
 * Keeps one entry per failing road, from its first failure until it works again, and uses it to
 * choose the log level of each failure. Failed opens or updates the entry, and Worked removes it
 * and logs how long it lasted. The map is shared under one lock, which is released before a line
 * is written.
 */
#include "vantor-server/server/outage_report.h"

#include <cctype>

#include "zavt/time_seam.h"

namespace {

// The reason without the line break libpq ends its messages with, so that a
// database's reason is the same one whoever met it (some callers trim it).
std::string trimmed(const std::string& reason) {
  size_t end = reason.size();
  while (end > 0 && std::isspace(static_cast<unsigned char>(reason[end - 1])) != 0) --end;
  return reason.substr(0, end);
}

// The reason as outages compare it: every run of digits stands for any.
std::string shape(const std::string& reason) {
  // Each run of digits becomes one '#': "timeout after 1500 ms" and "timeout after 20 ms" both
  // give "timeout after # ms", while "1.5" gives "#.#".
  std::string out;
  out.reserve(reason.size());
  bool inNumber = false;
  for (const char c : reason) {
    const bool digit = std::isdigit(static_cast<unsigned char>(c)) != 0;
    if (!digit) out += c;
    else if (!inNumber) out += '#';
    inNumber = digit;
  }
  return out;
}

}  // namespace

OutageReport::OutageReport(int clientId) : clientId_(clientId) {}

void OutageReport::Failed(const std::string& road, const std::string& given,
                          vantor::log::Level level, const char* func, int line) {
  const std::string reason = trimmed(given);
  bool tell;
  {
    std::lock_guard hold(lock_);
    // An existing entry is left as it is, so sinceMs keeps the time of the first failure.
    auto [it, first] = failing_.try_emplace(road);
    Outage& outage = it->second;
    if (first) outage.sinceMs = vantor::timeseam::monotonicMs();
    ++outage.failures;
    // The size test comes first: once the set is full nothing more is inserted, and further new
    // reasons go to debug.
    tell = outage.reasons.size() < kReasonsKept && outage.reasons.insert(shape(reason)).second;
  }
  const std::string text = vantor::log::Excerpt(reason);
  vantor::log::write(tell ? level : vantor::log::Level::debug, func, line, "clienteid: %d %s: %s",
                     clientId_, road.c_str(), text.c_str());
}

void OutageReport::Worked(const std::string& road, const std::string& what, const char* func,
                          int line) {
  int64_t sinceMs;
  {
    std::lock_guard hold(lock_);
    const auto it = failing_.find(road);
    if (it == failing_.end()) return;
    // Copied before the erase, which destroys the entry. The told reasons go with it, so the same
    // reason is told again in the next outage.
    sinceMs = it->second.sinceMs;
    failing_.erase(it);
  }
  vantor::log::write(vantor::log::Level::info, func, line, "clienteid: %d %s: %s; fora por %s",
                     clientId_, road.c_str(), what.c_str(),
                     Duration(vantor::timeseam::monotonicMs() - sinceMs).c_str());
}

bool OutageReport::IsFailing(const std::string& road) const {
  std::lock_guard hold(lock_);
  return failing_.count(road) > 0;
}

std::string OutageReport::ReasonText(const std::string& reason) {
  return vantor::log::Excerpt(trimmed(reason));
}

uint64_t OutageReport::Failures(const std::string& road) const {
  std::lock_guard hold(lock_);
  const auto it = failing_.find(road);
  return it == failing_.end() ? 0 : it->second.failures;
}

std::string OutageReport::Duration(int64_t ms) {
  // Shows at most two units and drops the remainder: 3725 s gives "1 h 2 min", 7200 s gives "2 h".
  // Zero or negative input gives "0 s".
  const int64_t s = ms > 0 ? ms / 1000 : 0;
  const auto n = [](int64_t v, const char* unit) { return std::to_string(v) + " " + unit; };
  if (s < 60) return n(s, "s");
  if (s < 3600) return n(s / 60, "min") + (s % 60 != 0 ? " " + n(s % 60, "s") : "");
  if (s < 86400) return n(s / 3600, "h") + (s / 60 % 60 != 0 ? " " + n(s / 60 % 60, "min") : "");
  return n(s / 86400, "d") + (s / 3600 % 24 != 0 ? " " + n(s / 3600 % 24, "h") : "");
}
