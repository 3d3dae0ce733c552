#include "web/json_tolerant.h"

#include "zavt/json_bounds.h"

namespace ZAVT {
namespace {

nlohmann::json errorObject(const std::string& message, int errorCode) {
  return nlohmann::json{{"desc", message}, {"ret", errorCode}};
}

}  // namespace

nlohmann::json JsonParseOrError(const char* text, int errorCode) {
  if (text == nullptr) return errorObject("null input", errorCode);
  return JsonParseOrError(std::string_view(text), errorCode);
}

nlohmann::json JsonParseOrError(std::string_view text, int errorCode) {
  if (JsonNestingDepth(text) > kMaxJsonDepth)
    return errorObject("nested deeper than " + std::to_string(kMaxJsonDepth) + " levels",
                       errorCode);
  // The non-throwing parse gives no message, and the message is what the
  // caller wants to show; the exception never leaves this function.
  try {
    return nlohmann::json::parse(text.begin(), text.end());
  } catch (const nlohmann::json::exception& e) {
    return errorObject(e.what(), errorCode);
  } catch (const std::exception& e) {
    return errorObject(e.what(), errorCode);
  }
}

}  // namespace ZAVT
