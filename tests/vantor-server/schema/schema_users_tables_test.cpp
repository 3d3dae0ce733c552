// The schema steps of the users, dynamic-field, photo and contact tables
// against the test PostgreSQL: what they add to a database that holds only
// the base tables, what the two users triggers and the dynamic-field trigger
// then do to every write, older layouts, a rerun that changes nothing, and a
// synchronisation pass under the triggers.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/pg_test.h"
#include "support/sync_invariant.h"
#include "vantor-server/schema/schema_steps.h"
#include "vantor-server/server/vantor_server.h"
#include "vantor-server/support/schema_test_support.h"
#include "vantor-server/support/server_test_support.h"
#include "vantor-server/support/sinc_fixture.h"

namespace {

using vantor::test::LogCapture;
using vantor::test::PgContent;
using vantor::test::runSql;
using vantor::test::StatusJournal;

// The columns the users step guarantees, with their types as added.
const std::vector<std::string> kUserColumns = {
    "sinc_option integer",
    "sinc_error character varying(255)",
    "vantors_count bigint",
    "data_ultimo_vantor timestamp without time zone",
    "data_ultima_visita timestamp without time zone",
    "foto1data timestamp without time zone",
    "foto2data timestamp without time zone",
    "ultimo_vantor_id bigint",
    "ultimo_visitado_id bigint",
    "obs character varying(500)",
    "chave character(500)",
    "vinculo character(20)",
    "docfind character(30)",
    "tipounidade integer",
    "data_delete timestamp with time zone",
    "log_operacoes text",
    "checksum text",
    "log_operacoes_sys text",
    "bfinanceiro integer",
    "badministrativo integer",
    "dstfrota integer",
    "anotacao1 text", "anotacao2 text", "anotacao3 text", "anotacao4 text",
    "anotacao5 text", "anotacao6 text", "anotacao7 text", "anotacao8 text",
};

// The columns that the conversion makes TEXT when `nome` is blank-padded.
const std::vector<std::string> kConvertedColumns = {
    "nome",       "sobrenome", "veic_marca", "veic_cor",  "veic_placa", "veic_modelo",
    "criado_por", "editado_por", "criado_em", "editado_em", "cargo",    "localidade",
    "depto",      "divisao",   "doc",        "tipo_doc",  "telefone",   "email",
    "sinc_error", "obs",       "chave",      "vinculo",   "docfind"};

class UsersSchemaTest : public vantor::test::SchemaTest {
 protected:
  // The database's error text of a statement expected to fail.
  std::string refusal(const std::string& text) {
    auto r = runSql(conn(), text);
    EXPECT_FALSE(r.ok) << text;
    return r.error;
  }
  // The dynamic-field table and the users table, as the chain runs them.
  void runUsersSteps() {
    ASSERT_EQ(check_tblcampos(server_.get()), 0) << server_->task.ToJson().dump();
    ASSERT_EQ(CheckTable_tblusuarios(server_.get()), 0) << server_->task.ToJson().dump();
  }

