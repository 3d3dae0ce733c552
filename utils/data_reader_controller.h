#pragma once
// The private state of a ZAVT::DataReader, shared by the files that implement
// the reader.
#include <libpq-fe.h>

#include <cstdint>
#include <vector>

#include "utils/data_reader.h"

class cBD;

namespace ZAVT {

class drController {
 public:
  // What the last exec returned: rows, 0 for a command, -1 after a failure.
  int32_t rowCount = 0;
  // Index of the current row; -1 after each statement.
  int32_t cursor = 0;
  uint8_t capture = 0;
  // The database object uses another reader's connection.
  uint8_t shared = 0;
  u_string captured;
  u_string name;
  pg_result* result = nullptr;  // owned
  cBD* db = nullptr;            // owned
  std::vector<DataReaderCol> columns;
  // Types and names of the current result's columns, read once per result
  // (fieldCount 0: not read yet).
  std::vector<uint32_t> fieldTypes;
  std::vector<u_string> fieldNames;
  int32_t fieldCount = 0;

  int extractFieldTypes();
  // The cursor stands on a row of the current result.
  bool onRow() const { return result != nullptr && cursor >= 0 && cursor < rowCount; }
};

}  // namespace ZAVT
