#pragma once
// JSON files from outside the program read without ever holding more of them
// than a bound: the text is read in chunks and parsed event by event
// (nlohmann's SAX interface), and only what the caller asks for is built as
// values, each within bounds on its nesting and on how many values it holds.
// A document of millions of tiny values ("[{},{},…]", about 90 bytes each
// once built) never becomes one value.
//
// As ReadJSON (s_file.h), a file that is not well-formed UTF-8 is read as
// Latin-1, the hubs' encoding.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "zavt/json_bounds.h"

namespace ZAVT {

struct JsonFileBounds {
  // Levels of arrays and objects, counted from the built value.
  size_t maxDepth = kMaxJsonDepth;
  // Values one built value may hold, itself included: every object, array,
  // text, number, boolean and null counts one.
  uint64_t maxValues = UINT64_MAX;
};

enum class JsonFileResult {
  read,
  unreadable,  // the file cannot be opened or read
  notJson,
  tooDeep,     // nested deeper than the bound
  tooLarge,    // a value to build holds more values than the bound
};

// The whole file as one value, built within `bounds`. Except for `read`,
// `why` (when given) says what failed: "not JSON", "nested deeper than 64
// levels", "more than N values", or the system's reason.
JsonFileResult ReadJsonFile(const char* path, const JsonFileBounds& bounds, nlohmann::json* out,
                            std::string* why = nullptr);

// The shape of a file whose top value should be an object, read without
// building anything: the kind of the top value and, for each name asked
// for, the kind of its member and where it stands among the top object's
// members (a name given twice counts as its last value, as a built
// document keeps it). The whole file is read, so a file that is `read` is
// JSON throughout. Nothing is built, so its nesting is not bounded here:
// what is built of it later is (ForEachJsonArrayElement bounds each
// element on its own).
struct JsonFileShape {
  struct Member {
    nlohmann::json::value_t kind = nlohmann::json::value_t::discarded;  // discarded: absent
    size_t position = 0;
  };
  nlohmann::json::value_t top = nlohmann::json::value_t::discarded;
  std::map<std::string, Member> members;
  // Read as Latin-1 (it is not well-formed UTF-8): the next passes over it
  // must be too.
  bool latin1 = false;

  // The member `name` when it is there with the kind `test` accepts.
  const Member* member(const std::string& name,
                       bool (*test)(nlohmann::json::value_t kind)) const;
};
JsonFileResult ScanJsonFile(const char* path, const std::vector<std::string>& names,
                            JsonFileShape* shape, std::string* why = nullptr);

// Kind tests for JsonFileShape::member.
bool IsJsonNumber(nlohmann::json::value_t kind);
bool IsJsonText(nlohmann::json::value_t kind);
bool IsJsonArray(nlohmann::json::value_t kind);

// The elements of the array that stands at `position` among the members of
// the top object of a file ScanJsonFile read (`latin1` as it found), handed
// to `each` one at a time, in order, each built within `bounds`; an element
// over the bounds is handed as a discarded value (is_discarded()) with the
// reason in `refused`, and its rest is skipped. `each` returns false to stop:
// the rest of the file is not read. `read` when the array ended or `each`
// stopped; else `why` as for ReadJsonFile.
JsonFileResult ForEachJsonArrayElement(
    const char* path, bool latin1, size_t position, const JsonFileBounds& bounds,
    const std::function<bool(nlohmann::json& element, const std::string& refused)>& each,
    std::string* why = nullptr);

}  // namespace ZAVT
