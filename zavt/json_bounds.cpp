#include "zavt/json_bounds.h"

namespace ZAVT {

size_t JsonNestingDepth(std::string_view text, size_t limit) {
  size_t depth = 0, deepest = 0;
  bool inString = false, escaped = false;
  for (const char c : text) {
    if (inString) {
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        inString = false;
      continue;
    }
    switch (c) {
      case '"':
        inString = true;
        break;
      case '[':
      case '{':
        if (++depth > deepest) deepest = depth;
        if (deepest > limit) return deepest;
        break;
      case ']':
      case '}':
        if (depth > 0) --depth;
        break;
      default:
        break;
    }
  }
  return deepest;
}

nlohmann::json ParseOutsideJson(std::string_view text, std::string* why) {
  // The parser meets the same brackets outside strings as the scan does, up
  // to the first fault of a text that is not JSON, so a text that passes
  // the scan never makes a value deeper than the bound.
  if (JsonNestingDepth(text) > kMaxJsonDepth) {
    if (why != nullptr) *why = "nested deeper than " + std::to_string(kMaxJsonDepth) + " levels";
    return nlohmann::json(nlohmann::json::value_t::discarded);
  }
  nlohmann::json parsed = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
  if (parsed.is_discarded() && why != nullptr) *why = "not JSON";
  return parsed;
}

}  // namespace ZAVT
