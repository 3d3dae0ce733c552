// The schema check against the test PostgreSQL: the whole chain over a
// database that holds only the base tables and over the test template, a
// rerun that changes nothing, a failing step, and the event and login tables
// from the layouts an older or half-upgraded database may have.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "support/pg_test.h"
#include "utils/cBD.h"
#include "vantor-server/schema/schema_steps.h"
#include "vantor-server/server/vantor_server.h"
#include "vantor-server/support/schema_test_support.h"
#include "vantor-server/support/server_test_support.h"
#include "zavt/settings.h"

namespace {

using vantor::test::LogCapture;
using vantor::test::PgContent;
using vantor::test::runSql;
using vantor::test::sqlValue;
using vantor::test::StatusJournal;

constexpr const char* kSentinel = "RenoveProgramaDoTerminal";

// The columns the events step adds to tblvantors, and those it removes.
const std::vector<std::string> kAddedEventColumns = {
    "id_midia_bd", "m_veic_marca", "m_veic_modelo", "m_veic_placa", "m_veic_cor",
    "m_descricao", "m_tipo_desc", "m_grupos", "m_digitado", "m_descricao_pc",
    "m_animal", "m_nome", "m_tipocadastro", "m_email", "m_telefone",
    "m_obs", "m_foto_id", "m_foto2_id", "midia_ns32_0c", "midia_ns32_1c",
    "midia_ns26c", "ns32_0c", "ns32_1c", "ns26c", "data",
    "id_user_tblvantors"};
const std::vector<std::string> kFormerEventColumns = {
    "data_version", "data_log", "app_version", "ctrl_version", "ctrl_model",
    "mpid", "mveicid", "metatext", "metajson", "signature"};

class SchemaCheckTest : public vantor::test::SchemaTest {
 protected:
  // Runs the whole chain as a resynchronisation does: the flag set first.
  int runChain() {
    server_->startupSteps.pendingTableCheck = kPendingSet;
    return server_->CheckTable(1);
  }
};

TEST_F(SchemaCheckTest, BaseOnlyDatabaseIsBroughtUpAndASecondRunChangesNothing) {
  start(PgContent::kBaseOnly);
  sql("INSERT INTO zavt_login (login, senha, ativo) VALUES ('ana', 'segredo', '1');"
      "INSERT INTO tblvantors (datahora, localvantor) VALUES ('2024-03-05 10:00', 'Portaria');"
      "INSERT INTO tblmidias (user_id, tipo, tipocadastro, tipo_desc) "
      "VALUES (1, 4, 0, 'CHAV.C/LEITOR');");
  LogCapture log;
  StatusJournal journal(*server_);

  ASSERT_EQ(server_->CheckTable(1), 0) << server_->task.ToJson().dump();
  // The media rows have their detailed type.
  EXPECT_EQ(value("SELECT tipodet FROM tblmidias"), "39");
  EXPECT_EQ(log.count("(checkMidiaTipoDetalhado)"), 0u);
  EXPECT_EQ(server_->startupSteps.pendingTableCheck.load(), kPendingDone);
  EXPECT_TRUE(log.contains("OK", spdlog::level::info));
  EXPECT_TRUE(log.contains("Sinc. Check table: ", spdlog::level::info));
  for (const auto& w : journal.writes()) EXPECT_NE(w.ret(), 40) << w.func() << " " << w.desc();

  // Events: the added columns, no former one, the metadata table.
  const auto events = columnNames("tblvantors");
  for (const auto& c : kAddedEventColumns) EXPECT_EQ(events.count(c), 1u) << c;
  for (const auto& c : kFormerEventColumns) EXPECT_EQ(events.count(c), 0u) << c;
  EXPECT_EQ(columns("tblvantorsm"),
            (std::vector<std::string>{
                "amid integer", "aid bigint", "data_version bigint", "data_log text",
                "app_version text", "ctrl_version text", "ctrl_model text", "mpid bigint",
                "mveicid bigint", "has_text integer", "metatext text", "has_csv integer",
                "metacsv text", "has_json integer", "metajson json", "signature text"}));
  EXPECT_EQ(indexes("tblvantorsm"),
            "tblvantorsm_idx_aid,tblvantorsm_idx_amid,tblvantorsm_idx_app_version,"
            "tblvantorsm_idx_ctrl_model,tblvantorsm_idx_ctrl_version,tblvantorsm_idx_data_version,"
            "tblvantorsm_idx_mpid,tblvantorsm_idx_mveicid,tblvantorsm_pkey");
  EXPECT_EQ(sqlValue(conn(), "SELECT count || '/' || yy || '/' || mm || '/' || localvantor "
                             "FROM tbllocalvantor"),
            "1/2024/3/Portaria");
  EXPECT_EQ(columns("tbllotacao"),
            (std::vector<std::string>{
                "id integer", "mid bigint", "tipo integer",
                "datahora timestamp without time zone", "localvantor character varying",
                "ambiente integer", "inout integer", "evtin integer",
                "dhin timestamp with time zone", "localin text", "evtout integer",
                "dhout timestamp with time zone", "localout text", "evtndf integer",
                "dhndf timestamp with time zone", "localndf text"}));

  // Logins: the password moved, the columns converted, the permission tables.
  EXPECT_EQ(sqlValue(conn(), "SELECT senha2 || '/' || senha || '/' || ativo FROM zavt_login"),
            std::string("segredo/") + kSentinel + "/1");
  EXPECT_EQ(sqlValue(conn(), "SELECT data_type || '/' || column_default FROM "
                             "information_schema.columns WHERE table_name='zavt_login' AND "
                             "column_name='ativo'"),
            "integer/1");
  const auto logins = columns("zavt_login");
  for (const char* c : {"senha2 text", "telefone text", "nome text", "grupos text",
                        "email text", "sexo character varying", "mspl integer",
                        "dt_last_login timestamp without time zone", "sinc character varying",
                        "sistema integer"})
    EXPECT_NE(std::find(logins.begin(), logins.end(), c), logins.end()) << c;
  const auto groups = columns("zavt_login_grupos");
  for (const char* c : {"ativo integer", "grupo text", "editado_em text", "sistema integer"})
    EXPECT_NE(std::find(groups.begin(), groups.end(), c), groups.end()) << c;
  EXPECT_EQ(columns("zavt_login_modulos_v2"),
            (std::vector<std::string>{"id integer", "modulo text", "acao text"}));
  EXPECT_EQ(indexes("zavt_login_modulos_v2"), "idx_zavt_login_modulos_v2");
  EXPECT_EQ(columns("zavt_login_grupo_permissao_v2"),
            (std::vector<std::string>{"id_grupo integer", "id_modulo integer",
                                      "permitido integer"}));
  EXPECT_EQ(sqlValue(conn(), "SELECT string_agg(DISTINCT tableowner, ',') FROM pg_tables WHERE "
                             "tablename IN ('zavt_login_modulos_v2', "
                             "'zavt_login_grupo_permissao_v2')"),
            "zavusr");

  // The last steps: the access groups 0 to 254, of which 0 to 15 are shown,
  // the device and location registry, the registers of the later steps.
  EXPECT_EQ(sqlValue(conn(), "SELECT count(*) || '/' || sum(exibir) FROM tblgrupos"), "255/16");
  for (const char* table : {"tbltasks", "tbltasks_log", "devices", "devconfig", "localtipo",
                            "tblmessages", "frota_reg", "reporttask", "packages",
                            "master_counters", "video_obj_detected"})
    EXPECT_TRUE(hasRelation(table)) << table;

  const std::string before = vantor::test::dumpDatabase(conn());
  ASSERT_FALSE(before.empty());
  ASSERT_EQ(runChain(), 0);
  EXPECT_EQ(server_->startupSteps.pendingTableCheck.load(), kPendingDone);
  EXPECT_EQ(vantor::test::dumpDatabase(conn()), before);
  // Ids 1 to 10 of locations are never handed out.
  EXPECT_EQ(sqlValue(conn(), "INSERT INTO local (description) VALUES ('Portaria') RETURNING id"),
            "11");
}

TEST_F(SchemaCheckTest, TemplateDatabaseRunsWithoutErrorAndStaysAsItIs) {
  start(PgContent::kTemplate);
  // Objects of older versions, which go.
  sql("CREATE VIEW viewtblvantorsusuarios AS SELECT id FROM tblvantors;"
      "CREATE TABLE tblvantors_users (id integer); CREATE TABLE tblvantors60dias (id integer)");
  StatusJournal journal(*server_);
  ASSERT_EQ(runChain(), 0) << server_->task.ToJson().dump();
  for (const auto& w : journal.writes()) EXPECT_NE(w.ret(), 40) << w.func() << " " << w.desc();
  for (const char* old : {"viewtblvantorsusuarios", "tblvantors_users", "tblvantors60dias"})
    EXPECT_FALSE(hasRelation(old)) << old;
  const std::string before = vantor::test::dumpDatabase(conn());
  ASSERT_EQ(runChain(), 0);
  EXPECT_EQ(vantor::test::dumpDatabase(conn()), before);
}

// The steps of a run share one database session: over an up-to-date
// database a run opens that one alone, where one per step would cost more
// than all their probes.
TEST_F(SchemaCheckTest, ARunOverAnUpToDateDatabaseOpensOneSession) {
  start(PgContent::kTemplate);
  const uint64_t before = cBD::ConnectionsOpened();
  ASSERT_EQ(runChain(), 0) << server_->task.ToJson().dump();
  EXPECT_EQ(cBD::ConnectionsOpened() - before, 1u);
}

TEST_F(SchemaCheckTest, NothingPendingWritesNothing) {
  start(PgContent::kBaseOnly);
  server_->startupSteps.pendingTableCheck = kPendingDone;
  LogCapture log;
  StatusJournal journal(*server_);
  EXPECT_EQ(server_->CheckTable(1), 0);
  EXPECT_TRUE(journal.writes().empty());
  EXPECT_TRUE(log.lines().empty());
  EXPECT_FALSE(hasRelation("tblvantorsm"));
}

TEST_F(SchemaCheckTest, FailingStepStopsTheChainUntilTheNextRun) {
  start(PgContent::kBaseOnly);
  sql("ALTER TABLE zavt_login RENAME TO zavt_login_antes");
  LogCapture log;

  EXPECT_EQ(runChain(), 1);
  const auto task = server_->task.Copy();
  EXPECT_EQ(task.at("ret"), 40);
  EXPECT_EQ(task.at("func"), "CheckTable_zavtlogin");
  EXPECT_NE(task.at("desc").get<std::string>().find("zavt_login"), std::string::npos)
      << task.at("desc");
  EXPECT_TRUE(log.contains("Erro: CheckTable_zavtlogin", spdlog::level::err));
  EXPECT_FALSE(log.contains("OK"));
  EXPECT_EQ(server_->startupSteps.pendingTableCheck.load(), kPendingSet);
  // The steps after it did not run.
  EXPECT_FALSE(hasRelation("tblvantorsm"));
  EXPECT_FALSE(hasRelation("tbllotacao"));

  // Repaired by hand: the next run starts again from the first step.
  sql("ALTER TABLE zavt_login_antes RENAME TO zavt_login");
  StatusJournal journal(*server_);
  EXPECT_EQ(server_->CheckTable(1), 0);
  ASSERT_FALSE(journal.writes().empty());
  EXPECT_EQ(journal.writes().front().func(), "CheckTable");
  EXPECT_EQ(server_->startupSteps.pendingTableCheck.load(), kPendingDone);
  EXPECT_TRUE(hasRelation("tblvantorsm"));
}

// The server's role set up as the README says: a member of zavusr and of
// the base tables' owner, not a superuser, in a database another role owns.
// Without CREATE on the schema public (which PostgreSQL 15 grants to no one
// but the database's owner) the chain stops at its third step, the task
// tables, with the database's reason in the log; with it, the whole chain
// runs over a database of base tables only (the plpgsql step's request,
// which needs a superuser, fails and is ignored).
TEST_F(SchemaCheckTest, ARoleSetUpAsTheReadmeSaysRunsTheWholeChain) {
  start(PgContent::kBaseOnly);
  const std::string suffix = std::to_string(getpid());
  const std::string role = "chain_role_" + suffix;
  const std::string owner = "chain_owner_" + suffix;
  const std::string admin = value("SELECT current_user");
  // The roles go with the test, whatever they made.
  struct DropRoles {
    std::string conn, admin;
    std::vector<std::string> roles;
    ~DropRoles() {
      for (const std::string& r : roles)
        runSql(conn, "REASSIGN OWNED BY " + r + " TO \"" + admin + "\"; DROP OWNED BY " + r +
                         "; DROP ROLE " + r);
    }
  } dropRoles{conn(), admin, {role, owner}};
  sql("REVOKE CREATE ON SCHEMA public FROM PUBLIC;"
      "CREATE ROLE " + owner + " NOLOGIN;"
      "DO $$ DECLARE r record; BEGIN FOR r IN SELECT c.relname FROM pg_class c JOIN "
      "pg_namespace n ON n.oid = c.relnamespace WHERE n.nspname = 'public' AND c.relkind IN "
      "('r', 'v', 'S') AND NOT EXISTS (SELECT 1 FROM pg_depend d WHERE d.objid = c.oid AND "
      "d.deptype = 'a') LOOP EXECUTE format('ALTER TABLE public.%I OWNER TO " + owner +
      "', r.relname); END LOOP; END $$;"
      "CREATE ROLE " + role + " LOGIN NOSUPERUSER;"
      "GRANT zavusr TO " + role + "; GRANT " + owner + " TO " + role + ";");
  ASSERT_EQ(value("SELECT tableowner FROM pg_tables WHERE tablename='tblusuarios'"), owner);
  sql("CREATE TABLE chain_base_relations AS SELECT c.oid AS relid FROM pg_class c JOIN "
      "pg_namespace n ON n.oid = c.relnamespace WHERE n.nspname = 'public'");
  vantor::Settings::instance().set("db_conninfo", conn() + " user=" + role);
  server_ = std::make_unique<cVantorServer>(29);

  {
    LogCapture log;
    EXPECT_EQ(runChain(), 1);
    EXPECT_EQ(server_->task.Get("func"), "DB_TASKS_CheckTable");
    const auto lines = log.lines();
    EXPECT_NE(std::find_if(lines.begin(), lines.end(),
                           [](const std::string& line) {
                             return line.find("clienteid: 29 Erro criando tbltasks") !=
                                        std::string::npos &&
                                    line.find("permission denied for schema public") !=
                                        std::string::npos;
                           }),
              lines.end());
    EXPECT_TRUE(log.contains("Erro: DB_TASKS_CheckTable", spdlog::level::err));
  }

  sql("GRANT CREATE ON SCHEMA public TO zavusr, " + role);
  StatusJournal journal(*server_);
  ASSERT_EQ(runChain(), 0) << server_->task.ToJson().dump();
  for (const auto& w : journal.writes()) EXPECT_NE(w.ret(), 40) << w.func() << " " << w.desc();
  EXPECT_TRUE(hasRelation("tblvantorsm"));
  EXPECT_TRUE(hasRelation("video_obj_detected"));
  // The suite's applications connect as zavusr: every table and sequence
  // the chain made is theirs to read and write.
  EXPECT_EQ(value("SELECT coalesce(string_agg(c.relname, ',' ORDER BY c.relname), '') FROM "
                  "pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace WHERE "
                  "n.nspname = 'public' AND c.relname <> 'chain_base_relations' AND c.oid NOT IN "
                  "(SELECT relid FROM chain_base_relations) AND ((c.relkind IN ('r', 'p') AND NOT "
                  "has_table_privilege('zavusr', c.oid, 'SELECT,INSERT,UPDATE,DELETE')) OR "
                  "(c.relkind = 'S' AND NOT has_sequence_privilege('zavusr', c.oid, "
                  "'USAGE,SELECT,UPDATE')))"),
            "");
}

TEST_F(SchemaCheckTest, AMetadataTableOfAnotherLayoutFailsTheEventsStep) {
  start(PgContent::kBaseOnly);
  sql("CREATE TABLE tblvantorsm (amid serial PRIMARY KEY, aid bigint);"
      "CREATE TABLE tblvantors60dias (id integer);");
  LogCapture log;

  EXPECT_EQ(runChain(), 1);
  const auto task = server_->task.Copy();
  EXPECT_EQ(task.at("ret"), 40);
  EXPECT_EQ(task.at("func"), "CheckTable_tblvantors");
  EXPECT_TRUE(log.contains("**** ERRO ATUALIZANDO A TABELA TBLVANTORS ***: ", spdlog::level::err));
  EXPECT_TRUE(log.contains("Erro: CheckTable_tblvantors", spdlog::level::err));
  // After a failure the old objects are not dropped.
  EXPECT_TRUE(hasRelation("tblvantors60dias"));
  EXPECT_EQ(server_->startupSteps.pendingTableCheck.load(), kPendingSet);
}

TEST_F(SchemaCheckTest, EndsTheProcessAfterSuccessWhenAsked) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  start(PgContent::kTemplate);
  // The process ends inside the call: nothing comes back to look at.
  EXPECT_EXIT((void)server_->CheckTable(0), ::testing::ExitedWithCode(0), "");
}

