#include "web/reply_text.h"

#include "zavt/u_string.h"

namespace ZAVT {
namespace {

template <typename Json>
std::string dumpText(const Json& value) {
  try {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  } catch (const std::exception&) {
    // Only allocation can fail here; an empty object keeps the reply JSON.
    return "{}";
  }
}

}  // namespace

std::string ReplyJsonText(const nlohmann::json& value) { return dumpText(value); }
std::string ReplyJsonText(const nlohmann::ordered_json& value) { return dumpText(value); }

std::string ReplyUtf8(std::string_view text) { return RepairUtf8(text); }

}  // namespace ZAVT
