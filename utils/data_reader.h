#pragma once
// ZAVT::DataReader: the statement context of one database operation.
//
// A caller makes one reader per operation, named after itself, connects it,
// runs statements, walks the rows of the last result with a cursor and reads
// typed cells, writes rows from a column set, turns results into JSON, and
// lets the reader go at the end. Underneath sits one cBD (connection,
// statement builder, cell readers), opened lazily at the first statement. A
// reader belongs to one thread.
//
// Text in memory is UTF-8, and statements go to cBD and on to the server as
// UTF-8, the session's encoding. The printf-style
// executors take program text (table names, fixed conditions, numbers); text
// from outside the program goes in as an escaped literal (cBD::SqlLiteral) or
// through the quoting setters, never through a bare "%s".
#include <libpq-fe.h>

#include <cstdint>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "platform/rtc_time.h"
#include "utils/db_format.h"
#include "zavt/date_time.h"
#include "zavt/u_string.h"

class cBD;

namespace ZAVT {

// A JSON object as a map from member name to value (a row, an envelope).
using JsonMap = nlohmann::json::object_t;

class drController;

// One column of the column set that the setters fill.
class DataReaderCol {
 public:
  enum Kind : uint32_t {
    kText = 0,
    kInteger = 1,
    kFloat = 2,
    kDateTime = 3,
    kRaw = 4,     // an SQL expression written by the program
    kNumber = 5,  // unsigned or 64-bit
  };

  DataReaderCol() = default;
  DataReaderCol(const DataReaderCol&) = default;
  DataReaderCol& operator=(const DataReaderCol&) = default;
  ~DataReaderCol() = default;

  u_string name;
  u_string value;
  uint32_t kind = kText;
};

class DataReader {
 public:
  explicit DataReader(const char* name);
  ~DataReader();
  DataReader(const DataReader&) = delete;
  DataReader& operator=(const DataReader&) = delete;

  // Set directly by the caller; used by the JSON conversion's photo members.
  int32_t clienteId = 0;
  uint8_t fotoUrl = 0;
  // Text of the last failure; empty when the last operation succeeded.
  u_string error;

  // Connecting -----------------------------------------------------------------
  // 0 when the database object is made, 1 when only its connection text is
  // replaced. Nothing is opened here.
  int Connect(u_string connectionText);
  // Uses the open connection of `other`, which must be connected and outlive
  // this reader. 0, or 1 when this reader already has a database object.
  // This reader never closes or reconnects the lent connection.
  int Connect(DataReader& other);
  // The same with the connection of a database object (an operation's
  // connection lent to the reader it makes).
  int Connect(cBD& lender);
  drController* GetController() { return ctl_; }