// tblvantors as older or half-upgraded databases hold it: every layout ends
// with the added columns and without the former ones.
struct EventsLayout {
  const char* name;
  const char* setup;
  // The first group of added columns stays incomplete: its probe column is
  // there, so the group counts as added.
  bool firstGroupSkipped;
};

const EventsLayout kEventsLayouts[] = {
    {"first added column only", "ALTER TABLE tblvantors ADD id_midia_bd integer", false},
    {"former columns partly there",
     "ALTER TABLE tblvantors ADD metatext text, ADD data_version bigint;"
     "CREATE INDEX tblvantors_idx_data_version ON tblvantors (data_version)",
     false},
    {"metadata table made, former columns kept",
     "ALTER TABLE tblvantors ADD data_version bigint, ADD data_log text, ADD app_version text,"
     " ADD ctrl_version text, ADD ctrl_model text, ADD mpid bigint, ADD mveicid bigint,"
     " ADD metatext text, ADD metajson json, ADD signature text;"
     "CREATE INDEX tblvantors_idx_mpid ON tblvantors (mpid);"
     "CREATE TABLE tblvantorsm (amid serial PRIMARY KEY, aid bigint, metatext text);"
     "INSERT INTO tblvantorsm (aid, metatext) VALUES (7, 'kept')",
     false},
    {"probed column of the first group only",
     "ALTER TABLE tblvantors ADD m_veic_marca varchar(10)", true},
};

