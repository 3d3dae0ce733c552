// cBD: typed readers of one cell of a result.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/debug_printer.h"
#include "utils/cBD.h"
#include "zavt/log.h"
#include "zavt/text_utils.h"

namespace {

// A cell of a result, as the readers see it.
enum class Cell { ok, noRow, noColumn };

// The row is tested before the column, so a cell that misses on both counts is noRow; readText and
// the date readers return different codes for the two cases. A null result also counts as noRow.
Cell locate(const pg_result* r, int row, int col) {
  if (r == nullptr || row < 0 || row >= PQntuples(r)) return Cell::noRow;
  if (col < 0 || col >= PQnfields(r)) return Cell::noColumn;
  return Cell::ok;
}

// An unknown name gives -1, as PQfnumber itself does, and locate then reports noColumn, so the
// by-name readers need no check of their own. PQfnumber folds the name to lower case unless it is
// written in double quotes.
int columnOf(const pg_result* r, const char* name) {
  if (r == nullptr || name == nullptr) return -1;
  return PQfnumber(r, name);
}

// The cell's text as the session delivers it, UTF-8 (SQL NULL reads as an
// empty text).
std::string_view raw(const pg_result* r, int row, int col) {
  return {PQgetvalue(r, row, col), static_cast<size_t>(PQgetlength(r, row, col))};
}

// Only the first character decides: "12abc" passes, while " 12" and ".5" do not. An SQL NULL
// arrives as an empty text, whose first character is the terminator, so it fails here too.
bool looksLikeNumber(const char* text) {
  char c = text[0];
  return (c >= '0' && c <= '9') || c == '-' || c == '+';
}

// The leading whole number of the text, for the 64-bit reader.
unsigned long leadingU64(const char* text) {
  // A negative text goes through the signed parser and is then converted, so "-1" becomes the
  // largest unsigned long. Other texts use the unsigned parser, which reaches values above the
  // signed maximum.
  if (text[0] == '-') return static_cast<unsigned long>(std::strtoll(text, nullptr, 10));
  return std::strtoul(text, nullptr, 10);
}

// Reads the number of a cell: kNotFound with *out untouched when there is no
// cell (the caller decides what a missing cell leaves), kNotFound with 0 for
// a cell that is not a number, kOk with the value otherwise.
template <typename T, typename Conv>
int readNumber(const pg_result* r, int row, int col, T* out, bool zeroWhenMissing, Conv conv) {
  if (locate(r, row, col) != Cell::ok) {
    // The int and unsigned char readers ask for this zero. The unsigned int, unsigned short and
    // 64-bit readers do not, so a default the caller put in *out survives a missing cell, though
    // not a cell that is NULL or not a number.
    if (zeroWhenMissing && out != nullptr) *out = 0;
    return cBD::kNotFound;
  }
  const char* text = PQgetvalue(r, row, col);
  if (!looksLikeNumber(text)) {
    if (out != nullptr) *out = 0;
    return cBD::kNotFound;
  }
  if (out != nullptr) *out = conv(text);
  return cBD::kOk;
}

int readInt(const pg_result* r, int row, int col, int* out) {
  return readNumber(r, row, col, out, true, [](const char* t) { return utils_atoi(t); });
}

int readText(const pg_result* r, int row, int col, std::string& out) {
  // Cleared before the lookup, so both failure codes leave an empty text and never the previous
  // content.
  out.clear();
  switch (locate(r, row, col)) {
    case Cell::noRow: return cBD::kNotFound;
    case Cell::noColumn: return cBD::kBadDate;  // 7: no such cell
    case Cell::ok: break;
  }
  u_string text(raw(r, row, col));
  text.trim();
  out = std::move(text);
  return cBD::kOk;
}

void zeroDateTime(RTCTime* t) {
  t->day = t->month = 0;
  t->year = 0;
  t->hour = t->minute = t->second = 0;
}

// Date text as the server writes it (ISO): "YYYY-MM-DD HH:MM:SS" with
// anything after the seconds ignored, or "YYYY-MM-DD".
int parseDateText(const char* text, RTCTime* out) {
  // Only two shapes pass: exactly 10 characters, or 19 and more. "2024-05-17 08:09" has 16 and
  // gives kBadDate with *out untouched.
  size_t len = std::strlen(text);
  if (len != 10 && len < 19) return cBD::kBadDate;
  auto field = [&](size_t pos, size_t n) {
    // The zero fill ends the copied digits, so the conversion cannot run on into the next field. n
    // must stay below 8 to keep that terminator; the widest field here is the year, with 4.
    char buf[8] = {};
    std::memcpy(buf, text + pos, n);
    return utils_atoi(buf);
  };
  // Fields are taken by position: in "2024-05-17 08:09:10.5" the year starts at 0, the month at 5,
  // the day at 8, the hour at 11, the minute at 14 and the second at 17.
  out->year = static_cast<uint16_t>(field(0, 4));
  out->month = static_cast<uint8_t>(field(5, 2));
  out->day = static_cast<uint8_t>(field(8, 2));
  if (len == 10) {
    out->hour = out->minute = out->second = 0;
  } else {
    out->hour = static_cast<uint8_t>(field(11, 2));
    out->minute = static_cast<uint8_t>(field(14, 2));
    out->second = static_cast<uint8_t>(field(17, 2));
  }
  return cBD::kOk;
}

// The two bounded text readers log under their full signatures, because __func__ would give the
// same GetValue for both overloads.
constexpr const char* kBoundedByNameFunc =
    "int cBD::GetValue(PGresult*, int, const char*, char*, uint32_t, const char*, bool)";
constexpr const char* kBoundedByNumberFunc =
    "int cBD::GetValue(PGresult*, int, int, char*, uint32_t, const char*, bool)";

}  // namespace

