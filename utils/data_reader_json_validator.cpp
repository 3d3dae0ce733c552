// ZAVT::DataReaderJsonValidator and the rule builders of ZAVT::DataReader.
#include "utils/data_reader_json_validator.h"

#include <string>

#include "utils/data_reader.h"

namespace ZAVT {

namespace {

using nlohmann::json;

// Walks a rule set over a JSON record and stops at the first rule that fails. Presence, type and
// length are tested in memory; a rule with a database check then goes to one of two methods that
// build a lookup and read its rows through the attached reader. The walk hands them the field,
// table and column through members, so these must be set before a check is called. The reader's
// own methods build rules and wrap a run, passing the answer out on failure.
const char* typeName(int code) {
  switch (code) {
    case kJsonNull:
      return "Valor nulo";
    case kJsonNumber:
      return "Valor numérico";
    case kJsonBoolean:
      return "Valor booleano";
    case kJsonString:
      return "Valor string";
    case kJsonArray:
      return "Valor array";
    case kJsonObject:
      return "Valor object";
    default:
      return "DESCONHECIDO/Atualize o sistema";
  }
}

// Integers and fractions share one code, so 3 and 3.5 both give kJsonNumber.
int typeCodeOf(const json& value) {
  if (value.is_null()) return kJsonNull;
  if (value.is_number()) return kJsonNumber;
  if (value.is_boolean()) return kJsonBoolean;
  if (value.is_string()) return kJsonString;
  if (value.is_array()) return kJsonArray;
  if (value.is_object()) return kJsonObject;
  return -1;
}

// A member of a rule as text; "" when absent or not a string.
std::string ruleText(const json& rule, const char* member) {
  const auto it = rule.find(member);
  return it != rule.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The table and column of a database check go into the lookup as written:
// only plain (optionally schema-qualified) names are taken.
bool plainName(const std::string& name) {
  // "public.cidade" passes; "minha tabela" fails on the space, and accented letters fail too.
  if (name.empty()) return false;
  for (const char c : name) {
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!letter && !(c >= '0' && c <= '9') && c != '_' && c != '.') return false;
  }
  return true;
}

// The pointer refers into input and holds only while that member stays in place. Input that is not
// an object acts as if every field were absent.
const json* inputValue(const json& input, const std::string& field) {
  if (!input.is_object()) return nullptr;
  const auto it = input.find(field);
  return it != input.end() ? &*it : nullptr;
}

// The text a database check compares: a string as it is, any other value
// as its JSON text.
std::string checkedText(const json& input, const std::string& field) {
  // The number 12 gives "12" and true gives "true"; an absent field gives an empty text.
  const json* value = inputValue(input, field);
  if (value == nullptr) return std::string();
  return value->is_string() ? value->get<std::string>() : value->dump();
}

}  // namespace

// Uses message and answerField as they stand, so both are set before the call. It returns 0 so
// that a check can end with it directly.
int DataReaderJsonValidator::fail(int ret) {
  answer = {{"id", 0}, {"field", answerField}, {"ret", ret}, {"error", message}};
  return 0;
}

int DataReaderJsonValidator::lookupFailed(const char* text) {
  message = text;
  // fail replaces the whole answer, so the two extra members can only be added after it.
  fail(40);
  answer["errori"] = reader != nullptr ? std::string(reader->error) : std::string();
  answer["sql"] = statement;
  if (reader != nullptr) reader->ExecClose();
  return 0;
}

bool DataReaderJsonValidator::lookup(const json& input) {
  // Cleared first, so that if no literal can be made the answer shows an empty "sql" and not the
  // previous lookup.
  statement.clear();
  std::string literal;
  if (reader == nullptr || reader->SqlLiteral(checkedText(input, inputField), literal) != 0)
    return false;
  // Table and column go in unquoted and must have passed plainName; only the value is a literal.
  statement = "SELECT id FROM " + table + " WHERE upper(sem_acentos(btrim(" + column +
              ")))=upper(sem_acentos(btrim(" + literal + ")))";
  return reader->exec(statement) >= 0;
}

int DataReaderJsonValidator::json_data_validator(json& input, JsonRules& rules) {
  // get_id adds "<field>_id" members while the walk goes on: they are
  // numbers, and skipped.
  for (auto& [field, rule] : rules) {
    inputField = field;
    // Numbers stored by get_id are passed over here. Inserting into a std::map leaves the running
    // iteration valid, and "nome_id" sorts after "nome", so the walk does meet them.
    if (!rule.is_object()) continue;
    answerField = field;
    displayName = rule.contains("friendly_name") ? ruleText(rule, "friendly_name") : field;
    const json* value = inputValue(input, field);
    // Null is treated like an absent field, so it never reaches the type test or a database check.
    if (value == nullptr || value->is_null()) {
      const auto required = rule.find("require");
      if (required != rule.end() && required->is_boolean() && required->get<bool>()) {
        message.printf("O campo %s é requerido, mas não foi informado", displayName.c_str());
        return fail();
      }
      continue;
    }
    if (const auto type = rule.find("type"); type != rule.end()) {
      // A "type" that is not an integer becomes -1, which matches no JSON type code, so the field
      // is refused.
      const int wanted = type->is_number_integer() ? type->get<int>() : -1;
      if (typeCodeOf(*value) != wanted) {
        message.printf("O tipo de dado informado no campo %s é inválido. Só é aceito o tipo: %s",
                       displayName.c_str(), typeName(wanted));
        return fail();
      }
      const auto least = rule.find("min_length");
      // Nested in the type test: min_length has no effect in a rule without "type".
      if (wanted == kJsonString && least != rule.end() && least->is_number()) {
        const long long minimum = least->get<long long>();
        // Bytes are counted, so with min_length 4 the text "São" passes, as ã takes two.
        if (static_cast<long long>(value->get_ref<const std::string&>().size()) < minimum) {
          message.printf("O valor informado no campo %s deve ter pelo menos %lld caracteres",
                         displayName.c_str(), minimum);
          return fail();
        }
      }
    }
    if (!rule.contains("db_check")) continue;
    table = ruleText(rule, "db_table");
    column = ruleText(rule, "db_colname");
    if (table.empty()) {
      message = "Erro na validação: Informe db_table";
      return fail();
    }
    if (column.empty()) {
      message = "Erro na validação: Informe db_colname";
      return fail();
    }
    if (!plainName(table) || !plainName(column)) {
      message = "Erro na validação: db_table ou db_colname inválido";
      return fail();
    }
    const std::string check = ruleText(rule, "db_check");
    if (check == "get_id") {
      // The check has already filled the answer when it gives 0, so nothing is added here.
      if (json_data_validator_get_id(input, rules) == 0) return 0;
    } else if (check == "check_duplicate") {
      if (json_data_validator_check_duplicate(input, rules) == 0) return 0;
    } else {
      message = "O tipo de validação informado é desconhecido, confira seu código";
      return fail();
    }
  }
  return 1;
}

int DataReaderJsonValidator::json_data_validator_get_id(json& input, JsonRules& rules) {
  // A lookup that could not run is told apart from a value that names no
  // row.
  if (!lookup(input)) return lookupFailed("Erro consultando o banco de dados");
  // Only the first row returned is used, even if several match.
  if (!reader->Read()) {
    message.printf("O valor: %s informado em: %s não existe na tabela: %s",
                   checkedText(input, inputField).c_str(), displayName.c_str(), table.c_str());
    reader->ExecClose();
    return fail();
  }
  // Read before ExecClose, while the row is still current. Whatever the rule set held under this
  // name is replaced, including a rule not yet reached.
  rules[answerField + "_id"] = reader->GetInt(0);
  reader->ExecClose();
  return 1;
}

int DataReaderJsonValidator::json_data_validator_check_duplicate(json& input, JsonRules& /*rules*/) {
  if (!lookup(input)) return lookupFailed("Erro consultando duplicidade no banco de dados");
  // The record being edited may hold its own value; any other row that
  // holds it is a duplicate.
  const json* own = inputValue(input, "id");
  // Without a usable id the record counts as new, and any row found is a duplicate.
  const bool hasOwn = own != nullptr && (own->is_number_integer() || own->is_string());
  const int ownId =
      !hasOwn ? 0 : own->is_string() ? u_string(own->get<std::string>()).ToInt() : own->get<int>();
  // For a record with id "12", a lookup returning only row 12 passes, while rows 12 and 15 make a
  // duplicate.
  bool other = false;
  while (reader->Read())
    if (!hasOwn || reader->GetInt(0) != ownId) other = true;
  reader->ExecClose();
  if (!other) return 1;
  message.printf("O valor: %s informado em: %s já existe. Tente usar outro valor, pois não pode "
                 "duplicar.",
                 checkedText(input, inputField).c_str(), displayName.c_str());
  return fail();
}

// The rule builders and the run of ZAVT::DataReader --------------------------

void DataReader::json_data_validator_init() { validatorMap_.clear(); }

void DataReader::json_data_validator_number(const char* field, bool required,
                                            const char* displayName) {
  putValidatorRule(field, kJsonNumber, required, displayName);
}

void DataReader::json_data_validator_string(const char* field, bool required,
                                            const char* displayName) {
  putValidatorRule(field, kJsonString, required, displayName);
}

void DataReader::putValidatorRule(const char* field, int type, bool required,
                                  const char* displayName) {
  if (field == nullptr) return;
  // Every pair starts with a string, so the library builds an object and not an array.
  json rule = {{"type", type}, {"require", required}, {field, field}};
  if (displayName != nullptr) rule["friendly_name"] = displayName;
  // A second rule for the same field replaces the first.
  validatorMap_[field] = std::move(rule);
}

int DataReader::json_data_validator(json& input, JsonRules& rules, json& answer) {
  DataReaderJsonValidator validator;
  validator.reader = this;
  if (validator.json_data_validator(input, rules) == 1) return 1;
  // The failure goes out as an array holding one object; on success the caller's answer is left
  // untouched.
  answer = json::array({json(validator.answer)});
  return 0;
}

}  // namespace ZAVT