class EventsLayoutTest : public SchemaCheckTest,
                         public ::testing::WithParamInterface<EventsLayout> {};

TEST_P(EventsLayoutTest, EndsWithTheAddedColumnsAndNoFormerOne) {
  start(PgContent::kBaseOnly);
  sql(GetParam().setup);
  const bool hadMetadata = hasRelation("tblvantorsm");

  ASSERT_EQ(server_->CheckTable_tblvantors(), 0) << server_->task.ToJson().dump();
  const auto events = columnNames("tblvantors");
  // The first group is the first 18 added columns; m_veic_marca is its probe.
  for (size_t i = 0; i < kAddedEventColumns.size(); ++i) {
    const std::string& c = kAddedEventColumns[i];
    const bool missing = GetParam().firstGroupSkipped && i < 18 && c != "m_veic_marca";
    EXPECT_EQ(events.count(c), missing ? 0u : 1u) << c;
  }
  for (const auto& c : kFormerEventColumns) EXPECT_EQ(events.count(c), 0u) << c;
  EXPECT_EQ(indexes("tblvantors"), "tblvantors_pkey");
  if (hadMetadata) {
    EXPECT_EQ(sqlValue(conn(), "SELECT aid || metatext FROM tblvantorsm"), "7kept");
  } else {
    EXPECT_EQ(columnNames("tblvantorsm").count("metajson"), 1u);
  }
}