// Numbers -------------------------------------------------------------------

int cBD::GetValue(pg_result* r, int row, int col, int* out) { return readInt(r, row, col, out); }

int cBD::GetValue(pg_result* r, int row, const char* col, int* out) {
  return readInt(r, row, columnOf(r, col), out);
}

int cBD::GetValue(pg_result* r, int row, int col, unsigned int* out) {
  return readNumber(r, row, col, out, false,
                    [](const char* t) { return static_cast<unsigned int>(utils_atoi(t)); });
}

int cBD::GetValue(pg_result* r, int row, const char* col, unsigned int* out) {
  return GetValue(r, row, columnOf(r, col), out);
}

int cBD::GetValue64(pg_result* r, int row, int col, unsigned long* out) {
  return readNumber(r, row, col, out, false, leadingU64);
}

int cBD::GetValue64(pg_result* r, int row, const char* col, unsigned long* out) {
  return GetValue64(r, row, columnOf(r, col), out);
}

// The conversion keeps the low 16 bits, so a cell holding 70000 reads as 4464, still with kOk.
int cBD::GetValue(pg_result* r, int row, int col, unsigned short* out) {
  return readNumber(r, row, col, out, false,
                    [](const char* t) { return static_cast<unsigned short>(utils_atoi(t)); });
}

int cBD::GetValue(pg_result* r, int row, const char* col, unsigned short* out) {
  // The column is resolved once and serves both the read and the trace below.
  int c = columnOf(r, col);
  int ret = GetValue(r, row, c, out);
  if (trace_ != 0) {
    DEBUG_PRINT_HEADER();
    DEBUG_Printf("%s", "..");
    DEBUG_PRINT_HEADER();
    // PQgetvalue is asked only for a cell that exists; a missing one is traced as an empty text.
    DEBUG_Printf("%s", locate(r, row, c) == Cell::ok ? PQgetvalue(r, row, c) : "");
    DEBUG_PRINT_HEADER();
    DEBUG_Printf("%d", out != nullptr ? *out : 0);
  }
  return ret;
}

// The conversion keeps the low 8 bits, so 300 reads as 44. A missing cell leaves 0 here, unlike in
// the unsigned short and unsigned int readers.
int cBD::GetValue(pg_result* r, int row, int col, unsigned char* out) {
  return readNumber(r, row, col, out, true,
                    [](const char* t) { return static_cast<unsigned char>(utils_atoi(t)); });
}

int cBD::GetValue(pg_result* r, int row, const char* col, unsigned char* out) {
  return GetValue(r, row, columnOf(r, col), out);
}

// There is no number test here, unlike in the whole-number readers: a NULL cell or a text such as
// "abc" gives 0 with kOk, and kNotFound means only that the cell does not exist.
int cBD::GetValueFloat(pg_result* r, int row, int col, float* out) {
  if (locate(r, row, col) != Cell::ok) {
    if (out != nullptr) *out = 0;
    return kNotFound;
  }
  if (out != nullptr) *out = static_cast<float>(std::atof(PQgetvalue(r, row, col)));
  return kOk;
}

int cBD::GetValueFloat(pg_result* r, int row, const char* col, float* out) {
  return GetValueFloat(r, row, columnOf(r, col), out);
}

// A missing cell, a NULL and a stored 0 all return 0; a caller that must tell them apart needs
// GetValue and its return code.
int cBD::GetInt(pg_result* r, int row, const char* col) {
  int v = 0;
  return GetValue(r, row, col, &v) == kOk ? v : 0;
}

int cBD::GetInt(pg_result* r, int row, int col) {
  int v = 0;
  return GetValue(r, row, col, &v) == kOk ? v : 0;
}

