// The JSON record validator of the data reader: field rules, and lookups of
// a value in a reference table.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "support/pg_test.h"
#include "utils/data_reader.h"
#include "utils/data_reader_json_validator.h"

using nlohmann::json;
using vantor::test::PgDatabase;
using vantor::test::runSql;
using ZAVT::DataReader;
using ZAVT::JsonRules;

namespace {

// Checks a JSON record against a set of field rules: presence, type, shortest length, and lookups
// of a value in a reference table. A test gathers rules in the reader or writes them directly,
// then passes record, rules and an answer to json_data_validator. The call returns 1 when the
// record passes; otherwise it returns 0 and the answer holds the first failure. The rules are
// output too, since a get_id lookup leaves the id it found there, so each validation here starts
// from rules of its own.
class JsonValidator : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(db_.ok());
    // The rows serve the matching rules: DIRETORIA carries a blank at its end, Operação has
    // accents, and rows 5 and 6 differ only in case and so count as the same value.
    ASSERT_TRUE(runSql(db_.conn(), "CREATE TABLE setores (id integer PRIMARY KEY, nome text);"
                                   "INSERT INTO setores VALUES (3, 'DIRETORIA '), (4, 'Operação'),"
                                   " (5, 'Portaria'), (6, 'portaria');")
                    .ok);
    reader_.Connect(db_.conn());
  }

  // The rules of a person record: "nome" required string of 3 bytes or more,
  // "idade" a number, "setor" a sector's name, "apelido" not used twice.
  JsonRules personRules() {
    // The init call comes first because the two calls after it add to rules kept in the reader,
    // and earlier ones would otherwise remain.
    reader_.json_data_validator_init();
    reader_.json_data_validator_string("nome", true, "Nome completo");
    // The label is what error texts show. With a null label they use the field's own name, so this
    // field is reported as idade and the one above as Nome completo.
    reader_.json_data_validator_number("idade", false, nullptr);
    JsonRules rules = reader_.json_data_validator_rules();
    rules["nome"]["min_length"] = 3;
    // This rule has no type and no required mark, so a record without setor passes and a given
    // value is only looked up.
    rules["setor"] = {{"db_check", "get_id"}, {"db_table", "setores"}, {"db_colname", "nome"}};
    rules["apelido"] = {{"type", 3}, {"db_check", "check_duplicate"}, {"db_table", "setores"},
                        {"db_colname", "nome"}};
    return rules;
  }

  PgDatabase db_{"dr_validator"};
  DataReader reader_{"JsonValidator"};
};