INSTANTIATE_TEST_SUITE_P(Layouts, EventsLayoutTest, ::testing::ValuesIn(kEventsLayouts),
                         [](const auto& info) {
                           std::string name = info.param.name;
                           for (char& c : name)
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           return name;
                         });

TEST_F(SchemaCheckTest, EventsStepRecordsEachPassageAndOnlyTheFixesItRan) {
  start(PgContent::kBaseOnly);
  auto records = [&](StatusJournal& journal) {
    std::vector<std::string> out;
    for (const auto& w : journal.writes()) {
      if (w.channel != "task" || w.func() != "CheckTable_tblvantors") continue;
      EXPECT_EQ(w.ret(), 3);
      const std::string own = "Sinc. Check table " + std::to_string(w.line());
      out.push_back(w.desc() == own ? "line" : w.desc());
    }
    return out;
  };
  {
    StatusJournal journal(*server_);
    ASSERT_EQ(server_->CheckTable_tblvantors(), 0);
    // Start; before and after the first fix; before the second, fourth and
    // fifth pairs; the two fixed texts; the end.
    EXPECT_EQ(records(journal),
              (std::vector<std::string>{"line", "line", "line", "line", "line", "line",
                                        "Sinc. Check table 616", "Sinc. Check table [675]",
                                        "line"}));
  }
  StatusJournal journal(*server_);
  ASSERT_EQ(server_->CheckTable_tblvantors(), 0);
  EXPECT_EQ(records(journal),
            (std::vector<std::string>{"line", "line", "line", "line", "Sinc. Check table 616",
                                      "Sinc. Check table [675]", "line"}));
}

