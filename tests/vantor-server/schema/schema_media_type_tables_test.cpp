// The schema steps of the media type lookup tables and the visitor bar-code
// sequence against the test PostgreSQL: the built-in rows as a client reads
// them, a rerun, the sequence's cycle, and objects that are there already.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "vantor-server/schema/schema_steps.h"
#include "vantor-server/support/schema_test_support.h"

namespace {

using vantor::test::PgContent;
using vantor::test::sqlValue;

// The built-in rows, read back in UTF-8: '?' stands where the names hold
// U+FFFD, which the database layer sends as '?' on every database.
constexpr const char* kMediaTypes =
    "0=CONTROLE REMOTO CLON?VEL 1;1=CONTROLE ANTI CLONAGEM;2=CONTROLE REMOTO CLON?VEL 2;"
    "3=CONTROLE REMOTO CLON?VEL 3;4=RFID W26 BITS;5=BIOMETRIA DIGITAL;6=ENTRADAS DIGITAIS;"
    "7=RFID W34 BITS;8=SENHA;11=C?DIGO DE BARRAS;12=BIOMETRIA DIGITAL TIPO 2;"
    "255=APENAS CADASTRO";
constexpr const char* kRegistrationTypes =
    "0=N?O INFORMADO;1=PESSOA;2=AUTOM?VEL;3=MOTOCICLETA;4=ANIMAL";

constexpr const char* kReadMediaTypes =
    "SELECT count(*) || ':' || coalesce(string_agg(mdtp_id || '=' || mdtp_descricao, ';' "
    "ORDER BY mdtp_id), '') FROM tblac_midia_tipo";
constexpr const char* kReadRegistrationTypes =
    "SELECT count(*) || ':' || coalesce(string_agg(mdtpc_id || '=' || mdtpc_descricao, ';' "
    "ORDER BY mdtpc_id), '') FROM tblac_midia_tipo_cadastro";

class SchemaMediaTypeTablesTest : public vantor::test::SchemaTest {};

class FreshMediaTypeTablesTest : public SchemaMediaTypeTablesTest,
                                 public ::testing::WithParamInterface<PgContent> {};

TEST_P(FreshMediaTypeTablesTest, TablesAreFilledTheSequenceCyclesAndARerunChangesNothing) {
  start(GetParam());
  runSteps({CheckTables_tipos, CheckTable_barcode});

  EXPECT_EQ(layouts({"tblac_midia_tipo", "tblac_midia_tipo_cadastro"}),
            (std::map<std::string, std::string>{
                {"tblac_midia_tipo",
                 "mdtp_id bigint default 0, mdtp_descricao character varying(255)"},
                {"tblac_midia_tipo_cadastro",
                 "mdtpc_id bigint default 0, mdtpc_descricao character varying(255)"}}));
  EXPECT_EQ(sqlValue(conn(), kReadMediaTypes), std::string("12:") + kMediaTypes);
  EXPECT_EQ(sqlValue(conn(), kReadRegistrationTypes), std::string("5:") + kRegistrationTypes);
  // The seed rows are part of the dump: a rerun adds none.
  expectRerunChangesNothing({CheckTables_tipos, CheckTable_barcode},
                            {{"CheckTables_tipos", 2}, {"CheckTable_barcode", 1}});

  EXPECT_EQ(sqlValue(conn(), "SELECT min_value || '/' || max_value || '/' || start_value || '/' "
                             "|| increment_by || '/' || cycle FROM pg_sequences WHERE "
                             "sequencename = 'vantor_seq_vis_codbar'"),
            "1/131072/1/1/true");
  EXPECT_EQ(sqlValue(conn(), "SELECT nextval('vantor_seq_vis_codbar')"), "1");
  EXPECT_EQ(sqlValue(conn(), "SELECT setval('vantor_seq_vis_codbar', 131071);"
                             "SELECT nextval('vantor_seq_vis_codbar') || ',' || "
                             "nextval('vantor_seq_vis_codbar')"),
            "131072,1");
}

INSTANTIATE_TEST_SUITE_P(Contents, FreshMediaTypeTablesTest,
                         ::testing::Values(PgContent::kBaseOnly, PgContent::kTemplate),
                         vantor::test::contentTestName);

TEST_F(SchemaMediaTypeTablesTest, ObjectsThatAreThereAreLeftAsTheyAre) {
  start(PgContent::kBaseOnly);
  // An empty media type table and a table under the sequence's name.
  sql("CREATE TABLE tblac_midia_tipo (mdtp_id bigint, mdtp_descricao varchar(255));"
      "CREATE TABLE vantor_seq_vis_codbar (n integer)");

  runSteps({CheckTables_tipos, CheckTable_barcode});
  EXPECT_EQ(sqlValue(conn(), kReadMediaTypes), "0:");
  EXPECT_EQ(sqlValue(conn(), kReadRegistrationTypes), std::string("5:") + kRegistrationTypes);
  EXPECT_EQ(sqlValue(conn(), "SELECT relkind FROM pg_class WHERE relname = "
                             "'vantor_seq_vis_codbar'"),
            "r");
}

}  // namespace
