// Dynamic field values of cBD: the value lists of table tblcampos.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/pg_test.h"
#include "utils/cBD.h"

using vantor::test::PgDatabase;
using vantor::test::runSql;
using vantor::test::sqlValue;

namespace {

// Checks how cBD saves, reads and clears the value lists of tblcampos, each named by two key
// texts. Fixture tests start from the four seeded rows, change them through bd_ and then look at
// the table with list(), which runs its own SQL so that a mistake in cBD cannot hide itself. The
// last test works on a cBD without a usable connection and pins the results callers get then.
class CbdDynamicFields : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(db_.ok());
    // Rows as other writers may have left them: blank-padded, any case.
    ASSERT_TRUE(runSql(db_.conn(),
                       "INSERT INTO tblcampos (chave1, chave2, valor) VALUES "
                       "('vantor', 'veic_marca', 'azul'), ('VANTOR ', ' veic_marca', 'preto'), "
                       "('vantor', 'user_cargo', 'gerente'), ('outro', 'veic_marca', 'azul')")
                    .ok);
  }

  // The stored values of one list, trimmed, in order, joined by '|'.
  std::string list(const std::string& key2, const std::string& key1 = "vantor") {
    // The keys are compared trimmed and lower-cased, so the row 'VANTOR ' / ' veic_marca' counts
    // as part of the vantor list; key1 and key2 must therefore come in trimmed and lower-case.
    // string_agg gives NULL when no row matches, which coalesce turns into an empty text.
    return sqlValue(db_.conn(),
                    "SELECT coalesce(string_agg(trim(valor), '|' ORDER BY id), '') FROM tblcampos "
                    "WHERE lower(trim(chave1))='" +
                        key1 + "' AND lower(trim(chave2))='" + key2 + "'");
  }

  // Must stay above bd_: members are built in declaration order, and bd_ takes its connection text
  // from db_.
  PgDatabase db_{"cbd_campos"};
  cBD bd_{db_.c_str(), "DynamicFields"};
};

TEST_F(CbdDynamicFields, SaveAddsEachValueOnceLowerCasedAndTrimmed) {
  struct Case {
    const char* value;
    int result;
    const char* listAfter;
  };
  // The cases share one table and run in order, so each listAfter includes what earlier cases
  // added: "Verde" gives 2 and joins the list, and "VERDE" then gives 0.
  const Case cases[] = {
      {" Azul ", 0, "azul|preto"},  // known, in another form
      {"", 0, "azul|preto"},        // empty: nothing
      {"   ", 0, "azul|preto"},
      {"Verde", 2, "azul|preto|verde"},  // new: added, lookup found nothing
      {"VERDE", 0, "azul|preto|verde"},
      {"Pé d'Água", 2, "azul|preto|verde|pé d'água"},  // quotes and accents as given
      {"pé d'água", 0, "azul|preto|verde|pé d'água"},
      {"x'); DROP TABLE tblcampos; --", 2,
       "azul|preto|verde|pé d'água|x'); drop table tblcampos; --"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(bd_.CAMPO_DINAMICO_Salvar("Vantor", " VEIC_MARCA", c.value), c.result);
    EXPECT_EQ(list("veic_marca"), c.listAfter);
  }
  EXPECT_EQ(list("veic_marca", "outro"), "azul") << "other lists untouched";
  EXPECT_EQ(list("user_cargo"), "gerente");
}

TEST_F(CbdDynamicFields, ReadFindsTheListWhateverTheCaseOfTheKeys) {
  ASSERT_EQ(bd_.CAMPO_DINAMICO_Salvar("vantor", "veic_marca", "Branco"), 2);
  // The old entry shows that Ler replaces the contents of the vector instead of appending to them.
  std::vector<std::string> values{"stale"};
  EXPECT_EQ(bd_.CAMPO_DINAMICO_Ler(" VANTOR", "Veic_Marca ", &values), 0);
  // "branco" was saved last but comes second: Ler sorts by value, while list() above sorts by id.
  EXPECT_EQ(values, (std::vector<std::string>{"azul", "branco", "preto"}));
  EXPECT_EQ(bd_.CAMPO_DINAMICO_Ler("vantor", "user_depto", &values), 1);
  EXPECT_TRUE(values.empty());
  EXPECT_EQ(bd_.CAMPO_DINAMICO_Ler("vantor", "veic_marca", nullptr), 1);
}

TEST_F(CbdDynamicFields, ClearRemovesOnlyItsList) {
  EXPECT_EQ(bd_.CAMPO_DINAMICO_Limpar("VANTOR", "veic_marca"), 0);
  EXPECT_EQ(list("veic_marca"), "");
  EXPECT_EQ(list("veic_marca", "outro"), "azul");
  EXPECT_EQ(list("user_cargo"), "gerente");
  EXPECT_EQ(bd_.CAMPO_DINAMICO_Limpar("vantor", "veic_marca"), 0) << "an empty list clears too";
}

TEST(CbdDynamicFieldsNoServer, FailuresGiveTheStatusAndSaveNothing) {
  cBD bd("", "NoServer");
  std::vector<std::string> values{"stale"};
  EXPECT_EQ(bd.CAMPO_DINAMICO_Ler("vantor", "veic_marca", &values), PGRES_FATAL_ERROR);
  EXPECT_TRUE(values.empty());
  EXPECT_EQ(bd.CAMPO_DINAMICO_Salvar("vantor", "veic_marca", "azul"), PGRES_FATAL_ERROR);
  // An empty value gives 0 even here, where "azul" gives the error status, because there is
  // nothing to save.
  EXPECT_EQ(bd.CAMPO_DINAMICO_Salvar("vantor", "veic_marca", ""), 0);
  EXPECT_EQ(bd.CAMPO_DINAMICO_Limpar("vantor", "veic_marca"), 0);
}

}  // namespace