TEST_F(SchemaCheckTest, LocalCountsAreBuiltOnceAndThenLeftAsTheyAre) {
  start(PgContent::kBaseOnly);
  sql("INSERT INTO tblvantors (datahora, localvantor) VALUES "
      "('2024-03-01 08:00', 'Portaria'), ('2024-03-02 08:00', 'Portaria'),"
      "('2024-03-03 08:00', 'Portaria'), ('2024-04-01 08:00', 'Portaria'),"
      "('2024-04-02 08:00', 'Portaria')");
  const char* counts =
      "SELECT string_agg(count || '/' || yy || '/' || mm || '/' || localvantor, ';' "
      "ORDER BY mm) FROM tbllocalvantor";
  EXPECT_EQ(check_tbllocalvantor(server_.get()), 0);
  EXPECT_EQ(sqlValue(conn(), counts), "3/2024/3/Portaria;2/2024/4/Portaria");
  sql("INSERT INTO tblvantors (datahora, localvantor) VALUES ('2024-05-01 08:00', 'Portaria')");
  EXPECT_EQ(check_tbllocalvantor(server_.get()), 0);
  EXPECT_EQ(sqlValue(conn(), counts), "3/2024/3/Portaria;2/2024/4/Portaria");
}

TEST_F(SchemaCheckTest, PasswordsMoveOnceAndAgainWhenWrittenAnew) {
  start(PgContent::kBaseOnly);
  sql("INSERT INTO zavt_login (id, login, senha) VALUES (1, 'ana', 'um'), (2, 'bia', NULL)");
  auto logins = [&] {
    return sqlValue(conn(), "SELECT string_agg(coalesce(senha2, '-') || '/' || senha, ';' "
                            "ORDER BY id) FROM zavt_login");
  };
  const std::string moved = std::string("um/") + kSentinel + ";-/" + kSentinel;

  ASSERT_EQ(CheckTable_zavtlogin(server_.get()), 0) << server_->task.ToJson().dump();
  EXPECT_EQ(logins(), moved);
  ASSERT_EQ(CheckTable_zavtlogin(server_.get()), 0);
  EXPECT_EQ(logins(), moved);

  // A client writes a new password the old way: it moves at the next run.
  sql("UPDATE zavt_login SET senha='dois' WHERE id=1");
  ASSERT_EQ(CheckTable_zavtlogin(server_.get()), 0);
  EXPECT_EQ(logins(), std::string("dois/") + kSentinel + ";-/" + kSentinel);
}