  // One list as "value;value" in order (values trimmed).
  std::string list(const std::string& name) {
    return value("SELECT coalesce(string_agg(trim(valor), ';' ORDER BY valor), '') FROM tblcampos "
                 "WHERE chave1='vantor' AND chave2='" + name + "'");
  }
};

bool contains(const std::vector<std::string>& v, const std::string& item) {
  return std::find(v.begin(), v.end(), item) != v.end();
}

TEST_F(UsersSchemaTest, BaseOnlyUsersTableGetsItsColumnsAndARerunOnlyProbes) {
  start(PgContent::kBaseOnly);
  sql("INSERT INTO tblusuarios (id, tipo, nome) VALUES (1, 1, 'Ana')");
  runUsersSteps();

  const auto users = columns("tblusuarios", true);
  for (const auto& c : kUserColumns) EXPECT_TRUE(contains(users, c)) << c;
  // The base layout keeps its varying texts: no conversion.
  EXPECT_TRUE(contains(users, "nome character varying(100)"));
  EXPECT_EQ(value("SELECT tipounidade || '/' || bfinanceiro || '/' || dstfrota FROM tblusuarios"),
            "0/0/0");
  sql("INSERT INTO tblusuarios (id, nome) VALUES (2, 'Bia')");
  EXPECT_EQ(value("SELECT tipounidade || '/' || badministrativo FROM tblusuarios WHERE id=2"),
            "0/0");

  // Up to date: thirteen progress records, no failure, nothing changed.
  expectRerunChangesNothing({CheckTable_tblusuarios}, {{"CheckTable_tblusuarios", 13}});
}

TEST_F(UsersSchemaTest, KeywordAndDocumentDigitsFollowEveryWrite) {
  start(PgContent::kBaseOnly);
  // Written before the trigger: the back-fill gives a keyword to a row that
  // has none and leaves one that has one.
  sql("ALTER TABLE tblusuarios ADD chave character(500);"
      "INSERT INTO tblusuarios (id, telefone, doc) VALUES (1, 'Ramal Sé', '9-9');"
      "INSERT INTO tblusuarios (id, nome, chave) VALUES (2, 'Caio', 'antiga')");
  runUsersSteps();
  EXPECT_EQ(value("SELECT chave::text || '/' || coalesce(docfind, 'null') FROM tblusuarios "
                  "WHERE id=1"),
            "ramal se 9-9/null");
  EXPECT_EQ(value("SELECT chave::text FROM tblusuarios WHERE id=2"), "antiga");

  struct Case {
    const char* columns;
    const char* values;
    const char* chave;
    const char* docfind;  // "null" for NULL
  };
  const Case cases[] = {
      // The blanks of the null fields at the end go with the trim.
      {"nome, sobrenome", "'Ana', 'Lima'", "ana lima", "null"},
      // Blanks inside stay, a null field between two others among them.
      {"nome, email", "'Ana', 'A@B'", "ana   a@b", "null"},
      {"nome, sobrenome, email", "' Ação', 'de  Souza', 'X'", "acao de  souza x", "null"},
      // The document's digits only.
      {"telefone, doc", "'(11) 5555', '12.3-4'", "(11) 5555 12.3-4", "1234"},
      {"doc", "'sem'", "sem", ""},
      // A row of nothing but nulls.
      {"tipo", "1", "", "null"},
      // Values written into the two columns are replaced.
      {"nome, chave, docfind", "'Eva', 'outra', '77'", "eva", "null"},
  };
  int id = 10;
  for (const Case& c : cases) {
    sql("INSERT INTO tblusuarios (id, " + std::string(c.columns) + ") VALUES (" +
        std::to_string(id) + ", " + c.values + ")");
    EXPECT_EQ(value("SELECT chave::text || '/' || coalesce(docfind::text, 'null') FROM "
                    "tblusuarios WHERE id=" + std::to_string(id)),
              std::string(c.chave) + "/" + c.docfind)
        << c.values;
    ++id;
  }
  // An update recomputes both from the row's new values.
  sql("UPDATE tblusuarios SET doc='45/6' WHERE id=13");
  EXPECT_EQ(value("SELECT chave::text || '/' || docfind::text FROM tblusuarios WHERE id=13"),
            "(11) 5555 45/6/456");
}

TEST_F(UsersSchemaTest, PersonsFeedTheValueListsAndLeaveThemWhenNoOneHoldsAValue) {
  start(PgContent::kBaseOnly);
  runUsersSteps();
  sql("INSERT INTO tblusuarios (id, tipo, doc, cargo) VALUES (1, 1, '12.3-4', 'Porteiro ')");
  EXPECT_EQ(value("SELECT docfind::text FROM tblusuarios WHERE id=1"), "1234");
  EXPECT_EQ(value("SELECT count(*) FROM tblcampos WHERE chave1='vantor' AND "
                  "chave2='user_cargo' AND valor='porteiro'"),
            "1");
  EXPECT_EQ(list("user_cargo"), "porteiro");

  // The list's stamp is renewed with every change of a user list.
  const std::string stamp =
      "SELECT id FROM tblcampos WHERE chave2='tblusuarios_campo_dinamico_alterado_em'";
  const std::string firstStamp = value(stamp);
  // A second holder adds nothing.
  sql("INSERT INTO tblusuarios (id, tipo, cargo, depto) VALUES (2, 1, 'PORTEIRO', 'Portaria')");
  EXPECT_EQ(list("user_cargo"), "porteiro");
  EXPECT_EQ(list("user_depto"), "portaria");

  // The first moves on: porteiro stays while the second holds it.
  sql("UPDATE tblusuarios SET cargo='Zelador' WHERE id=1");
  EXPECT_EQ(list("user_cargo"), "porteiro;zelador");
  sql("UPDATE tblusuarios SET cargo='Zelador' WHERE id=2");
  EXPECT_EQ(list("user_cargo"), "zelador");
  EXPECT_NE(value(stamp), firstStamp);

  // Visitors and units feed nothing; a deleted person leaves its values; a
  // null value adds no row, an empty one is listed once.
  sql("INSERT INTO tblusuarios (id, tipo, cargo) VALUES (3, 2, 'Visitante')");
  sql("UPDATE tblusuarios SET tipo=4, cargo='Sindico' WHERE id=2");
  sql("DELETE FROM tblusuarios WHERE id=1");
  EXPECT_EQ(list("user_cargo"), "zelador");
  sql("INSERT INTO tblusuarios (id, tipo, cargo, divisao) VALUES (4, 1, NULL, ''), "
      "(5, 1, NULL, ' ')");
  sql("UPDATE tblusuarios SET nome='Dora' WHERE id IN (4, 5)");
  EXPECT_EQ(value("SELECT count(*) FROM tblcampos WHERE valor IS NULL"), "0");
  EXPECT_EQ(value("SELECT count(*) FROM tblcampos WHERE chave2='user_divisao'"), "1");
}

TEST_F(UsersSchemaTest, LongValuesNeverRefuseAUsersWrite) {
  start(PgContent::kBaseOnly);
  // A database whose texts are TEXT: a value longer than a list holds.
  sql("ALTER TABLE tblusuarios ALTER cargo TYPE text");
  runUsersSteps();
  const std::string hundred(100, 'x');
  sql("INSERT INTO tblusuarios (id, tipo, cargo) VALUES (1, 1, '" + hundred + "'), "
      "(2, 1, '" + hundred + "y')");
  EXPECT_EQ(list("user_cargo"), hundred);
  sql("UPDATE tblusuarios SET sinc='1' WHERE id=2");
  EXPECT_EQ(value("SELECT sinc FROM tblusuarios WHERE id=2"), "1");

  // Seven fields of ninety characters make a keyword longer than its
  // column: it is cut to the column.
  std::string columns, values;
  for (const char* c : {"nome", "sobrenome", "email", "cargo", "localidade", "depto", "divisao"}) {
    columns += std::string(columns.empty() ? "" : ", ") + c;
    values += std::string(values.empty() ? "" : ", ") + "repeat('" + std::string(1, c[0]) +
              "', 90)";
  }
  sql("INSERT INTO tblusuarios (id, tipo, " + columns + ") VALUES (3, 2, " + values + ")");
  EXPECT_EQ(value("SELECT length(chave) FROM tblusuarios WHERE id=3"), "500");
}

TEST_F(UsersSchemaTest, ValuesStoredBeforeTheTriggerAreListedOnce) {
  start(PgContent::kBaseOnly);
  const std::string longValue(600, 'v');
  sql("ALTER TABLE tblusuarios ALTER cargo TYPE text;"
      "INSERT INTO tblusuarios (id, tipo, cargo, sinc) VALUES "
      "(1, 1, 'Porteiro', '1'), (2, 1, 'PORTEIRO', '0'), (3, 1, 'Gerente', '2'),"
      " (4, 2, 'Visitante', '0'), (5, 1, '" + longValue + "', '1');"
      "INSERT INTO tblmidias (id, veic_marca) VALUES (1, ' fiat\n'), (2, 'Fiat'), (3, 'VW')");
  ASSERT_EQ(check_tblcampos(server_.get()), 0);
  {
    // A list holds a hundred characters: the long value is refused there
    // (and said so), the others are listed.
    LogCapture log;
    server_->VANTOR_checkCamposDinamicos();
    EXPECT_EQ(list("user_cargo"), "porteiro");
    EXPECT_TRUE(log.contains("user_cargo não salvo", spdlog::level::warn));
  }
  // The lists' value column widened, as a client may have done: the long
  // value is read and stored whole.
  sql("ALTER TABLE tblcampos ALTER valor TYPE text;"
      "INSERT INTO tblcampos (chave1, chave2, valor) VALUES ('vantor', 'veic_marca', 'antiga'),"
      " ('vantor', 'user_depto', 'portaria')");

  ASSERT_EQ(CheckTable_tblusuarios(server_.get()), 0) << server_->task.ToJson().dump();
  EXPECT_EQ(list("user_cargo"), "porteiro;" + longValue);
  // The makes are listed anew; the user lists only grow.
  EXPECT_EQ(list("veic_marca"), "fiat;vw");
  EXPECT_EQ(list("user_depto"), "portaria");

  // Once the trigger is there, a rerun does not fill the lists again.
  sql("DELETE FROM tblcampos WHERE chave2='veic_marca'");
  ASSERT_EQ(CheckTable_tblusuarios(server_.get()), 0);
  EXPECT_EQ(list("veic_marca"), "");
}

TEST_F(UsersSchemaTest, BlankPaddedNamesConvertTheTextColumnsOnce) {
  start(PgContent::kBaseOnly);
  sql("ALTER TABLE tblusuarios ALTER nome TYPE character(100);"
      "INSERT INTO tblusuarios (id, nome, sobrenome) VALUES (1, 'Ana', 'Lima')");
  runUsersSteps();
  const auto users = columns("tblusuarios", true);
  for (const auto& c : kConvertedColumns) EXPECT_TRUE(contains(users, c + " text")) << c;
  EXPECT_EQ(value("SELECT nome || '/' || chave FROM tblusuarios"), "Ana/ana lima");
  expectRerunChangesNothing({CheckTable_tblusuarios}, {{"CheckTable_tblusuarios", 13}});
}

// Once `chave` and `docfind` are text (converted by the step, or widened by
// a client), the keyword and the document digits are kept whole; while they
// are bounded they are cut to their width.
TEST_F(UsersSchemaTest, TheKeywordIsCutOnlyWhileItsColumnIsBounded) {
  struct Case {
    const char* name;
    const char* before;  // run before the steps
    const char* lengths;  // of chave and docfind for a long row
  };
  const Case cases[] = {
      {"base layout", "", "500/30"},
      {"converted by the step", "ALTER TABLE tblusuarios ALTER nome TYPE character(100);", "687/40"},
      {"widened by a client",
       "ALTER TABLE tblusuarios ADD chave text, ADD docfind character varying;", "687/40"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    start(PgContent::kBaseOnly);
    if (*c.before != '\0') sql(c.before);
    runUsersSteps();
    // Seven fields of ninety characters and forty document digits: a
    // keyword of 687 characters (with the document, a blank for each of the
    // five empty fields and twelve between the fields).
    std::string columns, values;
    for (const char* f : {"nome", "sobrenome", "email", "cargo", "localidade", "depto", "divisao"}) {
      columns += std::string(", ") + f;
      values += ", repeat('" + std::string(1, f[0]) + "', 90)";
    }
    sql("INSERT INTO tblusuarios (id, tipo, doc" + columns + ") VALUES (3, 2, repeat('12', 20)" +
        values + ")");
    EXPECT_EQ(value("SELECT length(trim(chave)) || '/' || length(trim(docfind)) FROM tblusuarios "
                    "WHERE id=3"),
              c.lengths);
  }
}

TEST_F(UsersSchemaTest, FailuresAreReportedAndTheNextRunCompletes) {
  start(PgContent::kBaseOnly);
  // Without the accent function the keyword trigger cannot be made: none of
  // its request stays.
  sql("INSERT INTO tblusuarios (id, nome) VALUES (1, 'Ana');"
      "ALTER FUNCTION sem_acentos(text) RENAME TO sem_acentos_fora");
  ASSERT_EQ(check_tblcampos(server_.get()), 0);
  EXPECT_EQ(CheckTable_tblusuarios(server_.get()), 1);
  auto task = server_->task.Copy();
  EXPECT_EQ(task.at("ret"), 40);
  EXPECT_NE(task.at("desc").get<std::string>().find("sem_acentos"), std::string::npos) << task;
  EXPECT_EQ(value("SELECT count(*) FROM pg_trigger WHERE tgname LIKE 'trigger_tblusuarios%'"),
            "0");
  EXPECT_EQ(value("SELECT coalesce(chave, 'null') FROM tblusuarios"), "null");
  sql("ALTER FUNCTION sem_acentos_fora(text) RENAME TO sem_acentos");

  // A conversion that cannot run whole (a column it converts is missing).
  sql("ALTER TABLE tblusuarios ALTER nome TYPE character(100), DROP COLUMN tipo_doc");
  EXPECT_EQ(CheckTable_tblusuarios(server_.get()), 1);
  task = server_->task.Copy();
  EXPECT_EQ(task.at("ret"), 40);
  EXPECT_EQ(task.at("func"), "CheckTable_tblusuarios");
  EXPECT_NE(task.at("desc").get<std::string>().find("tipo_doc"), std::string::npos) << task;
  EXPECT_TRUE(contains(columns("tblusuarios", true), "nome character(100)"));
  // The pairs after it did not run.
  EXPECT_FALSE(contains(columns("tblusuarios", true), "bfinanceiro integer"));

  sql("ALTER TABLE tblusuarios ADD tipo_doc varchar(30)");
  EXPECT_EQ(CheckTable_tblusuarios(server_.get()), 0) << server_->task.ToJson().dump();
  EXPECT_TRUE(contains(columns("tblusuarios", true), "nome text"));

  // The type of `nome` cannot be read (the table is not in the current
  // schema): a failure record, not the end of the process.
  sql("CREATE SCHEMA vazio; ALTER DATABASE " + value("SELECT current_database()") +
      " SET search_path = vazio, public");
  EXPECT_EQ(CheckTable_tblusuarios(server_.get()), 1);
  task = server_->task.Copy();
  EXPECT_EQ(task.at("ret"), 40);
  EXPECT_NE(task.at("desc").get<std::string>().find("ERRO CONSULTANDO TABELA tblusuarios LINHA: "),
            std::string::npos)
      << task;
}

TEST_F(UsersSchemaTest, ATemplateDatabaseKeepsItsColumnsAndTriggers) {
  start(PgContent::kTemplate);
  const auto before = columns("tblusuarios", true);
  const auto fields = columns("tblcampos", true);
  server_->startupSteps.pendingTableCheck = kPendingSet;
  ASSERT_EQ(server_->CheckTable(1), 0) << server_->task.ToJson().dump();

  const auto after = columns("tblusuarios", true);
  for (const auto& c : before) EXPECT_TRUE(contains(after, c)) << c;
  for (const char* c : {"sinc_option integer", "sinc_error character varying(255)",
                        "data_delete timestamp with time zone", "log_operacoes text",
                        "checksum text", "log_operacoes_sys text", "vagas integer"})
    EXPECT_TRUE(contains(after, c)) << c;
  EXPECT_EQ(columns("tblcampos", true), fields);
  EXPECT_EQ(value("SELECT count(*) FROM pg_trigger WHERE tgname IN ('trigger_tblcampos_20171105',"
                  " 'trigger_tblusuarios', 'trigger_tblusuarios2')"),
            "3");

  const std::string dump = vantor::test::dumpDatabase(conn());
  server_->startupSteps.pendingTableCheck = kPendingSet;
  ASSERT_EQ(server_->CheckTable(1), 0);
  EXPECT_EQ(vantor::test::dumpDatabase(conn()), dump);
}

// The dynamic-field table ---------------------------------------------------

TEST_F(UsersSchemaTest, DynamicFieldTableIsMadeWithItsTriggerAndStamps) {
  start(PgContent::kBaseOnly);
  StatusJournal journal(*server_);
  ASSERT_EQ(check_tblcampos(server_.get()), 0) << server_->task.ToJson().dump();
  ASSERT_EQ(journal.writes().size(), 1u);
  EXPECT_EQ(journal.writes()[0].desc(),
            "Sinc. Check table: " + std::to_string(journal.writes()[0].line()));
  EXPECT_EQ(columns("tblcampos", true),
            (std::vector<std::string>{"id integer", "chave1 character(100)",
                                      "chave2 character(100)", "valor character(100)"}));
  EXPECT_EQ(value("SELECT string_agg(indexname, ',' ORDER BY indexname) FROM pg_indexes WHERE "
                  "tablename='tblcampos'"),
            "tblcampos_idx_chave1,tblcampos_idx_chave2,tblcampos_idx_id");
  EXPECT_EQ(value("SELECT string_agg(trim(chave2), ',' ORDER BY chave2) FROM tblcampos"),
            "tblusuarios_campo_dinamico_alterado_em,"
            "tblusuarios_campo_dinamico_liberado_por_alterado_em");

  // Keys are refused blank and stored trimmed and lower-cased.
  EXPECT_NE(refusal("INSERT INTO tblcampos (chave1, chave2, valor) VALUES ('  ', 'x', 'y')")
                .find("chave1: nao pode ter menos de 1 caracter"),
            std::string::npos);
  EXPECT_NE(refusal("INSERT INTO tblcampos (chave1, chave2, valor) VALUES ('vantor', '', 'y')")
                .find("chave2: nao pode ter menos de 1 caracter"),
            std::string::npos);
  sql("INSERT INTO tblcampos (chave1, chave2, valor) VALUES (NULL, ' Outra ', 'a')");
  EXPECT_EQ(value("SELECT count(*) FROM tblcampos WHERE chave1 IS NULL AND chave2='outra'"), "1");

  // A user list's change renews its stamp; keys as written decide, so a
  // mixed-case key renews nothing.
  const std::string stamp = "SELECT id FROM tblcampos WHERE chave2='tblusuarios_campo_dinamico_"
                            "alterado_em'";
  const std::string released = "SELECT id FROM tblcampos WHERE chave2='tblusuarios_campo_"
                               "dinamico_liberado_por_alterado_em'";
  std::string last = value(stamp);
  sql("INSERT INTO tblcampos (chave1, chave2, valor) VALUES ('Vantor', 'User_Depto', 'rh')");
  EXPECT_EQ(value(stamp), last);
  EXPECT_EQ(value("SELECT count(*) FROM tblcampos WHERE chave1='vantor' AND chave2='user_depto'"),
            "1");
  sql("DELETE FROM tblcampos WHERE chave2='user_depto'");
  EXPECT_NE(value(stamp), last);
  last = value(released);
  sql("INSERT INTO tblcampos (chave1, chave2, valor) VALUES ('vantor', 'liberado_por', 'rh')");
  EXPECT_NE(value(released), last);

  // The trigger is there: a rerun leaves everything as it is.
  const std::string before = vantor::test::dumpDatabase(conn());
  ASSERT_EQ(check_tblcampos(server_.get()), 0);
  EXPECT_EQ(vantor::test::dumpDatabase(conn()), before);
}

TEST_F(UsersSchemaTest, AnOlderDynamicFieldTriggerIsReplacedAndTheKeysNormalised) {
  start(PgContent::kBaseOnly);
  sql("CREATE TABLE tblcampos (id serial NOT NULL, chave1 character(100), chave2 character(100),"
      " valor character(100));"
      "CREATE FUNCTION fn_tblcampos() RETURNS trigger AS $$ BEGIN RETURN NEW; END; $$ "
      "LANGUAGE plpgsql;"
      "CREATE TRIGGER trigger_tblcampos BEFORE INSERT ON tblcampos FOR EACH ROW EXECUTE "
      "PROCEDURE fn_tblcampos();"
      "INSERT INTO tblcampos (chave1, chave2, valor) VALUES (' VANTOR', 'User_Cargo ', 'a');");
  ASSERT_EQ(check_tblcampos(server_.get()), 0) << server_->task.ToJson().dump();
  EXPECT_EQ(value("SELECT string_agg(tgname, ',') FROM pg_trigger WHERE NOT tgisinternal"),
            "trigger_tblcampos_20171105");
  EXPECT_EQ(value("SELECT chave1::text || '/' || chave2::text FROM tblcampos WHERE valor='a'"),
            "vantor/user_cargo");
  EXPECT_EQ(value("SELECT count(*) FROM tblcampos WHERE chave2 LIKE 'tblusuarios%'"), "2");
  // A table that exists keeps its indexes as they are (here none).
  EXPECT_EQ(value("SELECT count(*) FROM pg_indexes WHERE tablename='tblcampos'"), "0");
}

// Photos and contacts ------------------------------------------------------------

TEST_F(UsersSchemaTest, PhotosGetTheirColumnsWithTheDefaultsOfNewPhotos) {
  start(PgContent::kBaseOnly);
  sql("INSERT INTO tblfotos (id, user_id) VALUES (1, 5)");
  StatusJournal journal(*server_);
  ASSERT_EQ(CheckTable_tblfotos(server_.get()), 0) << server_->task.ToJson().dump();
  const auto photos = columns("tblfotos", true);
  for (const char* c : {"tipo character varying(20)", "vtipo integer", "vid bigint",
                        "sinc character(1)", "template_mid bigint"})
    EXPECT_TRUE(contains(photos, c)) << c;
  sql("INSERT INTO tblfotos (id, user_id) VALUES (2, 6)");
  EXPECT_EQ(value("SELECT string_agg(sinc || '/' || template_mid, ',' ORDER BY id) FROM tblfotos"),
            "0/0,0/0");
  EXPECT_EQ(journal.writes().size(), 2u);
  expectRerunChangesNothing({CheckTable_tblfotos}, {{"CheckTable_tblfotos", 2}});
}

TEST_F(UsersSchemaTest, ContactTablesAreMadeWithTheKindsOfContact) {
  start(PgContent::kBaseOnly);
  StatusJournal journal(*server_);
  ASSERT_EQ(CheckTable_contatos(server_.get()), 0) << server_->task.ToJson().dump();
  EXPECT_EQ(journal.writes().size(), 1u);
  EXPECT_EQ(columns("contatos", true),
            (std::vector<std::string>{
                "id integer", "vid bigint", "vtipo integer", "tipo integer",
                "nome character varying(255)", "contato character varying(255)",
                "obs character varying(512)", "options bigint", "criado_por_id integer",
                "criado_por character varying(255)", "criado_em character varying(255)",
                "data_criacao timestamp without time zone", "editado_por_id integer",
                "editado_por character varying(255)", "editado_em character varying(255)",
                "data_edicao timestamp without time zone", "sinc character(1)",
                "data_delete timestamp with time zone", "log_operacoes text", "checksum text"}));
  EXPECT_EQ(value("SELECT count(*) || ':' || string_agg(tipo || '=' || tpdesc, ';' ORDER BY "
                  "tipo) FROM contatos_tipo"),
            "11:1=TELEFONE RESIDENCIAL;2=TELEFONE COMERCIAL;3=TELEFONE CELULAR;"
            "4=NEXTEL CELULAR;5=EMAIL;6=SITE;7=FACEBOOK;8=TWITTER;9=NEXTEL ID;12=SKYPE;"
            "999=OUTRO/N?O DEFINIDO");
  expectRerunChangesNothing({CheckTable_contatos}, {{"CheckTable_contatos", 1}});
}

TEST_F(UsersSchemaTest, OlderContactsGetTheirLaterColumnsOnly) {
  start(PgContent::kBaseOnly);
  sql("CREATE TABLE contatos (id serial, vid bigint, contato varchar(255));"
      "INSERT INTO contatos (vid, contato) VALUES (1, 'ana@exemplo')");
  ASSERT_EQ(CheckTable_contatos(server_.get()), 0) << server_->task.ToJson().dump();
  EXPECT_EQ(value("SELECT contato || '/' || coalesce(sinc, 'null') || '/' || "
                  "coalesce(checksum, 'null') FROM contatos"),
            "ana@exemplo/null/null");
  // The kinds come only with a new contacts table.
  EXPECT_FALSE(hasRelation("contatos_tipo"));
}

// A synchronisation pass under the triggers ----------------------------------------

class UsersTriggersSincTest : public vantor::test::SincTest {};

TEST_F(UsersTriggersSincTest, APassStillSendsUsersAndTheInvariantHolds) {
  ASSERT_EQ(check_tblcampos(server_.get()), 0);
  ASSERT_EQ(CheckTable_tblusuarios(server_.get()), 0) << server_->task.ToJson().dump();
  addUser(1, 1, "0", 0, "Ana");
  sql("UPDATE tblusuarios SET cargo='Porteiro', doc='1.2' WHERE id=1");
  addCard(10, 1, "0", 1001);
  addUser(2, 2, "0", 0, "Visita");
  addCard(11, 2, "0", 1002);

  server_->SincData();
  const std::string hubId = value("SELECT id_controladora FROM tblusuarios WHERE id=1");
  EXPECT_EQ(value("SELECT sinc FROM tblusuarios WHERE id=1"), "1");
  ASSERT_NE(hubId, "0");
  EXPECT_TRUE(hub_->records().user(std::stoul(hubId)).has_value());
  const auto violations = vantor::test::SyncInvariantViolations(db_->conn(), hub_->records());
  EXPECT_TRUE(violations.empty()) << violations.front();
  // The pass's own updates kept the keyword and the lists.
  EXPECT_EQ(value("SELECT (chave::text LIKE 'ana %porteiro%1.2') || '/' || docfind::text FROM "
                  "tblusuarios WHERE id=1"),
            "true/12");
  EXPECT_EQ(value("SELECT count(*) FROM tblcampos WHERE chave2='user_cargo'"), "1");
}

}  // namespace
