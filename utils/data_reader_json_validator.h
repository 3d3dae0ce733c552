#pragma once
// ZAVT::DataReaderJsonValidator: a record received as a JSON object (field
// name to value) tested against per-field rules before it is stored.
//
// A rule set maps a field name to a rule, a JSON object whose members are
// all optional:
//   "type"          JSON type code the value must have (JsonTypeCode)
//   "require"       true: the field must be present and not null
//   "friendly_name" the field's name in messages (else the field name)
//   "min_length"    least length of a string value, in bytes of its UTF-8
//                   text (rules of type 3)
//   "db_check"      "get_id": the value names a row of db_table, whose id is
//                   then stored in the rule set under "<field>_id";
//                   "check_duplicate": no other row of db_table holds it
//   "db_table", "db_colname"  the table and column of the database check
// Database checks compare the trimmed, upper-cased text without accents
// (database function sem_acentos) of the column and of the value.
//
// Rules run in the order of the field names; the first that fails fills
// the answer record {"id": 0, "field", "ret", "error"} with a message for
// the end user, and the run stops.
#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "zavt/u_string.h"

namespace ZAVT {

class DataReader;

using JsonRules = std::map<std::string, nlohmann::json>;

// The JSON type codes of the rules' "type".
enum JsonTypeCode : int {
  kJsonNull = 0,
  kJsonNumber = 1,
  kJsonBoolean = 2,
  kJsonString = 3,
  kJsonArray = 4,
  kJsonObject = 5,
};

class DataReaderJsonValidator {
 public:
  DataReaderJsonValidator() = default;
  ~DataReaderJsonValidator() = default;
  DataReaderJsonValidator(const DataReaderJsonValidator&) = delete;
  DataReaderJsonValidator& operator=(const DataReaderJsonValidator&) = delete;

  // The answer of the first failed rule: "ret" 1, or 40 with "errori" (the
  // database's text) and "sql" when a database check could not run.
  std::map<std::string, nlohmann::json> answer;
  DataReader* reader = nullptr;  // runs the lookups; set by the caller, not owned
  u_string statement;            // the last lookup
  u_string message;
  u_string inputField;
  u_string table;
  u_string column;
  u_string displayName;
  u_string answerField;

  // 1 every rule passes; 0 a rule failed (answer filled).
  int json_data_validator(nlohmann::json& input, JsonRules& rules);
  // 1 the value names a row (its id stored in `rules` under "<field>_id");
  // 0 it does not, or the lookup failed (answer filled).
  int json_data_validator_get_id(nlohmann::json& input, JsonRules& rules);
  // 1 no row but the input's own ("id") holds the value; 0 one does, or the
  // lookup failed (answer filled).
  int json_data_validator_check_duplicate(nlohmann::json& input, JsonRules& rules);

 private:
  int fail(int ret = 1);
  int lookupFailed(const char* text);
  bool lookup(const nlohmann::json& input);
};

}  // namespace ZAVT
