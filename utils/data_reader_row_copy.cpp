// ZAVT::DataReader: copying the current row into another reader's column set,
// column by column, converted by type.
#include <cstdlib>

#include "utils/cBD.h"
#include "utils/data_reader.h"
#include "utils/data_reader_controller.h"
#include "utils/pg_type_names.h"

namespace ZAVT {

namespace {

namespace pg = vantor::db;

std::string_view cellText(const drController& c, int col) {
  if (!c.onRow() || col < 0 || col >= PQnfields(c.result)) return {};
  return {PQgetvalue(c.result, c.cursor, col),
          static_cast<size_t>(PQgetlength(c.result, c.cursor, col))};
}

bool cellIsNull(const drController& c, int col) {
  return !c.onRow() || col < 0 || col >= PQnfields(c.result) ||
         PQgetisnull(c.result, c.cursor, col) != 0;
}

// The bytes of a bytea cell into the target's column.
void copyBytes(drController& c, int col, DataReader& target, const u_string& name) {
  size_t length = 0;
  unsigned char* bytes = PQunescapeBytea(
      reinterpret_cast<const unsigned char*>(PQgetvalue(c.result, c.cursor, col)), &length);
  if (bytes == nullptr) {
    target.error = "Falha ao ler a coluna bytea " + name;
    return;
  }
  target.set(name, bytes, static_cast<int>(length));
  PQfreemem(bytes);
}

}  // namespace

int DataReader::InsertOrUpdate_ReadedRowToAnotherDataReader(DataReader& target, bool withoutId) {
  drController& c = *ctl_;
  int n = c.extractFieldTypes();
  target.InsertOrUpdateInit();
  for (int i = 0; i < n; ++i) {
    const u_string& name = c.fieldNames[static_cast<size_t>(i)];
    if (withoutId && name.CompareIgnoreCase("id")) continue;
    uint32_t type = c.fieldTypes[static_cast<size_t>(i)];
    switch (type) {
      case pg::kBool:
        // A quoted 1 or 0 reads as a boolean in a boolean column and as a
        // number in an integer one, so true stays true either way.
        target.set(name, pg::CellIsTrue(cellText(c, i)) ? 1 : 0, true);
        break;
      case pg::kInt8:
        target.set(name, static_cast<long>(std::strtoll(std::string(cellText(c, i)).c_str(),
                                                        nullptr, 10)));
        break;
      case pg::kInt2:
      case pg::kInt4: target.set(name, GetInt(i), false); break;
      case pg::kFloat4:
      case pg::kFloat8: target.set(name, GetFloat(i)); break;
      case pg::kChar:
      case pg::kText:
      case pg::kBpchar:
      case pg::kVarchar: target.set(name, GetString(i)); break;
      case pg::kTimestamp:
      case pg::kTimestamptz: {
        u_string text = GetDateTime(i).GetDateTimeDBFormat();
        if (text.find("0000") != std::string::npos) break;  // unset date-time
        target.set(name, text);
        break;
      }
      // These are carried as they are stored, NULL included.
      case pg::kBytea:
        if (cellIsNull(c, i)) {
          target.setNull(name);
        } else {
          copyBytes(c, i, target, name);
        }
        break;
      case pg::kDate:
      case pg::kNumeric:
        if (cellIsNull(c, i)) {
          target.setNull(name);
        } else {
          target.set(name, u_string(cellText(c, i)));
        }
        break;
      default: target.set(name, u_string(pg::UnsupportedTypeText(type))); break;
    }
  }
  return 0;
}

}  // namespace ZAVT
