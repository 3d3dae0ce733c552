#pragma once
// PostgreSQL column types as the JSON conversion and the row copy see them:
// the text given for a type they do not convert, and the reading of a
// boolean cell.
#include <cstdint>
#include <string>
#include <string_view>

namespace vantor::db {

// Type OIDs the conversions act on.
enum PgType : uint32_t {
  kBool = 16,
  kBytea = 17,
  kChar = 18,
  kInt8 = 20,
  kInt2 = 21,
  kInt4 = 23,
  kText = 25,
  kOid = 26,
  kFloat4 = 700,
  kFloat8 = 701,
  kBpchar = 1042,
  kVarchar = 1043,
  kDate = 1082,
  kTimestamp = 1114,
  kTimestamptz = 1184,
  kNumeric = 1700,
};

// "ZAVT PGBD NAO SUPORTADO: " and the type's name ("DESCONHECIDO" for a
// type outside the known table).
std::string UnsupportedTypeText(uint32_t oid);
// Whether the type is one of the known table (converted or named).
bool IsKnownType(uint32_t oid);

// The value of a boolean cell as the server writes it ("t"/"f"), also
// accepting the other spellings of boolean input and whole numbers (above 0
// is true). An empty (NULL) cell is false.
bool CellIsTrue(std::string_view text);

}  // namespace vantor::db
