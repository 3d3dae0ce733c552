// cBD: the INSERT and UPDATE builder: a column list and a parallel list of
// ready SQL value texts, turned into statement text and optionally run.
#include <cctype>
#include <cstdio>
#include <cstring>

#include "platform/debug_printer.h"
#include "utils/cBD.h"
#include "zavt/log.h"

namespace {

// Collects one row as two parallel lists, where entry i of queryColumns_ belongs to entry i of
// queryValues_, and builds INSERT or UPDATE text from them. The typed setters turn their value
// into SQL text and pass it to Query_PutValueRAW, which adds or replaces the pair.
// Query_Mount_Init starts a new row; the puts come next, then a Mount method for the text alone or
// an Exec method to run it. The Exec methods also obey the object's capture_ and trace_ settings.
constexpr const char* kSequenceIgnored = "ignore_seq";

// Lower case and trimming make " Nome " and "nome" the same column. The unsigned char cast matters
// because tolower is undefined for negative values, which bytes above 127 can be where char is
// signed.
std::string normalisedName(const char* name) {
  u_string n = name != nullptr ? name : "";
  for (auto& c : n) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  n.trim();
  return n;
}

// A text value as a literal. Quotes are blanked rather than doubled (the
// stored data has always been written this way); with the session's
// standard_conforming_strings pinned on, a backslash inside is an ordinary
// character, so nothing in the value can end the literal.
std::string quotedText(std::string_view text) {
  std::string out;
  // Blanking swaps one byte for one, so only the two enclosing quotes add length: O'Brien (7
  // bytes) becomes 'O Brien' (9 bytes).
  out.reserve(text.size() + 2);
  out += '\'';
  for (char c : text) out += c == '\'' ? ' ' : c;
  out += '\'';
  return out;
}

std::string joined(const std::vector<std::string>& items) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ',';
    out += items[i];
  }
  return out;
}

}  // namespace

// Returns the position counted from 1, so that 0 can mean absent. The comparison is exact and
// stored names are already normalised, so a caller must pass the lower-case, trimmed form.
int cBD::find_collum(const char* name) {
  if (name == nullptr) return 0;
  for (size_t i = 0; i < queryColumns_.size(); ++i) {
    if (queryColumns_[i] == name) return static_cast<int>(i) + 1;
  }
  return 0;
}

// Both lists must be emptied together, or values would pair with the wrong columns.
void cBD::Query_Mount_Init() {
  queryColumns_.clear();
  queryValues_.clear();
}

// Gives back the stored SQL text, not the original value: a text put as abc returns with its
// quotes, 'abc'. The name is not normalised here. A null value pointer just tests whether the
// column is present.
int cBD::Query_GetValue(const char* name, std::string* value) {
  int pos = find_collum(name);
  if (pos == 0) {
    if (value != nullptr) value->clear();
    return kNotFound;
  }
  if (value != nullptr) *value = queryValues_[static_cast<size_t>(pos - 1)];
  return kOk;
}

// The value goes into the statement exactly as given, so it must already be valid SQL. Putting a
// column again replaces its value in place, which keeps a column from appearing twice in the
// statement.
int cBD::Query_PutValueRAW(const char* name, const char* value) {
  std::string column = normalisedName(name);
  std::string text = value != nullptr ? value : "";
  int pos = find_collum(column.c_str());
  if (pos > 0) {
    queryValues_[static_cast<size_t>(pos - 1)] = std::move(text);
  } else {
    queryColumns_.push_back(std::move(column));
    queryValues_.push_back(std::move(text));
  }
  return kOk;
}

// A null value is written as the empty literal '', not as SQL NULL.
int cBD::Query_PutValue(const char* name, const char* value) {
  return Query_PutValueRAW(name, quotedText(value != nullptr ? value : "").c_str());
}

int cBD::Query_PutValue(const char* name, u_string& value) {
  return Query_PutValueRAW(name, quotedText(value).c_str());
}

int cBD::Query_PutValue(const char* name, std::string value) {
  return Query_PutValueRAW(name, quotedText(value).c_str());
}