// Texts -----------------------------------------------------------------------

int cBD::GetValue(pg_result* r, int row, int col, u_string& out) {
  std::string text;
  int ret = readText(r, row, col, text);
  out = std::move(text);
  return ret;
}

int cBD::GetValue(pg_result* r, int row, const char* col, u_string& out) {
  out.clear();
  return GetValue(r, row, columnOf(r, col), out);
}

int cBD::GetValue(pg_result* r, int row, const char* col, std::string* out) {
  return GetValue(r, row, columnOf(r, col), out);
}

// A null out is accepted, and the return code still tells whether the cell exists.
int cBD::GetValue(pg_result* r, int row, int col, std::string* out) {
  std::string text;
  int ret = readText(r, row, col, text);
  if (out != nullptr) *out = std::move(text);
  return ret;
}

// A missing row or column, a NULL and a blank cell all come back as an empty string.
u_string cBD::GetString(pg_result* r, int row, const char* col) {
  std::string text;
  return GetValue(r, row, col, &text) == kOk ? u_string(text) : u_string();
}

u_string cBD::GetString(pg_result* r, int row, int col) {
  std::string text;
  return GetValue(r, row, col, &text) == kOk ? u_string(text) : u_string();
}

int cBD::GetValue(pg_result* r, int row, const char* col, char* out, unsigned int size,
                  const char* label, bool cut) {
  if (out == nullptr) return kNotFound;
  // The whole buffer is zeroed before the cell is looked up, so a missing cell or a refused value
  // leaves an empty text.
  std::memset(out, 0, size);
  int c = columnOf(r, col);
  if (locate(r, row, c) != Cell::ok) return kNotFound;
  u_string text(raw(r, row, c));
  // The length is compared before the trim, so blank padding counts: a 3-letter value in a
  // character(100) column measures 100. With cut set, the value is shortened instead of refused.
  if (text.size() > size && !cut) {
    // A value longer than the caller's buffer means the schema and the
    // program disagree. It is not cut behind the caller's back: the caller
    // gets 25 and decides.
    char message[512];
    std::snprintf(message, sizeof message, "%s CAMPO: %sutils/cBD GetValue  960",
                  label != nullptr ? label : "", col != nullptr ? col : "");
    vantor::log::write(vantor::log::Level::error, kBoundedByNameFunc, __LINE__, "%s", message);
    return kTooLong;
  }
  text.truncate(size);
  text.trim();
  std::memcpy(out, text.data(), text.size());
  out[text.size()] = '\0';
  return kOk;
}

int cBD::GetValue(pg_result* r, int row, int col, char* out, unsigned int size, const char* label,
                  bool cut) {
  // A size of 0 is turned away first, since the next line writes a byte and the cut further down
  // computes size - 1, which would wrap.
  if (out == nullptr || size == 0) return kNotFound;
  // Only the first byte is cleared, which is enough for an empty text; unlike in the by-name
  // overload, the rest of the buffer keeps its old content.
  out[0] = '\0';
  if (locate(r, row, col) != Cell::ok) return kNotFound;
  u_string text(raw(r, row, col));
  if (text.size() > size && !cut) {
    char message[512];
    std::snprintf(message, sizeof message,
                  "FUNCAO: %s fieldNumber: %d MaxLength: %d Len: %dutils/cBD GetValue 132",
                  label != nullptr ? label : "", col, static_cast<int>(size),
                  static_cast<int>(text.size()));
    vantor::log::write(vantor::log::Level::error, kBoundedByNumberFunc, __LINE__, "%s", message);
    return kTooLong;
  }
  // The last byte is kept for the terminator: a 10-byte buffer takes at most 9 bytes of text.
  // Trimming after the cut also drops blanks that the cut left at the end.
  text.truncate(size - 1);
  text.trim();
  std::memcpy(out, text.data(), text.size());
  out[text.size()] = '\0';
  return kOk;
}

// Date-times ------------------------------------------------------------------

int cBD::GetValue(pg_result* r, int row, int col, RTCTime* out) {
  // Only a missing row ends here with kNotFound. A missing column goes on to ExtractDateTime,
  // whose text read fails, and comes back as kFail.
  if (locate(r, row, col) == Cell::noRow) return kNotFound;
  return ExtractDateTime(nullptr, r, out, col, row);
}

int cBD::GetValue(pg_result* r, int row, const char* col, RTCTime* out) {
  // Column 0 stands in for any column, because only the row is being tested; an unknown name is
  // left to ExtractDateTime, which answers kFail.
  if (locate(r, row, 0) == Cell::noRow) return kNotFound;
  return ExtractDateTime(nullptr, r, out, col, row);
}

