// cBD: the configuration table tblconfig (section, key, value rows).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "platform/debug_printer.h"
#include "utils/cBD.h"
#include "zavt/text_utils.h"

namespace {

// libpq reports a null result as PGRES_FATAL_ERROR, so a null pointer counts as a failure here.
// Both codes are needed: a SELECT ends with PGRES_TUPLES_OK, a DELETE or INSERT with
// PGRES_COMMAND_OK.
bool statusOk(const pg_result* r) {
  ExecStatusType st = PQresultStatus(r);
  return st == PGRES_COMMAND_OK || st == PGRES_TUPLES_OK;
}

// Copies `text` into a buffer of `size` bytes: cut to size - 1 bytes (never
// inside a UTF-8 sequence), trimmed, terminated.
void copyBounded(std::string_view text, char* out, unsigned int size) {
  u_string v(text);
  // size must be at least 1, since 0 would wrap to the largest unsigned value; ConfigRead refuses
  // 0 before it gets here.
  v.truncate(size - 1);
  v.trim();
  std::memcpy(out, v.data(), v.size());
  out[v.size()] = '\0';
}

// The condition a row of `key` in `section` is found by, the literals
// already escaped: plain equality of the trimmed, upper-cased texts, so a
// key holding '%' or '_' means itself, never a pattern.
std::string configRowMatch(const std::string& keyLiteral, const std::string& sectionLiteral) {
  // Reading, saving and deleting share this condition, so a row saved as "Port" is found again as
  // " PORT ". TRIM also removes the blanks with which the character(100) columns pad their texts.
  return "UPPER(TRIM(key))=UPPER(TRIM(" + keyLiteral + ")) AND UPPER(TRIM(section))=UPPER(TRIM(" +
         sectionLiteral + "))";
}

}  // namespace

#define CBD_POSITION(text)   \
  do {                       \
    DEBUG_PRINT_HEADER();    \
    DEBUG_Printf("%s", text); \
  } while (0)

int cBD::CheckTableConfig() {
  CBD_POSITION("...");
  // The probe asks whether the table can be read, not whether it has rows; a negative answer is
  // taken to mean that it has to be created.
  if (exec2("SELECT id FROM TBLCONFIG LIMIT 1;", nullptr) >= 0) {
    CBD_POSITION("...");
    return kOk;
  }
  static const char* const kCreate[] = {
      ("CREATE TABLE tblconfig (key character(100),\tvalue character(255),\tsection "
       "character(100),\tid serial NOT NULL\t)"),
      "CREATE INDEX tblconfig_idx_key ON tblconfig USING btree (key);",
      "CREATE INDEX tblconfig_idx_section ON tblconfig USING btree (section);",
  };
  // The table comes first because the index statements name it.
  for (const char* sql : kCreate) {
    if (exec2(sql, nullptr) == -1) return kFail;
  }
  return kOk;
}

// The typed readers below all go through this one and rely on its three outcomes: kOk with the
// stored value, which may be empty, kNotFound with the default copied to out, and kFail with out
// zeroed. Only a null out or a size of 0 returns without touching the buffer.
int cBD::ConfigRead(const char* section, const char* key, const char* def, char* out,
                    unsigned int size) {
  CBD_POSITION("...");
  if (out == nullptr || size == 0) return kFail;
  std::string k, s;
  if (SqlLiteral(key != nullptr ? key : "", k) != kOk ||
      SqlLiteral(section != nullptr ? section : "", s) != kOk) {
    std::memset(out, 0, size);
    return kFail;
  }
  std::string sql = "SELECT TRIM(value) AS value FROM tblconfig WHERE " + configRowMatch(k, s);
  if (trace_ != 0) {
    DEBUG_PRINT_HEADER();
    DEBUG_Printf("%s", sql.c_str());
  }
  CBD_POSITION("...");
  pg_result* r = exec(sql.c_str(), 0);
  std::memset(out, 0, size);
  int ret;
  if (!statusOk(r)) {
    ret = kFail;
  } else if (PQntuples(r) > 0) {
    // The temporary string lives until the call returns, so the view taken of it stays valid
    // during the copy.
    copyBounded(GetString(r, 0, 0), out, size);
    ret = kOk;
  } else {
    // The default is cut and trimmed like a stored value, so "  abc " comes back as "abc".
    copyBounded(def != nullptr ? def : "", out, size);
    ret = kNotFound;
  }
  resClear(&r);
  return ret;
}

