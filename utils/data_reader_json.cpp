// ZAVT::DataReader: rows typed after their column types, and the result
// envelope {"count", "ret", "error", "errordb", "data"} ("total" added for a
// paged query).
#include <cstdarg>
#include <cstdlib>

#include "utils/cBD.h"
#include "utils/data_reader.h"
#include "utils/data_reader_controller.h"
#include "utils/db_format.h"
#include "utils/pg_type_names.h"

namespace ZAVT {

namespace {

namespace pg = vantor::db;

// Turns query results into JSON. exec runs a statement, builds one object per row by column type
// and fills an envelope whose "ret" separates success (0), database failure (1) and no rows (6).
// The execToJson variants format their arguments first and differ in the form they return, while
// the paged one counts before it fetches. They all share the reader's single result and cursor, so
// each run replaces the previous one.
const char* const kPhotoUrl = "/cws/vantor/FOTO.ZAVT?clienteid=%d&id=%d";

struct PhotoColumn {
  const char* column;
  const char* member;
};
// Column name in the row, then the name of the member added beside it with the photo's address.
constexpr PhotoColumn kPhotoColumns[] = {
    {"id_foto_rosto", "foto_rosto_url"},
    {"id_foto_doc", "foto_doc_url"},
    {"foto_id", "foto_url"},
    {"foto2_id", "foto2_url"},
    {"m_foto1", "m_foto1_url"},
    {"m_foto2", "m_foto2_url"},
    {"id_foto_doc_visitado", "foto_doc_visitado_url"},
    {"id_foto_rosto_visitado", "foto_rosto_visitado_url"},
};

// Gives an empty view off a row, for a column out of range, and for NULL, whose length libpq
// reports as 0.
std::string_view cellText(const drController& c, int col) {
  if (!c.onRow() || col < 0 || col >= PQnfields(c.result)) return {};
  return {PQgetvalue(c.result, c.cursor, col),
          static_cast<size_t>(PQgetlength(c.result, c.cursor, col))};
}

// The whole 64 bits of a bigint cell (0 for NULL or a non-number).
int64_t cellInt64(const drController& c, int col) {
  std::string text(cellText(c, col));
  return std::strtoll(text.c_str(), nullptr, 10);
}

// Booleans stay booleans (as 0/1) and bigints keep all their bits; the other
// types follow the type table.
void RowToJson(DataReader& reader, drController& c, JsonMap& row) {
  // Set by the first integer column and kept for the rest of the row; photo addresses are added
  // only from that column on.
  bool integerSeen = false;
  for (int i = 0; i < c.fieldCount; ++i) {
    const std::string& name = c.fieldNames[static_cast<size_t>(i)];
    uint32_t type = c.fieldTypes[static_cast<size_t>(i)];
    nlohmann::json value;
    switch (type) {
      // A NULL boolean arrives here as empty text, the same as an empty cell.
      case pg::kBool: value = pg::CellIsTrue(cellText(c, i)) ? 1 : 0; break;
      case pg::kInt8:
        value = cellInt64(c, i);
        integerSeen = true;
        break;
      case pg::kInt2:
      case pg::kInt4:
        value = reader.GetInt(i);
        integerSeen = true;
        break;
      case pg::kFloat4:
      case pg::kFloat8: value = static_cast<double>(reader.GetFloat(i)); break;
      case pg::kChar:
      case pg::kText:
      case pg::kBpchar:
      case pg::kVarchar: value = std::string(reader.GetString(i)); break;
      case pg::kTimestamp:
      case pg::kTimestamptz:
        value = std::string(reader.GetDateTime(i).GetDateTimeDBFormat());
        break;
      default: value = pg::UnsupportedTypeText(type); break;
    }
    row[name] = std::move(value);
    if (reader.fotoUrl == 0 || !integerSeen) continue;
    for (const auto& photo : kPhotoColumns) {
      // With fotoUrl on, clienteId 3 and an integer foto_id of 7, the row gains foto_url
      // "/cws/vantor/FOTO.ZAVT?clienteid=3&id=7".
      if (name != photo.column) continue;
      u_string url;
      url.printf(kPhotoUrl, reader.clienteId, reader.GetInt(i));
      row[photo.member] = std::string(url);
    }
  }
}

void fillFailed(JsonMap& envelope, const u_string& error) {
  envelope["count"] = 0;
  envelope["ret"] = 1;
  envelope["error"] = "Falha com banco de dados";
  envelope["errordb"] = std::string(error);
  envelope["data"] = nlohmann::json::array();
}

void fillNoRow(JsonMap& envelope, const u_string& error) {
  envelope["count"] = 0;
  envelope["ret"] = 6;
  envelope["error"] = "A Pesquisa não devolveu nenhum dado";
  envelope["errordb"] = std::string(error);
  envelope["data"] = nlohmann::json::array();
}

// Texts from the database are UTF-8 (the session's encoding), but a reply
// must never throw: a byte that is no character is replaced, not fatal.
u_string dumped(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

// Does not advance the cursor; the caller calls Read first.
JsonMap DataReader::GetRowToJson() {
  JsonMap row;
  ctl_->extractFieldTypes();
  RowToJson(*this, *ctl_, row);
  return row;
}

int DataReader::exec(const u_string& sql, JsonMap& envelope) {
  int n = exec(sql);
  // A text in error counts as failure even when the row count is not negative, so "ret" can be 1
  // while the returned n is 0 or more.
  if (n < 0 || !error.empty()) {
    fillFailed(envelope, error);
    return n;
  }
  // A command that succeeds without returning rows has n 0 and also ends here, with "ret" 6.
  if (n < 1 || !HasRows()) {
    fillNoRow(envelope, error);
    return n;
  }
  // Must come before the loop: RowToJson walks fieldCount columns and would build empty rows while
  // it is 0.
  ctl_->extractFieldTypes();
  nlohmann::json data = nlohmann::json::array();
  JsonMap row;
  while (Read()) {
    // The map is reused, and data received its own copy of the previous row, so clearing it loses
    // nothing.
    row.clear();
    RowToJson(*this, *ctl_, row);
    data.push_back(nlohmann::json(row));
  }
  envelope["count"] = n;
  envelope["ret"] = 0;
  envelope["error"] = "";
  envelope["errordb"] = "";
  envelope["data"] = std::move(data);
  return n;
}

u_string DataReader::execToJson(const char* format, ...) {
  u_string text;
  bool ok = false;
  VANTOR_DB_FORMAT_ARGS(text, format, ok);
  if (!ok) return "-1";
  JsonMap envelope;
  exec(text, envelope);
  return dumped(envelope);
}

// A format failure gives the bare number -1, not an object, so callers must tell the two apart
// before reading members.
nlohmann::json DataReader::execToJson2(const char* format, ...) {
  u_string text;
  bool ok = false;
  VANTOR_DB_FORMAT_ARGS(text, format, ok);
  if (!ok) return -1;
  JsonMap envelope;
  exec(text, envelope);
  return envelope;
}

JsonMap DataReader::execToJson3(const char* format, ...) {
  u_string text;
  bool ok = false;
  VANTOR_DB_FORMAT_ARGS(text, format, ok);
  if (!ok) text = format != nullptr ? format : "";
  JsonMap envelope;
  exec(text, envelope);
  return envelope;
}

// The where and orderBy texts are appended as they stand, so they carry their own keywords. The
// table name serves only the count.
u_string DataReader::execToJsonString(const char* table, const char* orderBy, int limit,
                                      int offset, u_string query, const char* where) {
  JsonMap envelope;
  const char* whereText = where != nullptr ? where : "";
  int total;
  // The where text of a joined query may name any of the joined tables, so the whole query is
  // counted as a subselect instead of the table alone.
  if (query.ContainsIgnoreCase("inner join")) {
    // The where text narrows the page, so it narrows the count too.
    u_string count = "SELECT COUNT(*) FROM (" + query + " " + whereText + " ) AS c";
    total = execCount(count.c_str());
  } else if (whereText[0] == '\0') {
    total = execCountf("SELECT COUNT(*) FROM %s", table != nullptr ? table : "");
  } else {
    total = execCountf("SELECT COUNT(*) FROM %s %s", table != nullptr ? table : "", whereText);
  }
  // The exec below sets its own five members and never clears the envelope, so the total stays
  // even when the page fails or is empty.
  envelope["total"] = total;

  u_string statement = query + " " + whereText;
  if (orderBy != nullptr) {
    statement += " ";
    statement += orderBy;
    statement += " ";
  }
  // Limit 10 with offset 20 skips 20 rows and returns up to 10. A limit of 0 or less returns all
  // rows and ignores the offset.
  if (limit > 0) {
    statement.appendf(" LIMIT %d ", limit);
    if (offset > 0) statement.appendf(" OFFSET %d ", offset);
  }
  exec(statement, envelope);
  return dumped(envelope);
}

}  // namespace ZAVT