int cBD::Query_PutValue_MaxLength(const char* name, const char* value, int maxLength) {
  u_string text = value != nullptr ? value : "";
  // The cut comes before quoting, so the limit counts only the value's own characters. A negative
  // maxLength means no limit; 0 leaves an empty literal.
  if (maxLength >= 0 && text.charCount() > static_cast<size_t>(maxLength)) {
    // A column's limit counts characters; whole UTF-8 sequences are kept, as
    // a broken character would keep the whole statement from being sent.
    text.truncateChars(static_cast<size_t>(maxLength));
    vantor::log::write(vantor::log::Level::warning,
                       "int cBD::Query_PutValue_MaxLength(const char*, const char*, int)", __LINE__,
                       "TRUNCATE: %s maxlen: %d", name != nullptr ? name : "", maxLength);
  }
  return Query_PutValue(name, text.c_str());
}

int cBD::Query_PutValue(const char* name, int value) {
  char text[16];
  std::snprintf(text, sizeof text, "%d", value);
  return Query_PutValueRAW(name, text);
}

int cBD::Query_PutValue64(const char* name, unsigned long long value) {
  // The largest value, 18446744073709551615, takes 20 digits and the terminator.
  char text[24];
  std::snprintf(text, sizeof text, "%llu", value);
  return Query_PutValueRAW(name, text);
}

int cBD::Query_PutValueFloat(const char* name, float value) {
  char text[64];
  // Rounds to two decimals, so 3.14159 is stored as 3.14.
  std::snprintf(text, sizeof text, "%2.2f", static_cast<double>(value));
  return Query_PutValueRAW(name, text);
}

int cBD::Query_PutValue(const char* name, RTCTime* value) {
  if (value == nullptr) return kFail;
  char text[40];
  // The quotes are part of the format because the text goes through the raw setter, giving for
  // example '2024-03-05 07:08:09'.
  std::snprintf(text, sizeof text, "'%04d-%02d-%02d %02d:%02d:%02d'", value->year, value->month,
                value->day, value->hour, value->minute, value->second);
  return Query_PutValueRAW(name, text);
}

// The time is this program's clock at the moment of the call, fixed as a literal; it is not the
// server's now() when the statement runs.
int cBD::Query_PutDateTimeNow(const char* name) {
  if (name == nullptr) return kFail;
  RTCTime now{};
  RTCGetTime(&now);
  return Query_PutValue(name, &now);
}

// Statement text ----------------------------------------------------------------

void cBD::mountInsert(const char* table, std::string& text) {
  char setup[512];
  MontarDadosConexao(setup);
  text = setup;
  text += "INSERT INTO ";
  text += table != nullptr ? table : "";
  text += " (";
  text += joined(queryColumns_);
  // With insertFromSelect_ the values become a select list, as in INSERT INTO t (a,b) SELECT 1,2,
  // with no closing bracket, so a FROM clause can follow.
  if (insertFromSelect_ != 0) {
    text += ") SELECT ";
    text += joined(queryValues_);
  } else {
    text += ") VALUES (";
    text += joined(queryValues_);
    text += ")";
  }
}

// The text ends after the SET list without a condition. Whoever runs it must append a WHERE, or
// every row of the table is updated.
void cBD::mountUpdate(const char* table, std::string& text) {
  char setup[512];
  MontarDadosConexao(setup);
  text = setup;
  text += "UPDATE ";
  text += table != nullptr ? table : "";
  text += " SET ";
  for (size_t i = 0; i < queryColumns_.size(); ++i) {
    if (i > 0) text += ',';
    text += queryColumns_[i];
    text += '=';
    text += queryValues_[i];
  }
  text += ' ';
}

int cBD::Query_Mount_INSERT(const char* table, std::string* text) {
  if (text != nullptr) mountInsert(table, *text);
  return kOk;
}

int cBD::Query_Mount_INSERT(const char* table, u_string& text) {
  skipSetup_ = 1;
  mountInsert(table, text);
  return kOk;
}