// With kFail *out is left as it was, so a caller that ignores the return code should set it
// beforehand. The unsigned and float readers keep the same rule.
int cBD::ConfigRead(const char* section, const char* key, int def, int* out) {
  char text[256];
  int ret = ConfigRead(section, key, std::to_string(def).c_str(), text, sizeof text);
  if (out == nullptr) return ret;
  if (ret == kOk) *out = utils_atoi(text);
  if (ret == kNotFound) *out = def;
  return ret;
}

int cBD::ConfigRead(const char* section, const char* key, unsigned int def, unsigned int* out) {
  // Wide enough for every unsigned 32-bit value in decimal.
  char text[16];
  int ret = ConfigRead(section, key, std::to_string(def).c_str(), text, sizeof text);
  if (out == nullptr) return ret;
  if (ret == kOk) *out = static_cast<unsigned int>(utils_atoi(text));
  if (ret == kNotFound) *out = def;
  return ret;
}

int cBD::ConfigRead(const char* section, const char* key, unsigned short def,
                    unsigned short* out) {
  // Holds 9 characters and the terminator; a longer stored text is cut before it is converted. The
  // largest unsigned short, 65535, needs 5.
  char text[10];
  int ret = ConfigRead(section, key, std::to_string(def).c_str(), text, sizeof text);
  if (out == nullptr) return ret;
  if (ret == kOk) *out = static_cast<unsigned short>(utils_atoi(text));
  if (ret == kNotFound) *out = def;
  return ret;
}

int cBD::ConfigRead(const char* section, const char* key, unsigned int def, unsigned char* out) {
  char text[10];
  int ret = ConfigRead(section, key, std::to_string(def).c_str(), text, sizeof text);
  if (out == nullptr) return ret;
  if (ret == kOk) *out = static_cast<unsigned char>(utils_atoi(text));
  // The default is narrowed straight from def, not read back from the text, and keeps its low 8
  // bits: 300 becomes 44.
  if (ret == kNotFound) *out = static_cast<unsigned char>(def);
  return ret;
}

int cBD::ConfigRead(const char* section, const char* key, float def, float* out) {
  char defText[64];
  std::snprintf(defText, sizeof defText, "%2.2f", def);
  char text[256];
  int ret = ConfigRead(section, key, defText, text, sizeof text);
  if (out == nullptr) return ret;
  if (ret == kOk) *out = static_cast<float>(std::atof(text));
  // The caller's default is returned unrounded, although its text form above has only two
  // decimals.
  if (ret == kNotFound) *out = def;
  return ret;
}

// Returns kOk whatever happened: a missing row leaves the trimmed default in out, and a failed
// read leaves it empty.
int cBD::ConfigRead(const char* section, const char* key, const char* def, u_string& out) {
  constexpr unsigned int kSize = 4096;
  auto text = std::make_unique<char[]>(kSize);
  ConfigRead(section, key, def, text.get(), kSize);
  out = text.get();
  out.trim();
  return kOk;
}

u_string cBD::ConfigRead(const char* section, const char* key, u_string def) {
  constexpr unsigned int kSize = 4096;
  auto text = std::make_unique<char[]>(kSize);
  int ret = ConfigRead(section, key, def.c_str(), text.get(), kSize);
  // Only a failure needs def itself. For a missing row the buffer already holds the default,
  // trimmed and cut to 4095 bytes.
  return ret == kFail ? def : u_string(text.get());
}

