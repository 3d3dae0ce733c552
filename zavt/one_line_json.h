#pragma once
// JSON in the one-line form the suite's programs write (the event bus's
// messages, the audit texts of stored events): keys in ascending order,
// ", " between members and elements, ": " after a key
// ({"msg": "SAVECAPACITY", "topic": "system"}); integers in decimal, other
// numbers as "%.17g" ("null" when not finite); in texts '"', '\\', the
// control characters and U+2028/U+2029 escaped, everything else as it is. A
// text that is not valid UTF-8 is written with U+FFFD in place of its bad
// bytes (never an exception).
#include <string>

#include <nlohmann/json.hpp>

namespace ZAVT {

std::string OneLineJsonText(const nlohmann::json& value);

}  // namespace ZAVT
