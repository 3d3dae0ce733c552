#pragma once
// What the members of the reference-data seeding share (the driver, the
// number-keyed tables and the logins: reference_data*.cpp).
//
// A reference-data file is one JSON object of the database scripts folder,
// "<folder>/<table>.json": {"table": "<table>", "data": [row, ...]}, each row
// an object of column values. A column read as a number takes a JSON number
// that fits a 32-bit signed integer (a fraction is cut off); anything else,
// or a missing key, reads 0. A column read as text takes a JSON string;
// anything else, or a missing key, reads as the empty text.
//
// A member reads its file, looks each row up by its key on its own
// connection, and writes only the rows that are missing or whose compared
// columns differ. Texts compare with letter case and the accents of Latin-1
// letters ignored (u_string::CompareIgnoreUtf8); numbers compare with a
// stored NULL read as 0.
#include <nlohmann/json.hpp>
#include <span>
#include <string>

#include "utils/cBD.h"
#include "utils/data_reader.h"
#include "zavt/u_string.h"

class cVantorServer;

struct ReferenceColumn {
  const char* name;
  bool number;  // else text
};

// A row's value of a column, as the members read it.
int ReferenceNumber(const nlohmann::json& row, const char* column);
std::string ReferenceText(const nlohmann::json& row, const char* column);

// One member's run over its file, on a connection of its own (opened at the
// first statement, closed when the run ends).
class ReferenceSeeding {
 public:
  // `step` names the member (records, log lines, the connection); `table`
  // is the table and the file's name. With `toLog`, the member's failures
  // also go to the log as "Erro ao verificar <table>" (the contact kinds,
  // which every client program of the suite reads).
  ReferenceSeeding(cVantorServer& server, const char* step, const char* table, bool toLog);
  // Logs at info what the run wrote, if anything.
  ~ReferenceSeeding();
  ReferenceSeeding(const ReferenceSeeding&) = delete;
  ReferenceSeeding& operator=(const ReferenceSeeding&) = delete;

  // Reads and checks the table's file: 0, or 1 (after the file check's
  // record and pause) when it is missing or refused.
  int Open();
  // The file's rows, once Open() succeeded.
  const nlohmann::json& Rows() const { return rows_; }
  ZAVT::DataReader& Reader() { return reader_; }

  // True when every `compared` column of the reader's current row equals
  // the file row's value.
  bool Same(const nlohmann::json& row, std::span<const ReferenceColumn> compared);
  // A new column set with the `written` columns' values of the file row.
  void Set(const nlohmann::json& row, std::span<const ReferenceColumn> written);

  // A statement failed with `error`: the record (ret 40) in "task" and the
  // retry pause; 1 for the member to return.
  int Failed(const std::string& error);
  // Counts a row written, for the summary line.
  void Wrote(bool inserted) { ++(inserted ? inserted_ : updated_); }

 private:
  cVantorServer& server_;
  const char* step_;
  const char* table_;
  bool toLog_;
  cBD db_;
  ZAVT::DataReader reader_;
  nlohmann::json file_;
  nlohmann::json rows_;
  int inserted_ = 0;
  int updated_ = 0;
};