  // Execution: row count (0 for a command) or -1 with `error` set ------------
  int exec(const u_string& sql);
  // The same as a prepared statement of the connection, its values apart
  // from its text (cBD::execPrepared). Not captured in capture mode.
  int execPrepared(const char* name, const char* text, const std::vector<std::string>& values);
  int Select(u_string table, int id);
  int Delete(u_string table, int id);
  bool execDelete(const u_string& sql);
  [[nodiscard]] int execCount(const char* sql);
  [[nodiscard]] int execCountf(const char* format, ...) __attribute__((format(printf, 2, 3)));
  int execFmt(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // The integer of the first cell; 0 without a row, -1 on failure.
  [[nodiscard]] int execFmtGetId(const char* format, ...) __attribute__((format(printf, 2, 3)));
  [[nodiscard]] u_string execGetString(const char* sql, const char* defaultText);

  // Row cursor (-1 after each statement: Read steps onto the first row) ----
  bool HasRows() const;
  bool Read();
  std::vector<u_string> ReadAllRowsToStringVector(int column);
  pg_result* operator()() const;
  operator void const*() const;

  // Cells of the row at the cursor; a missing cell reads empty or 0 --------
  u_string GetString(int column);
  u_string GetString(const char* column);
  u_string operator[](int column) { return GetString(column); }
  u_string operator[](const char* column) { return GetString(column); }
  int GetInt(int column);
  int GetInt(const char* column);
  float GetFloat(int column);
  float GetFloat(const char* column);
  // True when the cell reads as an integer above 0 (a boolean "t" does not).
  bool GetBool(int column);
  bool GetBool(const char* column);
  sDateTime GetDateTime(int column);
  sDateTime GetDateTime(const char* column);
  bool ColIsNull(int column);
  bool HasError() const { return !error.empty(); }
  // The SQLSTATE of the last failed statement (cBD::LastSqlState); empty
  // after a success, and before the reader has a database object.
  std::string LastSqlState() const;

  void Close();      // frees the result; closes the connection unless borrowed
  void ExecClose();  // frees the result; keeps the connection

  // Forwards to the database object ------------------------------------------
  u_string Password_MD5Mod(const char* text);
  int Compress(const char* source, const char* target);
  int DeCompress(const char* source, const char* target);
  uint32_t SaveImage(const char* path, const char* kind, int userId, int vid, int vtipo);
  u_string ConfigRead(const char* section, const char* key, u_string defaultText);
  int ConfigSave(const char* section, const char* key, const char* value);
  void SetNaoMontarDadoDaConexao(bool value);
  // `text` as an escaped SQL string literal made on this reader's connection
  // (cBD::SqlLiteral; opened if needed): 0, or 1 with `error` set.
  [[nodiscard]] int SqlLiteral(std::string_view text, std::string& out);

  // Column set and row writes ---------------------------------------------------
  void InsertOrUpdateInit();
  int colSearch(const char* name);  // 1-based, letter case ignored; 0 when absent
  void set(u_string name, u_string value);
  void set_char_maxlength(u_string name, u_string value, int maxLength);
  void set(u_string name, int value, bool quoted = false);
  // The 32-bit pattern as a signed integer: hub numbers live in integer
  // columns, so 4294967295 is written -1.
  void set_uint32_t(u_string name, uint32_t value);
  void set_uint64_t(u_string name, unsigned long value);
  void set(u_string name, long value);
  void set(u_string name, float value);
  void set(u_string name, RTCTime& value);
  void set(u_string name, sDateTime value);
  void setNull(u_string name);
  void setNow(u_string name);
  // Program-written SQL only (function calls, column names).
  void setRaw(u_string name, u_string expression);
  void setEqualAnotherColumn(u_string name, u_string otherColumn);
  // The column's stored value with `text` appended (a NULL value becomes the
  // text alone).
  void setConcact(u_string name, u_string text);

  // 0, 1 when the statement failed, -1 when the condition cannot be formatted.
  int Update(u_string table, const char* condition, ...) __attribute__((format(printf, 3, 4)));
  int Update(u_string table, int id);
  // The new id (0 with "ignore_seq" or in capture mode), -1 on failure.
  int Insert(u_string table, u_string sequence = u_string());
  // Updates row `id` when it is above 0 (-1 when there is no such row),
  // inserts otherwise; the row's id or -1.
  int InsertOrUpdate(u_string table, int id);
  int Insert_UseId_From_Other_Insert(u_string table, u_string sequence, u_string firstInsert,
                                     u_string fourthText);
  // The two statements Insert_UseId_From_Other_Insert sends, built from the
  // column set and not run: the INSERT of `firstInsert` whose id the row of
  // `table` takes (`insert`), and the read of the new row's id (`newId`).
  void Mount_Insert_UseId_From_Other_Insert(u_string table, u_string sequence,
                                            u_string firstInsert, u_string fourthText,
                                            std::string& insert, std::string& newId);
  // Puts every column of this reader's current row into a new column set of
  // `target`, converted by type; with `withoutId` the column "id" is left out.
  int InsertOrUpdate_ReadedRowToAnotherDataReader(DataReader& target, bool withoutId);

  // Results as JSON ---------------------------------------------------------------
  // Envelope: {"count", "ret" (0 rows, 1 failure, 6 no row), "error",
  // "errordb", "data"}; the paged query adds "total".
  JsonMap GetRowToJson();
  int exec(const u_string& sql, JsonMap& envelope);
  // 0 without touching the envelope when the text cannot be formatted.
  template <typename... Args>
  int execFmt(const char* format, JsonMap& envelope, Args... args) {
    u_string text;
    if (!vantor::db::FormatTextf(text, format, args...)) return 0;
    return exec(text, envelope);
  }
  u_string execToJson(const char* format, ...) __attribute__((format(printf, 2, 3)));
  nlohmann::json execToJson2(const char* format, ...) __attribute__((format(printf, 2, 3)));
  JsonMap execToJson3(const char* format, ...) __attribute__((format(printf, 2, 3)));
  u_string execToJsonString(const char* table, const char* orderBy, int limit, int offset,
                            u_string query, const char* where);

  // Byte arrays -------------------------------------------------------------------
  // Escaped on the live connection (opened if needed); without one nothing is
  // put and `error` says why.
  void set(u_string name, unsigned char* bytes, int length);
  void setBase64ConvertToBinAndPutIntoCol(u_string name, const std::string& base64);
  int GetByteAToFile(int column, const char* path);
  int GetByteAToFile(const char* columnName, const char* path);

  // JSON request validation (utils/data_reader_json_validator.h) --------------
  // The reader's own rule set: emptied by json_data_validator_init, one rule
  // per field set by the builders (type number or string, required, the
  // name messages use; null: the field name).
  void json_data_validator_init();
  void json_data_validator_number(const char* field, bool required, const char* displayName);
  void json_data_validator_string(const char* field, bool required, const char* displayName);
  std::map<std::string, nlohmann::json>& json_data_validator_rules() { return validatorMap_; }
  // Runs the rules over `input` with this reader doing the lookups: 1 it
  // passes; 0 with `answer` an array holding the answer of the first rule
  // that failed.
  int json_data_validator(nlohmann::json& input, std::map<std::string, nlohmann::json>& rules,
                          nlohmann::json& answer);

  // Statements sent behind the next statement, each after a line feed.
  void appendf(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // Capture mode: exec, Update and Insert build and keep their text instead
  // of running it.
  void setModeQueryString(bool capture, bool noTerminator);
  u_string getQueryString();

  // Connection text ---------------------------------------------------------------
  // libpq connection text with every value quoted; a null user or password
  // takes the default role or the db_default_password setting.
  static u_string connectionString(const char* host, const char* user, const char* password,
                                   const char* dbname, int port, bool ssl, bool sslRequired,
                                   int connectTimeout);
  // True when the server at host:port cannot be reached over the network.
  static bool TestConnection(const char* host, int port);

 private:
  cBD* db() const;
  // Runs `statement` on the database object with the result going to the
  // cursor: the row count or -1 with `error` set.
  int runStatement(const std::function<int(cBD&)>& statement);
  void putColumn(const u_string& name, const u_string& value, uint32_t kind);
  int updateStatement(const u_string& table, const u_string& condition, long* affected);
  void putValidatorRule(const char* field, int type, bool required, const char* displayName);

  drController* ctl_;  // owned
  std::map<std::string, nlohmann::json> validatorMap_;
};

}  // namespace ZAVT
