#pragma once
// JSON documents from outside the program (hub replies, uploaded history
// files, request bodies) are parsed with a bound on their nesting.
//
// nlohmann's parser keeps its own stack, but copying, comparing and
// serialising a value recurse once per level of nesting: a reply a few
// kilobytes long nested tens of thousands deep would overflow the thread's
// stack the first time the program copied or logged it. No document the
// program reads from outside is deeper than a handful of levels (a history
// envelope three, a JSON events file four), so one refused past
// kMaxJsonDepth levels loses nothing.
#include <cstddef>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace ZAVT {

constexpr size_t kMaxJsonDepth = 64;

// The deepest nesting of arrays and objects in `text`, brackets inside
// strings not counted; the count stops once it passes `limit`. Text that is
// not JSON gives what the brackets met before its end say.
size_t JsonNestingDepth(std::string_view text, size_t limit = kMaxJsonDepth);

// `text` parsed, or a discarded value (is_discarded()) when it is not JSON or
// is nested deeper than kMaxJsonDepth; `why`, when given, then says which.
nlohmann::json ParseOutsideJson(std::string_view text, std::string* why = nullptr);

}  // namespace ZAVT
