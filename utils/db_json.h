#pragma once
// Query results as JSON: the older converter u_json_db, which writes rows
// into the utility library's ordered JSON builder u_json or into a JSON
// object map.
// (The reader's own conversions are members of ZAVT::DataReader.)
#include <libpq-fe.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "utils/data_reader.h"

class cBD;

// The utility library's JSON builder: members kept in insertion order.
using u_json = nlohmann::ordered_json;

class u_json_db {
 public:
  u_json_db();
  ~u_json_db();
  u_json_db(const u_json_db&) = delete;
  u_json_db& operator=(const u_json_db&) = delete;

  // Reads the result's column names and types; always 0.
  int postgres_init_ctx(cBD* db, pg_result* result);
  // One row as the members of `target` (cleared first); always 0.
  int postgres_Convert_ToJSON_1Row(cBD* db, pg_result* result, int row, u_json* target);
  // Rows 0 to rowCount-1 appended to `target` as objects; always 0.
  int postgres_Convert_ToJSON(cBD* db, pg_result* result, int rowCount, u_json* target);
  // One row stored into the map, one value per column; always 0.
  int postgres_Convert_ToJSON(cBD* db, pg_result* result, int row, ZAVT::JsonMap* target);

  // Text columns: for the builder only letters and digits are kept (every
  // other character becomes a blank, the ends trimmed); the map keeps the
  // text as read.
  int postgres_text_to_json();
  int postgres_text_to_json_map(pg_result* result, int row, int col, ZAVT::JsonMap* target);

 private:
  // Reads the cell into the text buffer, growing it as needed.
  bool readText(pg_result* result, int row, int col);
  // One column of the context's row into the builder target.
  void appendColumn();
  void convertRow(u_json* target);

  cBD* db_ = nullptr;
  pg_result* result_ = nullptr;
  int32_t row_ = 0;
  int32_t col_ = 0;
  int32_t bufferSize_ = 0;
  u_json* target_ = nullptr;
  char* buffer_ = nullptr;  // malloc'd
  int32_t fieldCount_ = 0;
  std::vector<std::string> names_;
  std::vector<uint32_t> types_;
};
