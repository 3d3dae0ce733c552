// A query result as a JSON array of row objects, with the clean-up and
// escaping of its members.
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "fcgi/fcgi_json.h"
#include "utils/cBD.h"
#include "utils/pg_type_names.h"
#include "zavt/text_utils.h"

namespace {

// Decides whether a cell goes out as a bare number or a quoted string; types outside these four,
// such as numeric or float, take the text path.
bool isIntegerColumn(Oid type) {
  using namespace vantor::db;
  return type == kInt2 || type == kInt4 || type == kInt8 || type == kOid;
}

// An integer cell; 0 for a null cell or one that is not a whole number.
long long integerCell(pg_result* result, int row, int col) {
  if (PQgetisnull(result, row, col)) return 0;
  const char* text = PQgetvalue(result, row, col);
  char* end = nullptr;
  // strtoll sets errno on overflow but does not reset it on success, so a stale value would turn a
  // good cell into 0.
  errno = 0;
  const long long value = std::strtoll(text, &end, 10);
  // "12a" stops at the 'a' and gives 0, not 12.
  return end == text || *end != '\0' || errno != 0 ? 0 : value;
}

void appendName(std::string& buffer, const char* name) {
  buffer += '"';
  u_CONVERT_ESCAPE_TEXT(buffer, name);
  buffer += "\": ";
}

}  // namespace

char* u_leaveOnlyPrintedCharsAndLineChars(char* text) {
  if (text == nullptr) return nullptr;
  char* out = text;
  for (const char* in = text; *in != '\0'; ++in) {
    const unsigned char c = static_cast<unsigned char>(*in);
    // The unsigned value keeps bytes from 0x80 up, so UTF-8 letters survive; a tab is dropped,
    // making "a\tb" into "ab".
    if (c >= 0x20 ? c != 0x7F : (c == '\n' || c == '\r')) *out++ = *in;
  }
  *out = '\0';
  return text;
}

void u_CONVERT_CLEAN_TEXT(char* text, int length) {
  if (text == nullptr) return;
  // Trimming runs before commas are replaced, so ",a" ends as " a" with its blank kept.
  utils_trim(text);
  for (int i = 0; i < length && text[i] != '\0'; ++i) {
    if (text[i] == ',') text[i] = ' ';
  }
  u_leaveOnlyPrintedCharsAndLineChars(text);
}

void u_CONVERT_ESCAPE_TEXT(std::string& buffer, const char* text) {
  const std::string quoted = nlohmann::json(text != nullptr ? text : "")
                                 .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  buffer.append(quoted, 1, quoted.size() - 2);  // without the enclosing quotes
}

void u_CONVERT_ADD_TEXT(std::string& buffer, const char* name, char* text) {
  // The + 1 counts the terminator, which the callee takes off again; null text ends as "".
  u_CONVERT_ADD_TEXT_BUF(buffer, name, text,
                         text != nullptr ? static_cast<int>(std::strlen(text)) + 1 : 0);
}

void u_CONVERT_ADD_TEXT_BUF(std::string& buffer, const char* name, char* text, int size) {
  u_CONVERT_CLEAN_TEXT(text, size - 1);
  appendName(buffer, name);
  buffer += '"';
  u_CONVERT_ESCAPE_TEXT(buffer, text);
  buffer += '"';
}

void u_CONVERT_ADD_INT(std::string& buffer, const char* name, long long value) {
  appendName(buffer, name);
  buffer += std::to_string(value);
}

void u_CONVERT_ADD_COMMA(std::string& buffer) { buffer += ','; }

int u_CONVERT_SEND_JSON(FCGX_Request* request, cBD* db, pg_result* result, int rows) {
  // Writes no header: the caller sends it first, for example with u_SEND_JSON_HEADER.
  FCGX_PutS("[\n", request->out);
  const int columns = result != nullptr ? PQnfields(result) : 0;
  const int available = result != nullptr ? PQntuples(result) : 0;
  // A null result counts as 0 rows, and the reply is then "[\n\n]".
  if (rows > available) rows = available;
  std::string line;
  for (int row = 0; row < rows; ++row) {
    line = "{";
    for (int col = 0; col < columns; ++col) {
      const char* name = PQfname(result, col);
      if (isIntegerColumn(PQftype(result, col))) {
        u_CONVERT_ADD_INT(line, name, integerCell(result, row, col));
      } else {
        // Cleaning edits text in place, so each cell gets its own copy; without a db it stays
        // empty.
        std::string text;
        if (db != nullptr) db->GetValue(result, row, col, &text);
        u_CONVERT_ADD_TEXT(line, name, text.data());
      }
      if (col + 1 < columns) u_CONVERT_ADD_COMMA(line);
    }
    line += row + 1 < rows ? "},\n" : "}\n";
    FCGX_PutStr(line.data(), static_cast<int>(line.size()), request->out);
  }
  FCGX_PutS("\n]", request->out);
  // Clears only this function's copy of the pointer; the caller must not use its own afterwards.
  cBD::resClear(&result);
  return 0;
}