// Fields are checked in order of name, not of appearance: with idade and nome both wrong, idade is
// reported.
TEST_F(JsonValidator, TheFirstFailingRuleInFieldOrderIsAnswered) {
  struct Case {
    const char* name;
    json input;
    const char* field;  // null: the record passes
    int ret;
    const char* error;
  };
  // Lookups ignore case, accents and outer blanks, so " operacao" finds Operação. The duplicate
  // check leaves out the row whose id the record carries: id 3 may keep Diretoria, but id 5 is
  // refused PORTARIA because row 6 holds it too. Lengths count bytes, so "Al" is too short at 2
  // while "Çé" passes at 4.
  const Case cases[] = {
      {"everything in order", {{"nome", "Ana Lima"}, {"idade", 30}, {"setor", "diretoria"}},
       nullptr, 0, ""},
      {"a null optional field passes", {{"nome", "Ana"}, {"idade", nullptr}}, nullptr, 0, ""},
      {"required field missing", {{"idade", 30}}, "nome", 1,
       "O campo Nome completo é requerido, mas não foi informado"},
      {"required field null", {{"nome", nullptr}}, "nome", 1,
       "O campo Nome completo é requerido, mas não foi informado"},
      {"number given as a string", {{"nome", "Ana"}, {"idade", "30"}}, "idade", 1,
       "O tipo de dado informado no campo idade é inválido. Só é aceito o tipo: Valor numérico"},
      {"two failing fields: the first by name", {{"idade", "x"}, {"nome", 5}}, "idade", 1,
       "O tipo de dado informado no campo idade é inválido. Só é aceito o tipo: Valor numérico"},
      {"string too short in bytes", {{"nome", "Al"}}, "nome", 1,
       "O valor informado no campo Nome completo deve ter pelo menos 3 caracteres"},
      {"two accented letters are four bytes", {{"nome", "Çé"}}, nullptr, 0, ""},
      {"a sector that exists, without accents", {{"nome", "Ana"}, {"setor", " operacao"}},
       nullptr, 0, ""},
      {"a sector that does not exist", {{"nome", "Ana"}, {"setor", "Compras"}}, "setor", 1,
       "O valor: Compras informado em: setor não existe na tabela: setores"},
      {"a value another row holds", {{"nome", "Ana"}, {"apelido", "DIRETÓRIA"}}, "apelido", 1,
       "O valor: DIRETÓRIA informado em: apelido já existe. Tente usar outro valor, pois não pode "
       "duplicar."},
      {"the record's own value", {{"id", 3}, {"nome", "Ana"}, {"apelido", "Diretoria"}}, nullptr,
       0, ""},
      {"own value, but another row holds it too", {{"id", 5}, {"nome", "Ana"},
       {"apelido", "PORTARIA"}}, "apelido", 1,
       "O valor: PORTARIA informado em: apelido já existe. Tente usar outro valor, pois não pode "
       "duplicar."},
      {"a value nobody holds", {{"nome", "Ana"}, {"apelido", "Novo"}}, nullptr, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Built again for each case, because a successful lookup writes into the rules.
    JsonRules rules = personRules();
    json input = c.input;
    json answer;
    const int passed = reader_.json_data_validator(input, rules, answer);
    if (c.field == nullptr) {
      EXPECT_EQ(passed, 1) << answer.dump();
      continue;
    }
    EXPECT_EQ(passed, 0);
    // Checking stops at the first failure, so the answer holds exactly one entry however many
    // fields are wrong.
    ASSERT_TRUE(answer.is_array() && answer.size() == 1) << answer.dump();
    EXPECT_EQ(answer[0], json({{"id", 0}, {"field", c.field}, {"ret", c.ret}, {"error", c.error}}));
  }
}

TEST_F(JsonValidator, GetIdHandsTheRowsIdBack) {
  JsonRules rules = personRules();
  json input = {{"nome", "Ana"}, {"setor", "Diretória"}};
  json answer;
  ASSERT_EQ(reader_.json_data_validator(input, rules, answer), 1) << answer.dump();
  // The id is stored in the rules under the field's name plus _id, not in the record. Callers must
  // read it there after a successful call.
  EXPECT_EQ(rules["setor_id"], 3);
}

// ret separates two kinds of trouble: 1 when the rule itself is incomplete or unknown, 40 when the
// rule was usable but the database refused the query, here because the table sumida does not
// exist.
TEST_F(JsonValidator, RulesThatCannotRun) {
  struct Case {
    const char* name;
    json rule;
    int ret;
    const char* error;
  };
  const Case cases[] = {
      {"no table", {{"db_check", "get_id"}, {"db_colname", "nome"}}, 1,
       "Erro na validação: Informe db_table"},
      {"no column", {{"db_check", "get_id"}, {"db_table", "setores"}}, 1,
       "Erro na validação: Informe db_colname"},
      {"an unknown check", {{"db_check", "parecido"}, {"db_table", "setores"},
       {"db_colname", "nome"}}, 1,
       "O tipo de validação informado é desconhecido, confira seu código"},
      {"a table name that is not a name", {{"db_check", "get_id"},
       {"db_table", "setores; DROP TABLE setores"}, {"db_colname", "nome"}}, 1,
       "Erro na validação: db_table ou db_colname inválido"},
      {"an unknown type code", {{"type", 9}}, 1,
       "O tipo de dado informado no campo campo é inválido. Só é aceito o tipo: "
       "DESCONHECIDO/Atualize o sistema"},
      {"a lookup the database refuses", {{"db_check", "get_id"}, {"db_table", "sumida"},
       {"db_colname", "nome"}}, 40, "Erro consultando o banco de dados"},
      {"a duplicate check the database refuses", {{"db_check", "check_duplicate"},
       {"db_table", "sumida"}, {"db_colname", "nome"}}, 40,
       "Erro consultando duplicidade no banco de dados"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A rule that is not an object is passed over without an error, so the reported failure
    // belongs to campo.
    JsonRules rules = {{"campo", c.rule}, {"outro", "not an object: skipped"}};
    json input = {{"campo", "valor"}};
    json answer;
    ASSERT_EQ(reader_.json_data_validator(input, rules, answer), 0);
    EXPECT_EQ(answer[0]["ret"], c.ret);
    EXPECT_EQ(answer[0]["error"], c.error);
    // Only a refused query has a statement to show, so the sql member comes with 40 and with no
    // other code.
    EXPECT_EQ(answer[0].contains("sql"), c.ret == 40) << answer.dump();
  }
  // The count gives its one row only while setores still exists, which shows that the DROP inside
  // the table name was not run.
  EXPECT_EQ(runSql(db_.conn(), "SELECT count(*) FROM setores").rows.size(), 1u);
}

}  // namespace