TEST_F(SchemaCheckTest, LoginTablesOfOlderLayoutsAreCompletedNotConvertedAgain) {
  start(PgContent::kBaseOnly);
  sql("ALTER TABLE zavt_login ADD sistema integer;"
      "CREATE TABLE zavt_login_grupo_permissao_v2 (id_grupo integer NOT NULL,"
      " id_modulo integer NOT NULL)");

  ASSERT_EQ(CheckTable_zavtlogin(server_.get()), 0) << server_->task.ToJson().dump();
  // `sistema` is there: the conversions of the login table do not run.
  EXPECT_EQ(sqlValue(conn(), "SELECT data_type FROM information_schema.columns WHERE "
                             "table_name='zavt_login' AND column_name='ativo'"),
            "character varying");
  EXPECT_EQ(sqlValue(conn(), "SELECT data_type || '/' || is_nullable FROM "
                             "information_schema.columns WHERE "
                             "table_name='zavt_login_grupo_permissao_v2' AND "
                             "column_name='permitido'"),
            "integer/YES");
}

TEST_F(SchemaCheckTest, ProbeAndCreateRunsTheCreationOnlyWhenTheProbeFails) {
  start(PgContent::kTemplate);
  StatusJournal journal(*server_);
  // The probe passes: the creation, which would fail, is not sent.
  EXPECT_EQ(checkTableIfExist(server_.get(), "SELECT id FROM tblusuarios LIMIT 1",
                              "CREATE TABLE tblusuarios (id integer)"),
            0);
  EXPECT_TRUE(journal.writes().empty());
  EXPECT_EQ(checkTableIfExist(server_.get(), "SELECT id FROM nova LIMIT 1",
                              "CREATE TABLE nova (id integer)"),
            0);
  EXPECT_TRUE(hasRelation("nova"));
  EXPECT_EQ(checkTableIfExist(server_.get(), "SELECT x FROM nova LIMIT 1",
                              "CREATE TABLE nova (id integer)"),
            1);
  const auto task = server_->task.Copy();
  EXPECT_EQ(task.at("ret"), 40);
  EXPECT_EQ(task.at("func"), "checkTableIfExist");
  EXPECT_NE(task.at("desc").get<std::string>().find("nova"), std::string::npos) << task.at("desc");
}

TEST_F(SchemaCheckTest, LoginModulesNeedNoDatabase) {
  start(PgContent::kTemplate);
  vantor::Settings::instance().set("db_conninfo", "host=127.0.0.1 port=1 dbname=nada");
  cVantorServer unreachable(30);
  EXPECT_EQ(setup_login_modulos(&unreachable), 0);
  EXPECT_EQ(setup_login_modulos(server_.get()), 0);
}

}  // namespace
