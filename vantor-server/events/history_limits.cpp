#include "vantor-server/events/history_limits.h"

#include "zavt/settings.h"

namespace {

// A 75 MB envelope was seen on a real site; 64 MiB of CSV lines is about
// 300,000 events. Text compresses about tenfold: 100 times is far beyond any
// real events file, and far below the thousandfold of a crafted one.
constexpr long kDefaultDownloadMaxBytes = 64L * 1024 * 1024;
constexpr long kDefaultInflateMaxBytes = 64L * 1024 * 1024;
constexpr long kDefaultInflateMaxRatio = 100;
// At the import's pace a million events is a few hours of work.
constexpr long kDefaultMaxEventsPerFile = 1000000;

struct Bound {
  const char* key;
  long fallback;
  uint64_t HistoryLimits::*field;
};
constexpr Bound kBounds[] = {
    {"history_download_max_bytes", kDefaultDownloadMaxBytes, &HistoryLimits::downloadMaxBytes},
    {"history_inflate_max_bytes", kDefaultInflateMaxBytes, &HistoryLimits::inflateMaxBytes},
    {"history_inflate_max_ratio", kDefaultInflateMaxRatio, &HistoryLimits::inflateMaxRatio},
    {"history_max_events_per_file", kDefaultMaxEventsPerFile, &HistoryLimits::maxEventsPerFile},
};

}  // namespace

uint64_t HistoryLimits::InflateBound(uint64_t compressedBytes) const {
  const uint64_t proportional = compressedBytes > UINT64_MAX / inflateMaxRatio
                                    ? UINT64_MAX
                                    : compressedBytes * inflateMaxRatio;
  return proportional < inflateMaxBytes ? proportional : inflateMaxBytes;
}

HistoryLimits CurrentHistoryLimits() {
  HistoryLimits limits;
  auto& settings = vantor::Settings::instance();
  for (const Bound& b : kBounds) {
    const auto value = settings.getInt(b.key, b.fallback);
    limits.*(b.field) = static_cast<uint64_t>(value && *value >= 1 ? *value : b.fallback);
  }
  return limits;
}

bool CheckHistorySettings(std::string* key, std::string* problem) {
  auto& settings = vantor::Settings::instance();
  for (const Bound& b : kBounds) {
    const auto value = settings.getInt(b.key, b.fallback);
    if (value && *value >= 1) continue;
    if (key != nullptr) *key = b.key;
    if (problem != nullptr) *problem = "must be a whole number from 1 up";
    return false;
  }
  return true;
}
