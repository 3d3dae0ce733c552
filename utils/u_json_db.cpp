// u_json_db: the older result converter, into the ordered JSON builder or a
// JSON object map.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "utils/cBD.h"
#include "utils/db_json.h"
#include "utils/pg_type_names.h"
#include "zavt/text_utils.h"

namespace {

namespace pg = vantor::db;

constexpr int32_t kInitialBuffer = 256;
// Room beyond a cell's length when the buffer grows, so that a run of
// slightly longer cells does not grow it each time.
constexpr int32_t kGrowthSlack = 512;

// Letters (ASCII and the letters of the Latin-1 range, the installations'
// alphabet) and digits are kept; every other character becomes one blank.
std::string lettersAndDigits(const char* text) {
  std::string out;
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  while (*p != 0) {
    unsigned c = *p;
    if (c < 0x80) {
      out += std::isalnum(static_cast<int>(c)) ? static_cast<char>(c) : ' ';
      ++p;
      continue;
    }
    // A two-byte sequence of U+0080..U+07FF; Latin-1 letters are U+00C0 to
    // U+00FF without the multiplication and division signs.
    size_t len = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 1;
    // Counts the lead byte plus the continuation bytes really present. The terminating zero is no
    // continuation byte, so a sequence cut short at the end of the text does not carry the scan
    // past it.
    size_t have = 1;
    while (have < len && (p[have] & 0xC0) == 0x80) ++have;
    bool letter = false;
    if (len == 2 && have == 2) {
      // For 'é' (C3 A9) this gives 3 << 6 | 0x29 = 0xE9, a letter; '×' (C3 97) gives 0xD7 and
      // becomes a blank.
      unsigned cp = ((c & 0x1Fu) << 6) | (p[1] & 0x3Fu);
      letter = cp >= 0xC0 && cp <= 0xFF && cp != 0xD7 && cp != 0xF7;
    }
    if (letter) {
      out.append(reinterpret_cast<const char*>(p), have);
    } else {
      out += ' ';
    }
    p += have;
  }
  return out;
}

std::string dateTimeText(const RTCTime& t) {
  char text[40];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour,
                t.minute, t.second);
  return text;
}

bool isText(uint32_t type) {
  return type == pg::kChar || type == pg::kText || type == pg::kBpchar || type == pg::kVarchar;
}

// A cell outside the result gives an empty view. An SQL null comes out empty as well, since libpq
// reports it with length 0, so callers cannot tell it from an empty text.
std::string_view rawCell(pg_result* r, int row, int col) {
  if (r == nullptr || row < 0 || row >= PQntuples(r) || col < 0 || col >= PQnfields(r)) return {};
  return {PQgetvalue(r, row, col), static_cast<size_t>(PQgetlength(r, row, col))};
}

// An empty cell, null included, becomes 0. The copy supplies the terminator strtoll needs and a
// string_view does not promise.
int64_t cellInt64(pg_result* r, int row, int col) {
  std::string text(rawCell(r, row, col));
  return std::strtoll(text.c_str(), nullptr, 10);
}

}  // namespace

u_json_db::u_json_db() : buffer_(nullptr) {}

u_json_db::~u_json_db() { std::free(buffer_); }

// Binds the object to one result; each postgres_Convert_ToJSON variant calls it before reading a
// cell. Names and types are copied column by column, so names_ and types_ share one index. The
// buffer of an earlier conversion is released before the new one is taken.
int u_json_db::postgres_init_ctx(cBD* db, pg_result* result) {
  db_ = db;
  result_ = result;
  std::free(buffer_);
  buffer_ = static_cast<char*>(std::calloc(kInitialBuffer, 1));
  bufferSize_ = buffer_ != nullptr ? kInitialBuffer : 0;
  fieldCount_ = result != nullptr ? PQnfields(result) : 0;
  names_.clear();
  types_.clear();
  for (int i = 0; i < fieldCount_; ++i) {
    names_.emplace_back(PQfname(result, i));
    types_.push_back(static_cast<uint32_t>(PQftype(result, i)));
  }
  return 0;
}

bool u_json_db::readText(pg_result* result, int row, int col) {
  if (db_ == nullptr) return false;
  int32_t needed = static_cast<int32_t>(rawCell(result, row, col).size()) + 1;
  if (needed > bufferSize_) {
    // A 300-byte cell needs 301 bytes with its terminator and grows the buffer to 813.
    int32_t size = needed + kGrowthSlack;
    // A failed realloc leaves the old block valid, so buffer_ changes only on success and the
    // destructor still has the right block to free.
    char* grown = static_cast<char*>(std::realloc(buffer_, static_cast<size_t>(size)));
    if (grown == nullptr) return false;
    buffer_ = grown;
    bufferSize_ = size;
  }
  if (buffer_ == nullptr) return false;
  return db_->GetValue(result, row, col, buffer_, static_cast<unsigned>(bufferSize_), "PutString",
                       false) == cBD::kOk;
}

// Works on the cell at row_ and col_ and writes into target_, all set by the conversion that is
// running. Punctuation is lost on this path: "AB-12/c" is stored as "AB 12 c", while the map
// variant keeps the text as it was read.
int u_json_db::postgres_text_to_json() {
  if (target_ == nullptr) return 1;
  const std::string& name = names_[static_cast<size_t>(col_)];
  if (!readText(result_, row_, col_)) {
    (*target_)[name] = "";
    return 1;
  }
  std::string text = lettersAndDigits(buffer_);
  // utils_trim gets a terminated copy of its own; a vector built from the string's range carries
  // no terminator, hence the one added.
  std::vector<char> trimmed(text.begin(), text.end());
  trimmed.push_back('\0');
  (*target_)[name] = std::string(utils_trim(trimmed.data()));
  return 0;
}

