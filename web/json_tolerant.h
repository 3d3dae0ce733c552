#pragma once
// Tolerant JSON parsing: a parse failure becomes a JSON value of its own.
//
// Callers get one value for every outcome and may send it on as a reply:
// either what the text holds (any JSON type, null for "null") or an object
// {"desc": the parser's message, "ret": errorCode}. Nothing here throws.
#include <nlohmann/json.hpp>
#include <string_view>

namespace ZAVT {

// The result code of a failed parse for plain callers, and for web handlers
// (WebServerHandler::json_parse).
constexpr int kJsonParseError = 1;
constexpr int kJsonParseErrorWeb = 42;

// `text` null counts as a failure with the message "null input".
nlohmann::json JsonParseOrError(const char* text, int errorCode = kJsonParseError);
nlohmann::json JsonParseOrError(std::string_view text, int errorCode = kJsonParseError);

}  // namespace ZAVT
