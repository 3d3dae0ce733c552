#pragma once
// What the history tick reads of the replies of the hub's file service,
// read event by event (nlohmann's SAX interface) instead of as a document:
// no reply, however nested or long, makes the server build a value of it,
// and what is kept is bounded.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// The list reply {"ret": number, "count": number, "data": [{"fname": text}]}.
struct HubFileList {
  // The "fname" of each element of "data" in order, "" where it is missing
  // or not a text: the first kMaxFilesPerPass elements only.
  std::vector<std::string> names;
  // Elements of "data" in all.
  size_t elements = 0;
  // The files a pass takes; the others wait for the next passes (the files
  // a pass brings leave the hub's list).
  static constexpr size_t kMaxFilesPerPass = 10000;
};

// Reads `body` as a list reply. "" with `list` filled, or why it is none:
// the first of the checks that fails (not JSON, no numeric "ret", no numeric
// "count", no array "data"), as the log line says it.
std::string ReadHubFileList(std::string_view body, HubFileList* list);

// True when the file `path` holds a JSON object with a member "dtsend" that
// is a text (the mark of a history envelope as the hub serves it). Only the
// file's bytes are read; no document is built, but the parser holds the
// piece it is reading whole (a text, or a run of brackets and commas, which
// it keeps for its error messages): its memory follows the longest such
// piece, within the download's bound (bench/history_memory.cpp).
bool EnvelopeFileHasDtsend(const std::string& path);
