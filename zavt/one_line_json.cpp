/*
 * Writes a JSON value as one line of text, by a recursive walk that appends to a single string.
 * appendValue() handles structure and numbers, and sends keys and texts alike through appendText()
 * for quoting and escapes. The order of keys is that of nlohmann's object, a sorted map. The
 * recursion goes as deep as the value nests.
 */
#include "zavt/one_line_json.h"

#include <cmath>
#include <cstdio>

#include "zavt/u_string.h"

namespace ZAVT {
namespace {

// Bytes a text may hold as they are; the others may need an escape.
bool plain(unsigned char c) { return c >= 0x20 && c != '"' && c != '\\' && c != 0xe2; }

// Copies each run of plain bytes whole and stops only at a byte that may need an escape, so
// ordinary text costs few appends.
void appendText(std::string_view raw, std::string& out) {
  const std::string text = RepairUtf8(raw);
  out.reserve(out.size() + text.size() + 2);
  out += '"';
  for (size_t i = 0; i < text.size(); ++i) {
    size_t run = i;
    while (run < text.size() && plain(static_cast<unsigned char>(text[run]))) ++run;
    out.append(text, i, run - i);
    if (run == text.size()) break;
    i = run;
    const auto c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c <= 0x1f) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
          out += escaped;
        } else if (i + 2 < text.size() && text[i + 1] == '\x80' &&
                   (text[i + 2] == '\xa8' || text[i + 2] == '\xa9')) {
          // The line and paragraph separators, which some readers take for
          // line ends.
          out += text[i + 2] == '\xa8' ? "\\u2028" : "\\u2029";
          // With the loop's own ++i this passes all three bytes of the separator.
          i += 2;
        } else {
          // Another character that starts with 0xe2, such as the euro sign (e2 82 ac): the lead
          // byte goes out here and the next run copies the other two.
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
}

void appendValue(const nlohmann::json& value, std::string& out) {
  using Type = nlohmann::json::value_t;
  switch (value.type()) {
    case Type::object: {
      out += '{';
      const char* separator = "";
      for (auto it = value.begin(); it != value.end(); ++it) {
        out += separator;
        appendText(it.key(), out);
        out += ": ";
        appendValue(it.value(), out);
        separator = ", ";
      }
      out += '}';
      return;
    }
    case Type::array: {
      out += '[';
      const char* separator = "";
      for (const nlohmann::json& element : value) {
        out += separator;
        appendValue(element, out);
        separator = ", ";
      }
      out += ']';
      return;
    }
    case Type::string:
      appendText(value.get_ref<const std::string&>(), out);
      return;
    case Type::boolean:
      out += value.get<bool>() ? "true" : "false";
      return;
    case Type::number_integer:
      out += std::to_string(value.get<int64_t>());
      return;
    // Kept apart from the signed case, so values above INT64_MAX do not turn negative.
    case Type::number_unsigned:
      out += std::to_string(value.get<uint64_t>());
      return;
    case Type::number_float: {
      const double d = value.get<double>();
      if (!std::isfinite(d)) {
        out += "null";
        return;
      }
      char text[32];
      // 17 significant digits read back as the same double, so 0.1 is written 0.10000000000000001.
      // The longest results, about 24 characters, fit the buffer.
      std::snprintf(text, sizeof text, "%.17g", d);
      out += text;
      return;
    }
    // Null itself, and also the kinds without a JSON form: binary and discarded values.
    default:
      out += "null";
      return;
  }
}

}  // namespace

std::string OneLineJsonText(const nlohmann::json& value) {
  std::string out;
  appendValue(value, out);
  return out;
}

}  // namespace ZAVT
