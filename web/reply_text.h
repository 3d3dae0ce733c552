#pragma once
// Texts bound for a reply: always well-formed UTF-8.
//
// Texts in memory are UTF-8 already, but a value may still carry bytes from
// outside (a header, a parser message quoting its input). A reply body that
// is not UTF-8 would be refused by strict clients, and nlohmann's dump throws
// on such bytes, so every reply text passes through here.
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace ZAVT {

// The JSON text of `value`, compact; a malformed byte inside a string becomes
// U+FFFD. Never throws.
std::string ReplyJsonText(const nlohmann::json& value);
std::string ReplyJsonText(const nlohmann::ordered_json& value);

// `text` with every malformed UTF-8 sequence replaced by U+FFFD.
std::string ReplyUtf8(std::string_view text);

}  // namespace ZAVT