// Column and row come in the opposite order to GetValue, and both are int, so swapped arguments
// would still compile. With kFail or kBadDate *out keeps its old content; an empty cell zeroes it
// and gives kNotFound.
int cBD::ExtractDateTime(pg_conn* /*conn*/, pg_result* r, RTCTime* out, int col, int row) {
  if (out == nullptr) return kFail;
  char text[100];
  if (GetValue(r, row, col, text, sizeof text, "ExtractDateTime", false) != kOk) return kFail;
  return readDateTimeText(text, out);
}

int cBD::ExtractDateTime(pg_conn* /*conn*/, pg_result* r, RTCTime* out, const char* col, int row) {
  if (out == nullptr) return kFail;
  // The by-name reader may keep as many bytes as the size it is given and puts the terminator
  // after them, so this buffer is one byte longer than the 40 passed.
  char text[41];
  if (GetValue(r, row, col, text, 40, "ExtractDateTime", false) != kOk) return kFail;
  return readDateTimeText(text, out);
}

int cBD::readDateTimeText(const std::string& text, RTCTime* out) {
  if (text.empty()) {
    zeroDateTime(out);
    return kNotFound;
  }
  return parseDateText(text.c_str(), out);
}

// The server does the parsing, so whatever its TIMESTAMP cast accepts is valid here, and the order
// of day and month in a text like 03/04/2024 follows the session's DateStyle. *out is written only
// on success; the callers zero it otherwise.
bool cBD::interpretOnServer(std::string_view text, RTCTime* out) {
  std::string lit;
  if (SqlLiteral(text, lit) != kOk) return false;
  std::string ts = "CAST(" + lit + " AS TIMESTAMP)";
  std::string sql = "SELECT EXTRACT(DAY FROM " + ts + "), EXTRACT(MONTH FROM " + ts +
                    "), EXTRACT(YEAR FROM " + ts + "), EXTRACT(HOUR FROM " + ts +
                    "), EXTRACT(MINUTE FROM " + ts + "), EXTRACT(SECOND FROM " + ts + ")";
  pg_result* r = exec(sql.c_str(), 1);
  ExecStatusType st = PQresultStatus(r);
  bool ok = (st == PGRES_COMMAND_OK || st == PGRES_TUPLES_OK) && PQntuples(r) > 0;
  if (ok) {
    // The indexes follow the order of the EXTRACT list, day first and year third, so the two must
    // change together.
    out->day = static_cast<uint8_t>(GetInt(r, 0, 0));
    out->month = static_cast<uint8_t>(GetInt(r, 0, 1));
    out->year = static_cast<uint16_t>(GetInt(r, 0, 2));
    out->hour = static_cast<uint8_t>(GetInt(r, 0, 3));
    out->minute = static_cast<uint8_t>(GetInt(r, 0, 4));
    out->second = static_cast<uint8_t>(GetInt(r, 0, 5));  // "9.123" reads 9
  }
  resClear(&r);
  return ok;
}

int cBD::ExtractDateTime(RTCTime* out, const char* text) {
  if (out == nullptr) return kFail;
  // Without a connection the call ends before anything is written, and *out keeps its old content;
  // after this point a failure zeroes it.
  if (Connect(0, 2) == nullptr) return kFail;
  // The null test must come first, because building a string_view from a null pointer is
  // undefined.
  int ret = text != nullptr && interpretOnServer(text, out) ? kOk : kFail;
  if (ret != kOk) zeroDateTime(out);
  DBClose(conn_);
  return ret;
}

int cBD::ExtractDateTime(pg_result* r, RTCTime* out, const char* col, int row) {
  if (out == nullptr) return kFail;
  if (Connect(0, 2) == nullptr) return kFail;
  int c = columnOf(r, col);
  // The view points into the caller's r, which stays valid during the query because
  // interpretOnServer clears only its own result.
  bool ok = locate(r, row, c) == Cell::ok && interpretOnServer(raw(r, row, c), out);
  if (!ok) zeroDateTime(out);
  return ok ? kOk : kNotFound;
}

// Counts the bytes of the cell before any trimming, padding included. A missing cell, a NULL and
// an empty text all give 0.
int cBD::GetLength(pg_result* r, int row, int col) {
  if (locate(r, row, col) != Cell::ok) return 0;
  return PQgetlength(r, row, col);
}

// Writes the form parseDateText reads, such as "2024-05-17 08:09:10": 19 characters for a
// four-digit year, so out needs at least 20 bytes. Returns the number of characters, or 0 with out
// untouched when either pointer is null.
int cBD::Time2String(RTCTime* time, char* out) {
  if (time == nullptr || out == nullptr) return 0;
  return std::sprintf(out, "%04d-%02d-%02d %02d:%02d:%02d", time->year, time->month, time->day,
                      time->hour, time->minute, time->second);
}
