// ZAVT::DataReader: the column set and its typed setters. Each setter puts
// the value into the database object's statement builder and records the
// column in the reader's column set.
#include <cstdio>

#include "utils/cBD.h"
#include "utils/data_reader.h"
#include "utils/data_reader_controller.h"
#include "zavt/log.h"

namespace ZAVT {

namespace {

// Collects column values for a statement to be built. InsertOrUpdateInit starts a new set; after
// it each setter passes its value to the statement builder and keeps a text copy with a kind in
// the column list. The quoted integer goes through the text setter, and NULL, NOW(), column
// references and CONCAT go through setRaw. Without a database object a setter only sets error and
// records nothing.
const char* const kConnectFirst = "Conecte primeiro";

// The text as a string literal. Doubling the quotes is the whole escape:
// every session runs with standard_conforming_strings on, so a backslash is
// an ordinary character.
std::string literal(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    out += c;
    if (c == '\'') out += '\'';
  }
  out += '\'';
  return out;
}

template <typename... Args>
u_string formatted(const char* format, Args... args) {
  // Large enough for the numbers printed here: the longest float under %f has a sign, 39 digits, a
  // point and 6 decimals, 47 characters.
  char text[64];
  std::snprintf(text, sizeof text, format, args...);
  return text;
}

}  // namespace

void DataReader::InsertOrUpdateInit() {
  cBD* d = db();
  // Leaves before anything is cleared, so the earlier column set stays in place.
  if (d == nullptr) {
    error = kConnectFirst;
    return;
  }
  ctl_->columns.clear();
  d->ClearQueuedStatements();
  d->SetInsertFromSelect(false);
  // Values still needed from this reader's previous query must be read before this call, since its
  // result is given up here.
  cBD::resClear(&ctl_->result);
  d->Query_Mount_Init();
}

// Returns a position counted from 1, so that 0 can mean not found; putColumn subtracts 1 to index
// the list.
int DataReader::colSearch(const char* name) {
  if (name == nullptr) return 0;
  for (size_t i = 0; i < ctl_->columns.size(); ++i) {
    if (ctl_->columns[i].name.CompareIgnoreCase(name)) return static_cast<int>(i) + 1;
  }
  return 0;
}

void DataReader::putColumn(const u_string& name, const u_string& value, uint32_t kind) {
  DataReaderCol col;
  col.name = name;
  col.value = value;
  col.kind = kind;
  int pos = colSearch(name.c_str());
  if (pos > 0) {
    // Setting "Nome" after "nome" overwrites the same entry: it keeps its place but takes the new
    // spelling, value and kind.
    ctl_->columns[static_cast<size_t>(pos - 1)] = col;
  } else {
    ctl_->columns.push_back(col);
  }
}

// A maximum of 0 means no limit.
void DataReader::set(u_string name, u_string value) { set_char_maxlength(name, value, 0); }

void DataReader::set_char_maxlength(u_string name, u_string value, int maxLength) {
  cBD* d = db();
  if (d == nullptr) {
    error = kConnectFirst;
    return;
  }
  // Length is measured in characters, not bytes, to match truncateChars, so an accented letter is
  // not cut in half. Both log lines report the original length.
  size_t length = value.charCount();
  if (maxLength > 0 && length > static_cast<size_t>(maxLength)) {
    LOGW("%s valor muito longo foi truncado. maximo: %d len: %d valor: %s", name.c_str(),
         maxLength, static_cast<int>(length), value.c_str());
    // Cut before the two puts below, so the builder and the column set hold the same text.
    value.truncateChars(static_cast<size_t>(maxLength));
    LOGW("%s valor muito longo foi truncado. maximo: %d len: %d valor truncado: %s", name.c_str(),
         maxLength, static_cast<int>(length), value.c_str());
  }
  d->Query_PutValue(name.c_str(), value);
  putColumn(name, value, DataReaderCol::kText);
}

