// ZAVT::DataReader: construction, connecting, execution, the row cursor, the
// typed getters and closing.
#include "utils/data_reader.h"

#include <cstdarg>
#include <cstring>

#include "utils/cBD.h"
#include "utils/data_reader_controller.h"
#include "utils/db_format.h"

namespace ZAVT {

namespace {

// Runs statements through one cBD and keeps the latest result, its row count and the cursor in a
// drController. After Connect, exec and execPrepared go through runStatement, which discards the
// previous result, so cells must be read before the next statement. Read moves the cursor, and the
// getters hand result and cursor to the cBD, which converts the cell. Failures leave their text in
// error. A reader with a borrowed connection works the same way, except that Close leaves that
// connection open.
const char* const kUnknownError = "ERRO DESCONHECIDO";
const char* const kConnectFirst = "Conecte primeiro";

}  // namespace

// Field names and types are read once per result: fieldCount above 0 means they are cached. Each
// new statement sets fieldCount to 0, which makes the next call read them again.
int drController::extractFieldTypes() {
  if (fieldCount > 0) return fieldCount;
  fieldTypes.clear();
  fieldNames.clear();
  int n = result != nullptr ? PQnfields(result) : 0;
  for (int i = 0; i < n; ++i) {
    fieldTypes.push_back(static_cast<uint32_t>(PQftype(result, i)));
    fieldNames.emplace_back(PQfname(result, i));
  }
  fieldCount = n;
  return fieldCount;
}

DataReader::DataReader(const char* name) : ctl_(new drController) {
  ctl_->name = name != nullptr ? name : "";
}

DataReader::~DataReader() {
  // Close comes first because it needs both the controller and the database object to free the
  // result.
  Close();
  delete ctl_->db;  // closes its own connection; a borrowed one is left alone
  ctl_->db = nullptr;
  delete ctl_;
}

cBD* DataReader::db() const { return ctl_ != nullptr ? ctl_->db : nullptr; }

std::string DataReader::LastSqlState() const {
  const cBD* d = db();
  return d != nullptr ? d->LastSqlState() : std::string();
}

// Connecting ---------------------------------------------------------------------

int DataReader::Connect(u_string connectionText) {
  // A return of 1 is no failure here: the existing object merely takes the new text, and error is
  // not touched.
  if (ctl_->db == nullptr) {
    ctl_->db = new cBD(connectionText.c_str(), ctl_->name.c_str());
    return 0;
  }
  ctl_->db->SetStrConn(connectionText.c_str());
  return 1;
}

// Both refusals return 1, but only an unconnected lender sets error; a reader that already has its
// own object returns with error unchanged.
int DataReader::Connect(DataReader& other) {
  if (ctl_->db != nullptr) return 1;
  cBD* lender = other.db();
  if (lender == nullptr || &other == this) {
    error = kConnectFirst;
    return 1;
  }
  return Connect(*lender);
}

int DataReader::Connect(cBD& lender) {
  if (ctl_->db != nullptr) return 1;
  ctl_->db = new cBD();
  ctl_->db->BorrowConnection(lender);
  // This mark is what makes Close skip DBClose, so the lender's connection stays open.
  ctl_->shared = 1;
  return 0;
}

// Execution ----------------------------------------------------------------------

int DataReader::exec(const u_string& sql) {
  // Capture keeps the text instead of sending it. The old result is still dropped, so its rows
  // cannot pass for those of the captured statement.
  if (ctl_->capture != 0) {
    cBD::resClear(&ctl_->result);
    error.clear();
    ctl_->fieldCount = 0;
    ctl_->captured = sql;
    return 0;
  }
  // The text goes as UTF-8, the session's encoding; the server converts it
  // for the database.
  return runStatement([&](cBD& db) { return db.exec2(sql.c_str(), &ctl_->result); });
}

int DataReader::execPrepared(const char* name, const char* text,
                             const std::vector<std::string>& values) {
  // Capturing by reference works because runStatement calls the lambda before it returns.
  return runStatement(
      [&](cBD& db) { return db.execPrepared(name, text, values, &ctl_->result); });
}

// Clears the old result and error before anything can fail, so a failed statement never leaves
// earlier rows to be read as its own.
int DataReader::runStatement(const std::function<int(cBD&)>& statement) {
  cBD::resClear(&ctl_->result);
  error.clear();
  ctl_->fieldCount = 0;
  if (ctl_->db == nullptr) {
    error = kConnectFirst;
    ctl_->rowCount = -1;
    ctl_->cursor = -1;
    return -1;
  }
  ctl_->rowCount = statement(*ctl_->db);
  if (ctl_->rowCount < 0) {
    error = ctl_->db->GetError();
    // A failure must leave some text, since HasError and execDelete judge success by error alone.
    if (error.empty()) error = kUnknownError;
  }
  ctl_->cursor = -1;
  return ctl_->rowCount;
}

int DataReader::Select(u_string table, int id) {
  return exec("SELECT * FROM " + table + " WHERE id=" + std::to_string(id));
}

// The result 0 says that the command ran, not that a row was deleted.
int DataReader::Delete(u_string table, int id) {
  return exec("DELETE FROM " + table + " WHERE id=" + std::to_string(id));
}

bool DataReader::execDelete(const u_string& sql) {
  exec(sql);
  return error.empty();
}

int DataReader::execCount(const char* sql) {
  error.clear();
  u_string text = sql != nullptr ? sql : "";
  // A text containing "count" in any letter case is run as written and its first cell is the
  // answer; other texts go to BD_ExecCountQuery.
  if (text.ContainsIgnoreCase("count")) {
    exec(text);
    // A failed statement and one without a row both give -1; error tells them apart.
    return Read() ? GetInt(0) : -1;
  }
  if (ctl_->db == nullptr) {
    error = kConnectFirst;
    return -1;
  }
  int value = ctl_->db->BD_ExecCountQuery(text.c_str());
  if (value < 0) error = ctl_->db->GetError();
  return value;
}

int DataReader::execCountf(const char* format, ...) {
  error.clear();
  u_string text;
  bool ok = false;
  VANTOR_DB_FORMAT_ARGS(text, format, ok);
  if (!ok) return -1;
  // The finished text is passed on as plain text, so a percent sign in it is not formatted a
  // second time.
  return execCount(text.c_str());
}

int DataReader::execFmt(const char* format, ...) {
  u_string text;
  bool ok = false;
  VANTOR_DB_FORMAT_ARGS(text, format, ok);
  // Nothing is sent when formatting fails, and the previous result and cursor stay in place.
  if (!ok) return -1;
  return exec(text);
}

// Suits statements such as INSERT ... RETURNING id, where a returned 42 is the answer.
int DataReader::execFmtGetId(const char* format, ...) {
  u_string text;
  bool ok = false;
  VANTOR_DB_FORMAT_ARGS(text, format, ok);
  if (!ok) return -1;
  exec(text);
  if (Read()) return GetInt(0);
  return error.empty() ? 0 : -1;
}

// The default covers both a missing row and a failed statement; check error to distinguish them. A
// row whose first cell is empty gives the empty text, not the default.
u_string DataReader::execGetString(const char* sql, const char* defaultText) {
  exec(sql != nullptr ? sql : "");
  if (Read()) return GetString(0);
  return defaultText != nullptr ? defaultText : "";
}

// Row cursor ---------------------------------------------------------------------

bool DataReader::HasRows() const {
  // Does not move the cursor, and is already true before the first Read. With 3 rows it holds for
  // cursor -1 to 2 and turns false once Read has stepped to 3.
  return ctl_->result != nullptr && ctl_->rowCount > 0 && ctl_->cursor < ctl_->rowCount;
}

// With 2 rows the cursor goes from -1 to 0 and 1, both true, then to 2, which is false and ends a
// while loop.
bool DataReader::Read() {
  if (ctl_->result == nullptr || ctl_->rowCount <= 0) return false;
  ++ctl_->cursor;
  return ctl_->cursor < ctl_->rowCount;
}

// Begins after the current row, so a row already reached with Read is left out. The cursor ends
// past the last row.
std::vector<u_string> DataReader::ReadAllRowsToStringVector(int column) {
  std::vector<u_string> out;
  while (Read()) out.push_back(GetString(column));
  return out;
}

// The reader still owns this result: the next statement or Close frees it, so callers must neither
// clear nor keep it.
pg_result* DataReader::operator()() const { return ctl_->result; }

// Tests only that a result is held, not that it has rows.
DataReader::operator void const*() const { return ctl_->result; }

// Getters ------------------------------------------------------------------------
// The cell readers answer a missing cell (no result, cursor off the rows, no
// such column) with an empty text or 0, which is what the getters give then.

u_string DataReader::GetString(int column) {
  cBD* d = db();
  return d != nullptr ? d->GetString(ctl_->result, ctl_->cursor, column) : u_string();
}

u_string DataReader::GetString(const char* column) {
  cBD* d = db();
  return d != nullptr ? d->GetString(ctl_->result, ctl_->cursor, column) : u_string();
}

// Here -1 means that the reader has no database object, while a missing cell reads 0.
int DataReader::GetInt(int column) {
  cBD* d = db();
  return d != nullptr ? d->GetInt(ctl_->result, ctl_->cursor, column) : -1;
}

int DataReader::GetInt(const char* column) {
  cBD* d = db();
  return d != nullptr ? d->GetInt(ctl_->result, ctl_->cursor, column) : -1;
}

float DataReader::GetFloat(int column) {
  float value = 0;
  if (cBD* d = db()) d->GetValueFloat(ctl_->result, ctl_->cursor, column, &value);
  return value;
}

float DataReader::GetFloat(const char* column) {
  float value = 0;
  if (cBD* d = db()) d->GetValueFloat(ctl_->result, ctl_->cursor, column, &value);
  return value;
}

bool DataReader::GetBool(int column) {
  cBD* d = db();
  return d != nullptr && d->GetInt(ctl_->result, ctl_->cursor, column) > 0;
}

bool DataReader::GetBool(const char* column) {
  cBD* d = db();
  return d != nullptr && d->GetInt(ctl_->result, ctl_->cursor, column) > 0;
}

namespace {

sDateTime fromRecord(const RTCTime& t) {
  sDateTime value;
  value.Set(t.year, t.month, t.day, t.hour, t.minute, t.second);
  return value;
}

}  // namespace

sDateTime DataReader::GetDateTime(int column) {
  cBD* d = db();
  if (d == nullptr) return sDateTime();
  // Zeroed first, so a cell that fills nothing yields zero fields rather than leftover memory.
  RTCTime t{};
  d->GetValue(ctl_->result, ctl_->cursor, column, &t);
  return fromRecord(t);
}

sDateTime DataReader::GetDateTime(const char* column) {
  cBD* d = db();
  if (d == nullptr) return sDateTime();
  RTCTime t{};
  d->GetValue(ctl_->result, ctl_->cursor, column, &t);
  return fromRecord(t);
}

// Anything that cannot be read counts as null, including a cursor not on a row, so Read must come
// first.
bool DataReader::ColIsNull(int column) {
  if (ctl_ == nullptr || ctl_->result == nullptr || ctl_->rowCount <= 0 || !ctl_->onRow())
    return true;
  cBD* d = db();
  if (d == nullptr) return true;
  // Scratch space only: the answer comes from the return code and the text is discarded.
  char text[100];
  return d->GetValue(ctl_->result, ctl_->cursor, column, text, sizeof text, "ColIsNull", true) !=
         cBD::kOk;
}

// Closing ------------------------------------------------------------------------

void DataReader::Close() {
  if (ctl_ == nullptr) return;
  ctl_->cursor = -1;
  ctl_->rowCount = 0;
  if (ctl_->db == nullptr) return;
  cBD::resClear(&ctl_->result);
  // The database object itself is kept until the destructor, so Close can be called more than
  // once, as happens when a closed reader is destroyed.
  if (ctl_->shared == 0) ctl_->db->DBClose();
}

// Unlike Close, this leaves the row count and cursor as they were; the next statement run sets
// them again.
void DataReader::ExecClose() {
  if (ctl_ == nullptr) return;
  cBD::resClear(&ctl_->result);
}

// Forwards -----------------------------------------------------------------------

u_string DataReader::Password_MD5Mod(const char* text) {
  cBD* d = db();
  if (d == nullptr) return u_string();
  // Room for 32 hex digits and the terminator, zeroed so that it reads as empty text if nothing is
  // written.
  char digest[33] = {};
  d->CriptoSenha(text, digest);
  return digest;
}

int DataReader::Compress(const char* source, const char* target) {
  cBD* d = db();
  return d != nullptr ? d->Compress(source, target) : 1;
}

int DataReader::DeCompress(const char* source, const char* target) {
  cBD* d = db();
  return d != nullptr ? d->DeCompress(source, target) : 1;
}

uint32_t DataReader::SaveImage(const char* path, const char* kind, int userId, int vid,
                               int vtipo) {
  cBD* d = db();
  if (d == nullptr) return 0;
  // Stays 0 unless Image_Save stores an id, so 0 tells the caller that no id was obtained.
  unsigned int newId = 0;
  d->Image_Save(path, static_cast<unsigned int>(userId), kind, &newId, nullptr, vtipo, vid);
  return newId;
}

u_string DataReader::ConfigRead(const char* section, const char* key, u_string defaultText) {
  cBD* d = db();
  return d != nullptr ? d->ConfigRead(section, key, defaultText) : defaultText;
}

int DataReader::ConfigSave(const char* section, const char* key, const char* value) {
  cBD* d = db();
  return d != nullptr ? d->ConfigSave(section, key, value) : 1;
}

void DataReader::SetNaoMontarDadoDaConexao(bool value) {
  if (cBD* d = db()) d->SetSkipSetup(value);
}

// Success leaves error as it was, so an older message may remain; judge by the return value.
int DataReader::SqlLiteral(std::string_view text, std::string& out) {
  cBD* d = db();
  if (d == nullptr) {
    error = kConnectFirst;
    return 1;
  }
  if (d->SqlLiteral(text, out) == cBD::kOk) return 0;
  error = d->GetError();
  if (error.empty()) error = kUnknownError;
  return 1;
}

}  // namespace ZAVT