// Takes its cell from the arguments, not from row_ and col_. A failed read stores an empty text
// and still returns 0; 1 means that nothing was stored.
int u_json_db::postgres_text_to_json_map(pg_result* result, int row, int col,
                                         ZAVT::JsonMap* target) {
  if (target == nullptr || col < 0 || col >= fieldCount_) return 1;
  const std::string& name = names_[static_cast<size_t>(col)];
  (*target)[name] = readText(result, row, col) ? std::string(buffer_) : std::string();
  return 0;
}

// Stores one column as the JSON kind its PostgreSQL type calls for. Each converting case returns,
// so only types without a case reach the text and unsupported-type checks after the switch.
void u_json_db::appendColumn() {
  const std::string& name = names_[static_cast<size_t>(col_)];
  uint32_t type = types_[static_cast<size_t>(col_)];
  u_json& target = *target_;
  switch (type) {
    // Booleans keep their value and bigints all their bits.
    case pg::kBool: target[name] = pg::CellIsTrue(rawCell(result_, row_, col_)) ? 1 : 0; return;
    case pg::kInt8: target[name] = cellInt64(result_, row_, col_); return;
    case pg::kInt2:
    case pg::kInt4: {
      int value = 0;
      db_->GetValue(result_, row_, col_, &value);
      target[name] = value;
      return;
    }
    case pg::kFloat4:
    case pg::kFloat8: {
      float value = 0;
      db_->GetValueFloat(result_, row_, col_, &value);
      target[name] = static_cast<double>(value);
      return;
    }
    case pg::kTimestamp:
    case pg::kTimestamptz: {
      RTCTime t{};
      db_->GetValue(result_, row_, col_, &t);
      target[name] = dateTimeText(t);
      return;
    }
    default: break;
  }
  if (isText(type)) {
    postgres_text_to_json();
  } else if (pg::IsKnownType(type)) {
    target[name] = pg::UnsupportedTypeText(type);
  }
  // A type outside the known table gets no member at all.
}

// The loop runs on the member col_ because appendColumn and postgres_text_to_json read the current
// column from it; row_ must be set before the call.
void u_json_db::convertRow(u_json* target) {
  target_ = target;
  for (col_ = 0; col_ < fieldCount_; ++col_) appendColumn();
}

// Whatever the target held is replaced by one object for the row; without a database object that
// object stays empty.
int u_json_db::postgres_Convert_ToJSON_1Row(cBD* db, pg_result* result, int row, u_json* target) {
  if (target == nullptr) return 0;
  postgres_init_ctx(db, result);
  *target = u_json::object();
  row_ = row;
  if (db_ != nullptr) convertRow(target);
  return 0;
}

int u_json_db::postgres_Convert_ToJSON(cBD* db, pg_result* result, int rowCount, u_json* target) {
  if (target == nullptr) return 0;
  postgres_init_ctx(db, result);
  // An array passed in is kept and the rows are added behind its elements; any other value is
  // replaced by an empty array.
  if (!target->is_array()) *target = u_json::array();
  u_json item = u_json::object();
  for (row_ = 0; row_ < rowCount && db_ != nullptr; ++row_) {
    item = u_json::object();
    convertRow(&item);
    target->push_back(item);
  }
  return 0;
}

// Here the third argument is the index of one row, where the array overload takes a row count in
// the same place. The target is not cleared: its members stay unless a column of the same name
// overwrites them.
int u_json_db::postgres_Convert_ToJSON(cBD* db, pg_result* result, int row, ZAVT::JsonMap* target) {
  if (target == nullptr) return 0;
  postgres_init_ctx(db, result);
  if (db_ == nullptr) return 0;
  for (int col = 0; col < fieldCount_; ++col) {
    const std::string& name = names_[static_cast<size_t>(col)];
    uint32_t type = types_[static_cast<size_t>(col)];
    // The converting cases end in continue because a break would carry the column on into the
    // checks below the switch, which could overwrite the value just stored.
    switch (type) {
      case pg::kBool: (*target)[name] = pg::CellIsTrue(rawCell(result, row, col)) ? 1 : 0; continue;
      case pg::kInt8: (*target)[name] = cellInt64(result, row, col); continue;
      case pg::kInt2:
      case pg::kInt4: {
        int value = 0;
        db_->GetValue(result, row, col, &value);
        (*target)[name] = value;
        continue;
      }
      case pg::kFloat4:
      case pg::kFloat8: {
        float value = 0;
        db_->GetValueFloat(result, row, col, &value);
        (*target)[name] = static_cast<double>(value);
        continue;
      }
      case pg::kTimestamp:
      case pg::kTimestamptz: {
        RTCTime t{};
        db_->GetValue(result, row, col, &t);
        (*target)[name] = dateTimeText(t);
        continue;
      }
      default: break;
    }
    if (isText(type)) {
      postgres_text_to_json_map(result, row, col, target);
    } else if (pg::IsKnownType(type)) {
      (*target)[name] = pg::UnsupportedTypeText(type);
    }
  }
  return 0;
}