void DataReader::set(u_string name, int value, bool quoted) {
  // The number 1 becomes the text "1", recorded as kText and not as kInteger.
  if (quoted) {
    set(name, formatted("%d", value));
    return;
  }
  cBD* d = db();
  if (d == nullptr) {
    error = kConnectFirst;
    return;
  }
  d->Query_PutValue(name.c_str(), value);
  putColumn(name, formatted("%d", value), DataReaderCol::kInteger);
}

void DataReader::set_uint32_t(u_string name, uint32_t value) {
  cBD* d = db();
  if (d == nullptr) {
    error = kConnectFirst;
    return;
  }
  d->Query_PutValue(name.c_str(), static_cast<int>(value));
  putColumn(name, formatted("%u", value), DataReaderCol::kNumber);
}

void DataReader::set_uint64_t(u_string name, unsigned long value) {
  cBD* d = db();
  if (d == nullptr) {
    error = kConnectFirst;
    return;
  }
  d->Query_PutValue64(name.c_str(), value);
  putColumn(name, formatted("%lu", value), DataReaderCol::kNumber);
}

void DataReader::set(u_string name, long value) {
  cBD* d = db();
  if (d == nullptr) {
    error = kConnectFirst;
    return;
  }
  u_string text = formatted("%ld", value);
  // Sent as bare digits, so the full width of a long is kept without quotes.
  d->Query_PutValueRAW(name.c_str(), text.c_str());
  putColumn(name, text, DataReaderCol::kNumber);
}

void DataReader::set(u_string name, float value) {
  cBD* d = db();
  if (d == nullptr) {
    error = kConnectFirst;
    return;
  }
  d->Query_PutValueFloat(name.c_str(), value);
  putColumn(name, formatted("%f", static_cast<double>(value)), DataReaderCol::kFloat);
}

void DataReader::set(u_string name, RTCTime& value) {
  cBD* d = db();
  if (d == nullptr) {
    error = kConnectFirst;
    return;
  }
  d->Query_PutValue(name.c_str(), &value);
  // Serves only the recorded text; the builder receives the caller's RTCTime itself.
  sDateTime shown;
  shown.Set(value.year, value.month, value.day, value.hour, value.minute, value.second);
  putColumn(name, shown.GetDateTimeString(), DataReaderCol::kDateTime);
}

void DataReader::set(u_string name, sDateTime value) {
  cBD* d = db();
  if (d == nullptr) {
    error = kConnectFirst;
    return;
  }
  // The builder takes an RTCTime, so the parts are copied over; month to second fit in 8 bits and
  // the year in 16.
  RTCTime t{};
  t.year = static_cast<uint16_t>(value.year());
  t.month = static_cast<uint8_t>(value.month());
  t.day = static_cast<uint8_t>(value.day());
  t.hour = static_cast<uint8_t>(value.hour());
  t.minute = static_cast<uint8_t>(value.minute());
  t.second = static_cast<uint8_t>(value.second());
  d->Query_PutValue(name.c_str(), &t);
  putColumn(name, value.GetDateTimeString(), DataReaderCol::kDateTime);
}

// The expression enters the statement as SQL, unquoted, so a text inside it must already be a
// literal.
void DataReader::setRaw(u_string name, u_string expression) {
  cBD* d = db();
  if (d == nullptr) {
    error = kConnectFirst;
    return;
  }
  d->Query_PutValueRAW(name.c_str(), expression.c_str());
  putColumn(name, expression, DataReaderCol::kRaw);
}

// NULL has to go in raw; the text setter would treat it as a word.
void DataReader::setNull(u_string name) { setRaw(name, "NULL"); }

void DataReader::setNow(u_string name) { setRaw(name, "NOW()"); }

void DataReader::setEqualAnotherColumn(u_string name, u_string otherColumn) {
  setRaw(name, otherColumn);
}

void DataReader::setConcact(u_string name, u_string text) {
  u_string column = name;
  column.trim();
  // Name " obs " with text "d'água" gives CONCAT(obs,'d''água'). PostgreSQL's CONCAT skips NULL
  // arguments, so a NULL column yields the text alone.
  setRaw(name, "CONCAT(" + column + "," + literal(text) + ")");
}

}  // namespace ZAVT