int cBD::Query_Mount_UPDATE(const char* table, std::string* text) {
  if (text != nullptr) mountUpdate(table, *text);
  return kOk;
}

int cBD::Query_Mount_UPDATE(const char* table, u_string& text) {
  mountUpdate(table, text);
  return kOk;
}

// Execution ---------------------------------------------------------------------

int cBD::Exec_INSERT(const char* table, std::string* text, unsigned* id, int audit,
                     u_string sequence) {
  std::string local;
  std::string& sql = text != nullptr ? *text : local;
  // Must run before mountInsert, which reads the lists as they stand at that moment.
  if (audit != 0) INSERT_DP();
  mountInsert(table, sql);
  const bool readId = sequence != kSequenceIgnored;
  if (readId && capture_ == 0) {
    // currval is per session, so sending it along with the INSERT on one connection yields this
    // insert's id even while other sessions insert. Without a given sequence, table clientes reads
    // clientes_id_seq, PostgreSQL's usual name for a serial id column.
    sql += "; select currval('";
    if (!sequence.empty()) {
      sql += sequence;
    } else {
      sql += table != nullptr ? table : "";
      sql += "_id_seq";
    }
    sql += "');\n";
  }
  if (capture_ != 0 && captureNoTerminator_ != 1) sql += ";\n";
  if (trace_ != 0) {
    DEBUG_PRINT_HEADER();
    DEBUG_Printf("\n%s\n", sql.c_str());
  }
  // In capture mode the text is the whole outcome: nothing is sent and *id stays unchanged.
  if (capture_ != 0) return kOk;

  pg_result* r = nullptr;
  int count = exec2(sql.c_str(), &r);
  // With the id read, the currval row must come back, so the count is above 0; a bare INSERT
  // returns no rows and counts 0.
  bool ok = readId ? count > 0 : count == 0;
  if (ok && readId) {
    unsigned value = 0;
    ok = GetValue(r, 0, 0, &value) == kOk;
    if (ok && id != nullptr) *id = value;
  }
  if (!ok && conn_ != nullptr) {
    // The connection's message is preferred, but it may be empty when reading the id failed, so
    // the earlier text is kept as a fallback. This has to happen before DBClose.
    u_string keep = error_;
    setErrorFrom(conn_);
    if (error_.empty()) error_ = keep;
  }
  resClear(&r);
  DBClose();
  return ok ? kOk : kFail;
}

int cBD::Exec_UPDATE(const char* table, std::string* text, unsigned id, int audit) {
  std::string local;
  std::string& sql = text != nullptr ? *text : local;
  if (audit != 0) UPDATE_DP();
  mountUpdate(table, sql);
  char where[40];
  std::snprintf(where, sizeof where, " WHERE id=%d;", static_cast<int>(id));
  sql += where;
  skipSetup_ = 1;
  if (trace_ != 0) DEBUG_Printf("\n%s\n%s\n", "Exec_UPDATE", sql.c_str());
  int count = exec2(sql.c_str(), nullptr);
  DBClose();
  // A command counts 0 whether or not a row matched, so kOk does not prove that the id exists.
  if (count >= 0) return kOk;
  // The reason is the caller's to tell (GetError), once per outage: this
  // layer knows neither the client nor whether it was told already.
  vantor::log::write(vantor::log::Level::debug,
                     "int cBD::Exec_UPDATE(const char*, std::string*, uint32_t, int)", __LINE__,
                     "Erro: %s", error_.c_str());
  return kFail;
}

// The id chooses the statement: 0 inserts and receives the new id, while 7 updates with WHERE
// id=7. An update that matches no row does not turn into an insert.
int cBD::Exec_INSERT_OR_UPDATE(const char* table, unsigned* id, int audit) {
  if (id == nullptr) return kFail;
  skipSetup_ = 1;
  std::string text;
  if (*id != 0) return Exec_UPDATE(table, &text, *id, audit);
  return Exec_INSERT(table, &text, id, audit, u_string());
}