// A missing row, an empty value and a text the server cannot read as a timestamp all give kFail
// with *out zeroed.
int cBD::ConfigRead(const char* section, const char* key, RTCTime* out) {
  if (out == nullptr) return kFail;
  std::memset(out, 0, sizeof *out);
  char text[100];
  if (ConfigRead(section, key, "", text, sizeof text) != kOk || text[0] == '\0') return kFail;
  // This overload sends the text to the server, and calls Connect and DBClose itself around that
  // query.
  return ExtractDateTime(out, text) == kOk ? kOk : kFail;
}

// The DELETE takes every row the condition finds, so duplicates of the key collapse into the one
// row inserted. If a text cannot be turned into a literal, nothing is sent; a failure on the
// server returns its status code.
int cBD::ConfigSave(const char* section, const char* key, const char* value) {
  std::string k, s, v;
  if (SqlLiteral(key != nullptr ? key : "", k) != kOk ||
      SqlLiteral(section != nullptr ? section : "", s) != kOk ||
      SqlLiteral(value != nullptr ? value : "", v) != kOk) {
    return PGRES_FATAL_ERROR;
  }
  // One text, two statements: the server runs them as one transaction, so a
  // refused value (too long, say) leaves the old row in place.
  std::string sql = "DELETE FROM tblconfig WHERE " + configRowMatch(k, s) +
                    ";\nINSERT INTO tblconfig (key, section, value) VALUES (" + k + ", " + s +
                    ", " + v + ");";
  pg_result* r = exec(sql.c_str(), 0);
  int ret = statusOk(r) ? kOk : static_cast<int>(PQresultStatus(r));
  resClear(&r);
  return ret;
}

// Deleting a key that is not there is also kOk, since a DELETE that finds no rows still succeeds.
int cBD::ConfigDelete(const char* section, const char* key) {
  std::string k, s;
  if (SqlLiteral(key != nullptr ? key : "", k) != kOk ||
      SqlLiteral(section != nullptr ? section : "", s) != kOk) {
    return PGRES_FATAL_ERROR;
  }
  const std::string sql = "DELETE FROM tblconfig WHERE " + configRowMatch(k, s);
  pg_result* r = exec(sql.c_str(), 0);
  int ret = statusOk(r) ? kOk : static_cast<int>(PQresultStatus(r));
  resClear(&r);
  return ret;
}

int cBD::ConfigSave(const char* section, const char* key, int value) {
  return ConfigSave(section, key, std::to_string(value).c_str());
}

int cBD::ConfigSave(const char* section, const char* key, unsigned int value) {
  return ConfigSave(section, key, std::to_string(value).c_str());
}

int cBD::ConfigSave(const char* section, const char* key, unsigned short value) {
  return ConfigSave(section, key, std::to_string(value).c_str());
}

int cBD::ConfigSave(const char* section, const char* key, unsigned char value) {
  // to_string has no overload for unsigned char; the value is promoted to int, so 65 is stored as
  // "65" and not as "A".
  return ConfigSave(section, key, std::to_string(value).c_str());
}

int cBD::ConfigSave(const char* section, const char* key, float value) {
  char text[64];
  // Only two decimals are stored: 1.239 is saved as "1.24" and reads back as 1.24.
  std::snprintf(text, sizeof text, "%2.2f", value);
  return ConfigSave(section, key, text);
}

// Stored as "2024-05-17 08:09:10", which the RTCTime reader can hand to the server. An all-zero
// time has month 0, which the server refuses as a timestamp, so it reads back as zeros with kFail.
int cBD::ConfigSave(const char* section, const char* key, RTCTime* value) {
  if (value == nullptr) return PGRES_FATAL_ERROR;
  char text[64];
  Time2String(value, text);
  return ConfigSave(section, key, text);
}
