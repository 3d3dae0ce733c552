#pragma once
// Bounds on what the history road takes from a hub: how many bytes a reply
// of its file service may bring, how far a compressed element of an envelope
// may grow, how many events one events file may hold. A hub that sends more
// is refused (the rest of the file, the element, or the download), so no
// hub can fill the server's memory or its folders, or hold its history
// worker for days.
//
// Settings (README), read at every pass:
//   history_download_max_bytes   the list reply and each downloaded file (64 MiB)
//   history_inflate_max_bytes    no element inflates further than this (64 MiB)
//   history_inflate_max_ratio    ... nor further than this many times its
//                                compressed size (100)
//   history_max_events_per_file  lines of a CSV file or events of a JSON one (1,000,000)
#include <cstdint>
#include <string>

struct HistoryLimits {
  uint64_t downloadMaxBytes = 0;
  uint64_t inflateMaxBytes = 0;
  uint64_t inflateMaxRatio = 0;
  uint64_t maxEventsPerFile = 0;

  // How far an element of `compressedBytes` may inflate: the smaller of
  // inflateMaxBytes and inflateMaxRatio times its size, so the absolute
  // bound holds for an element of any size.
  uint64_t InflateBound(uint64_t compressedBytes) const;
};

// The bounds the settings give now (a bad value, refused at start-up, gives
// the default).
HistoryLimits CurrentHistoryLimits();

// False with the key and the problem when one of the settings above is not a
// whole number from 1 up.
bool CheckHistorySettings(std::string* key, std::string* problem);
