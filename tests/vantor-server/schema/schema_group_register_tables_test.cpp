// The schema steps of the access groups table and of the packages, master
// counters and video object tables against the test PostgreSQL: the group
// rows and columns, rows that are kept, an insert that fails half-way, fresh
// tables, half-applied counters and failures that are only logged.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "vantor-server/schema/schema_steps.h"
#include "vantor-server/server/vantor_server.h"
#include "vantor-server/support/schema_test_support.h"
#include "vantor-server/support/server_test_support.h"

namespace {

using vantor::test::LogCapture;
using vantor::test::PgContent;
using vantor::test::sqlValue;
using vantor::test::StatusJournal;

// These wrappers give the member functions the same signature as the free step functions, so both
// kinds fit in one runSteps list and in the step pointer of LoggedFailure.
int packages(cVantorServer* s) { return s->CheckTable_Encomenda(); }
int videoObjects(cVantorServer* s) { return s->CheckTable_VideoObj(); }

// bloqueado stands after dt_val because the text follows the order of the columns in the table.
// The step adds that column itself, after the group rows, as the failed insert test shows.
const std::string kGroupLayout =
    "id integer not null default nextval('tblgrupos_id_seq'::regclass), grupo integer default 0, "
    "nome character varying(100), exibir integer default 0, description text, "
    "dt_val_enb integer, dt_val timestamp with time zone, bloqueado integer default 0, "
    "criado_por text, editado_por text, criado_em text, editado_em text, "
    "dtcriacao timestamp without time zone, dtedicao timestamp without time zone, "
    "log_operacoes text";

// Expected layouts of the three register tables, compared as a complete map. tableversion is the
// last column of master_counters, so a table completed later by adding it ends up equal to a fresh
// one.
const std::map<std::string, std::string> kRegisterLayouts = {
    {"packages",
     "id integer not null default nextval('packages_id_seq'::regclass), uid bigint, mpid bigint, "
     "status smallint, dtcriacao timestamp(6) without time zone, criado_por text, "
     "criado_em text, dtedicao timestamp(6) without time zone, editado_por text, "
     "editado_em text, dtentrada timestamp(6) without time zone, "
     "dtsaida timestamp(6) without time zone, rastreio text, transportadora text, "
     "nomeentregador text, docentregador text, obsentrada text, obssaida text, remetente text, "
     "remetente_id bigint, destinatario text, avariaentrada smallint, avariasaida smallint, "
     "recebedor_mpid bigint, recebedor_nome text, recebedor_uid bigint, entregue_por text, "
     "entregue_em text"},
    {"master_counters",
     "devid bigint, counter text, key1 bigint, key2 bigint, key3 bigint, key4 bigint, "
     "intv bigint, textv text, dtcriacao timestamp without time zone, "
     "dtedicao timestamp without time zone, tableversion text"},
    {"video_obj_detected",
     "id integer not null default nextval('video_obj_detected_id_seq'::regclass), "
     "clienteid bigint, dt timestamp(6) without time zone, objt bigint, objid bigint, "
     "videoid bigint, mveicid bigint, mpid bigint, vid bigint, guest_pid bigint, plate text, "
     "server_devid bigint, server_gid text, json text, filename text, objdata text, "
     "has_veic smallint, has_plate smallint, has_person smallint, has_face smallint, "
     "has_face_template smallint, has_animal smallint, has_weapon smallint, "
     "has_helmet smallint"},
};

// The names are in alphabetical order and joined by commas, to be compared as one string with what
// indexes() returns.
const std::string kCounterIndexes =
    "master_counters_idx_counter,master_counters_idx_dtcriacao,master_counters_idx_id,"
    "master_counters_idx_key1,master_counters_idx_key2,master_counters_idx_key3,"
    "master_counters_idx_key4";

class SchemaGroupRegisterTest : public vantor::test::SchemaTest {
 protected:
  // Sums up the matching rows as "count/shown/lowest-highest", where shown is the sum of exibir.
  // With no matching row the coalesce calls give "0/0/-1--1" instead of a null. The condition is
  // pasted into the SQL as it stands, so it must be a valid WHERE expression.
  std::string groups(const std::string& condition) {
    return sqlValue(conn(), "SELECT count(*) || '/' || coalesce(sum(exibir), 0) || '/' || "
                            "coalesce(min(grupo), -1) || '-' || coalesce(max(grupo), -1) "
                            "FROM tblgrupos WHERE " + condition);
  }
};

TEST_F(SchemaGroupRegisterTest, EveryGroupGetsItsRowOnceAndExistingRowsAreKept) {
  start(PgContent::kBaseOnly);
  // Group 7 lies inside the range that the step fills and is hidden; group 300 lies outside it and
  // is shown. Of the 16 groups from 0 to 15 that leaves 15 shown, and with group 300 the whole
  // table has 256 rows, 16 of them shown.
  sql("INSERT INTO tblgrupos (grupo, nome, exibir) VALUES (7, 'Garagem', 0), (300, 'Outro', 1)");

  runSteps({checkTable_tblgrupos});
  // 255 group numbers, 0 to 254: one row each, 0 to 15 shown (but group 7,
  // which was there with its own name).
  EXPECT_EQ(groups("grupo BETWEEN 0 AND 254"), "255/15/0-254");
  // The picked groups are the edges: 15 is the last one shown, 16 the first hidden and 254 the
  // last one made. Garagem and Outro keep the names and exibir values they had.
  EXPECT_EQ(sqlValue(conn(), "SELECT string_agg(nome || '=' || exibir, ',' ORDER BY grupo) "
                             "FROM tblgrupos WHERE grupo IN (0, 7, 15, 16, 254, 300)"),
            "GRUPO 0=1,Garagem=0,GRUPO 15=1,GRUPO 16=0,GRUPO 254=0,Outro=1");
  EXPECT_EQ(layouts({"tblgrupos"}).at("tblgrupos"), kGroupLayout);
  // Rows that were there before the column read 0 in bloqueado.
  EXPECT_EQ(groups("bloqueado = 0"), "256/16/0-300");

  expectRerunChangesNothing({checkTable_tblgrupos}, {});
}

TEST_F(SchemaGroupRegisterTest, AFailedInsertKeepsTheRowsBeforeItAndTheNextRunGoesOn) {
  start(PgContent::kBaseOnly);
  // RETURN NEW lets the other groups through; a BEFORE trigger that returned null would skip their
  // rows without an error.
  sql("CREATE FUNCTION no_group_100() RETURNS trigger LANGUAGE plpgsql AS"
      " $$ BEGIN IF NEW.grupo = 100 THEN RAISE EXCEPTION 'grupo 100 recusado'; END IF;"
      " RETURN NEW; END $$;"
      "CREATE TRIGGER no_group_100 BEFORE INSERT ON tblgrupos FOR EACH ROW"
      " EXECUTE FUNCTION no_group_100()");

  // The step stops at the first refused insert and leaves its reason in the task record.
  EXPECT_EQ(checkTable_tblgrupos(server_.get()), 1);
  const auto task = server_->task.ToJson();
  EXPECT_EQ(task.value("ret", 0), 40);
  EXPECT_EQ(task.value("func", std::string()), "checkTable_tblgrupos");
  EXPECT_NE(task.value("desc", std::string()).find("grupo 100 recusado"), std::string::npos)
      << task;
  // Groups are inserted in ascending order and each row stays once inserted, so the failure at 100
  // leaves the hundred rows 0 to 99, with 0 to 15 shown.
  EXPECT_EQ(groups("true"), "100/16/0-99");
  // The column is added after the last group row, so a run that stops among the rows never gets to
  // it.
  EXPECT_EQ(columnNames("tblgrupos").count("bloqueado"), 0u);

  // With the obstacle gone, the same step fills in 100 to 254 and adds the column. The totals of
  // an undisturbed run show that the first hundred rows were not doubled.
  sql("DROP TRIGGER no_group_100 ON tblgrupos");
  runSteps({checkTable_tblgrupos});
  EXPECT_EQ(groups("true"), "255/16/0-254");
  EXPECT_EQ(columnNames("tblgrupos").count("bloqueado"), 1u);
}

class FreshRegisterTablesTest : public SchemaGroupRegisterTest,
                                public ::testing::WithParamInterface<PgContent> {};

TEST_P(FreshRegisterTablesTest, TablesAreMadeAndARerunChangesNothing) {
  start(GetParam());
  // The three steps work on separate tables, and each has to return success before the layouts are
  // compared.
  runSteps({packages, master_pgbd_check_table_counters, videoObjects});

  EXPECT_EQ(layouts({"packages", "master_counters", "video_obj_detected"}), kRegisterLayouts);
  EXPECT_EQ(indexes("master_counters"), kCounterIndexes);
  // The index check of the start-up maintenance indexes the other two.
  EXPECT_EQ(indexes("packages"), "");
  EXPECT_EQ(indexes("video_obj_detected"), "");

  expectRerunChangesNothing({packages, master_pgbd_check_table_counters, videoObjects}, {});
}

INSTANTIATE_TEST_SUITE_P(Contents, FreshRegisterTablesTest,
                         ::testing::Values(PgContent::kBaseOnly, PgContent::kTemplate),
                         vantor::test::contentTestName);

TEST_F(SchemaGroupRegisterTest, CountersWithoutVersionButWithAnIndexAreCompleted) {
  start(PgContent::kBaseOnly);
  // The table lacks tableversion and six of its seven indexes. The one on key2 is there already,
  // so the step must pass over it while it makes the rest.
  sql("CREATE TABLE master_counters (devid bigint, counter text, key1 bigint, key2 bigint,"
      " key3 bigint, key4 bigint, intv bigint, textv text,"
      " dtcriacao timestamp without time zone, dtedicao timestamp without time zone);"
      "CREATE INDEX master_counters_idx_key2 ON master_counters (key2);"
      "INSERT INTO master_counters (devid, counter, intv) VALUES (3, 'portao', 12)");

  ASSERT_EQ(master_pgbd_check_table_counters(server_.get()), 0) << server_->task.ToJson().dump();
  // The completed table has to equal a fresh one, column order included.
  EXPECT_EQ(layouts({"master_counters"}).at("master_counters"),
            kRegisterLayouts.at("master_counters"));
  EXPECT_EQ(indexes("master_counters"), kCounterIndexes);
  // The three values are joined without separators, 3, portao and 12, to show that the row came
  // through the change.
  EXPECT_EQ(sqlValue(conn(), "SELECT devid || counter || intv FROM master_counters"),
            "3portao12");

  // With the version column there, the indexes are not looked at again.
  sql("DROP INDEX master_counters_idx_key4");
  ASSERT_EQ(master_pgbd_check_table_counters(server_.get()), 0);
  // The step reports success although the index is gone: the version column marks the table as
  // done, and an index dropped later is not restored here.
  EXPECT_EQ(indexes("master_counters").find("key4"), std::string::npos);
}

TEST_F(SchemaGroupRegisterTest, CountersOfAnotherKindFailWithTheirRecord) {
  start(PgContent::kBaseOnly);
  // A view holds the table's name, so the table cannot be made or completed. Unlike packages and
  // video objects, this step leaves a record with code 40.
  sql("CREATE VIEW master_counters AS SELECT 1 AS numero");
  EXPECT_EQ(master_pgbd_check_table_counters(server_.get()), 1);
  const auto task = server_->task.ToJson();
  EXPECT_EQ(task.value("ret", 0), 40);
  EXPECT_EQ(task.value("func", std::string()), "master_pgbd_check_table_counters");
  EXPECT_NE(task.value("desc", std::string()).find("master_counters"), std::string::npos) << task;
}

// Packages and video objects report a failure in the log alone: no record,
// no pause.
struct LoggedFailure {
  const char* name;
  // Name of the table that the step makes. The test creates a view under it and later looks for it
  // in the log.
  const char* table;
  int (*step)(cVantorServer*);
  // Fixed start of the logged message, before the database's reason.
  const char* line;
};

const LoggedFailure kLoggedFailures[] = {
    {"Packages", "packages", packages, "Erro: CheckTable_Encomenda: "},
    {"VideoObjects", "video_obj_detected", videoObjects, "Erro: CheckTable_VideoObj: "},
};

class LoggedFailureTest : public SchemaGroupRegisterTest,
                          public ::testing::WithParamInterface<LoggedFailure> {};

TEST_P(LoggedFailureTest, IsOnlyLoggedWithTheDatabasesReason) {
  start(PgContent::kBaseOnly);
  sql(std::string("CREATE VIEW ") + GetParam().table + " AS SELECT 1 AS numero");
  // Capture and journal start after the setup, so what they hold comes from the step.
  LogCapture log;
  StatusJournal journal(*server_);

  EXPECT_EQ(GetParam().step(server_.get()), 1);
  EXPECT_TRUE(journal.writes().empty());
  EXPECT_TRUE(log.contains(GetParam().line, spdlog::level::err));
  // The fixed message start does not contain the table name, so finding it shows that the
  // database's own reason was logged too.
  EXPECT_TRUE(log.contains(GetParam().table));
}

// Takes the test name from the case, so a failure shows which step it belongs to.
INSTANTIATE_TEST_SUITE_P(Steps, LoggedFailureTest, ::testing::ValuesIn(kLoggedFailures),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
