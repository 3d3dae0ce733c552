// The detailed media type of the media rows that have none.
#include <gtest/gtest.h>

#include <string>

#include "vantor-server/schema/schema_steps.h"
#include "vantor-server/support/schema_test_support.h"
#include "vantor-server/support/server_test_support.h"

namespace {

using vantor::test::PgContent;
using vantor::test::StatusJournal;

class MediaDetailedTypeTest : public vantor::test::SchemaTest {
 protected:
  void SetUp() override { start(PgContent::kTemplate); }

  // The detailed types by id, "null" for none: "1=300,2=null".
  std::string detailedTypes() {
    return value("SELECT string_agg(id || '=' || coalesce(tipodet::text, 'null'), ',' ORDER BY id)"
                 " FROM tblmidias");
  }
};

TEST_F(MediaDetailedTypeTest, EachRowWithoutADetailedTypeGetsTheOneItsTypeAndTextSay) {
  struct Row {
    int type;
    int kind;
    const char* text;  // SQL: a literal or NULL
    const char* before;
    const char* want;
  };
  const Row rows[] = {
      // Registration only: by the registration kind, 1 to 4.
      {255, 0, "NULL", "NULL", "null"},
      {255, 1, "NULL", "NULL", "300"},
      {255, 2, "NULL", "NULL", "301"},
      {255, 3, "NULL", "NULL", "302"},
      {255, 4, "NULL", "NULL", "303"},
      {255, 5, "NULL", "NULL", "null"},
      // Password and remote controls: by the type alone.
      {8, 0, "NULL", "NULL", "8"},
      {0, 0, "'x'", "NULL", "19"},
      {1, 0, "NULL", "NULL", "20"},
      {3, 0, "NULL", "NULL", "3"},
      // Types without a detailed type.
      {2, 0, "'TAG C/NUMERO'", "NULL", "null"},
      {5, 1, "NULL", "NULL", "null"},
      {11, 0, "''", "NULL", "null"},
      // Wiegand 26: by the exact text; no text (null) is the empty one.
      {4, 0, "'TAG C/NUMERO'", "NULL", "34"},
      {4, 0, "'TAG C/LEITOR'", "NULL", "34"},
      {4, 0, "'CARTAO C/LEITOR'", "NULL", "38"},
      {4, 0, "'CHAVE C/NUMERO'", "NULL", "39"},
      {4, 0, "'CHAV.C/LEITOR'", "NULL", "39"},
      {4, 0, "'CHAVE C/LEITOR'", "NULL", "42"},
      {4, 0, "'tag c/numero'", "NULL", "42"},
      {4, 0, "''", "NULL", "42"},
      {4, 0, "NULL", "NULL", "42"},
      // Wiegand 34 likewise.
      {7, 0, "'TAG C/LEITOR'", "NULL", "45"},
      {7, 0, "'CARTAO C/NUMERO'", "NULL", "49"},
      {7, 0, "'CHAV.C/LEITOR'", "NULL", "50"},
      {7, 0, "'PULSEIRA'", "NULL", "53"},
      {7, 0, "NULL", "NULL", "53"},
      // A row that has a detailed type keeps it, whatever it is.
      {255, 1, "NULL", "7", "7"},
      {4, 0, "''", "0", "0"},
      {7, 0, "'CARTAO C/NUMERO'", "-1", "-1"},
  };
  std::string insert, want;
  int id = 0;
  for (const Row& r : rows) {
    ++id;
    insert += "INSERT INTO tblmidias (id, tipo, tipocadastro, tipo_desc, tipodet) VALUES (" +
              std::to_string(id) + "," + std::to_string(r.type) + "," + std::to_string(r.kind) +
              "," + r.text + "," + r.before + ");";
    want += (want.empty() ? "" : ",") + std::to_string(id) + "=" + r.want;
  }
  sql(insert);
  StatusJournal journal(*server_);

  EXPECT_EQ(checkMidiaTipoDetalhado(server_.get()), 0);
  EXPECT_EQ(detailedTypes(), want);
  // Run again (every schema check does): nothing changes.
  sql("UPDATE tblmidias SET tipodet=NULL WHERE id=2");
  EXPECT_EQ(checkMidiaTipoDetalhado(server_.get()), 0);
  EXPECT_EQ(detailedTypes(), want);
  EXPECT_TRUE(journal.writes().empty());  // no progress record, no failure
}

TEST_F(MediaDetailedTypeTest, AFailedUpdateChangesNoRowAndIsRecorded) {
  // The last statement of the request breaks a rule; the earlier ones are
  // undone with it.
  sql("INSERT INTO tblmidias (id, tipo, tipocadastro, tipo_desc) VALUES "
      "(1, 255, 1, NULL), (2, 8, 0, NULL), (3, 7, 0, 'PULSEIRA');"
      "ALTER TABLE tblmidias ADD CONSTRAINT no_other_wiegand34 CHECK (tipodet <> 53)");
  StatusJournal journal(*server_);

  EXPECT_EQ(checkMidiaTipoDetalhado(server_.get()), 1);
  EXPECT_EQ(detailedTypes(), "1=null,2=null,3=null");
  const auto writes = journal.writes();
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].channel, "task");
  EXPECT_EQ(writes[0].ret(), 40);
  EXPECT_EQ(writes[0].func(), "checkMidiaTipoDetalhado");
  EXPECT_NE(writes[0].desc().find("no_other_wiegand34"), std::string::npos) << writes[0].desc();
  EXPECT_EQ(writes[0].content.count("err"), 0u);
}

}  // namespace
