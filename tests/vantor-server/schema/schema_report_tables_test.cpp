// The schema steps of the messages and report task tables, and of the fleet
// tables, against the test PostgreSQL: fresh databases, tables of an earlier
// layout, half-applied columns, and tables that are there already and stay
// as they are.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "vantor-server/schema/schema_steps.h"
#include "vantor-server/support/schema_test_support.h"
#include "vantor-server/support/server_test_support.h"

namespace {

using vantor::test::PgContent;
using vantor::test::sqlValue;
using vantor::test::StatusJournal;

// The column text that layouts() must return for the first eight columns, compared character by
// character, so column order, type spelling and defaults all count. A SERIAL id shows up as
// "integer not null default nextval(...)".
const std::string kMessagesFirstLayout =
    "id integer not null default nextval('tblmessages_id_seq'::regclass), tipo integer, "
    "objid bigint, deliverytype integer, status integer, statusmsg text, "
    "dtcriacao timestamp with time zone, dtstatus timestamp with time zone";
// The ten later columns are appended to the first layout because PostgreSQL puts columns added by
// ALTER TABLE at the end. A fresh table and an upgraded one can therefore be held to the same
// text. This constant must stay below kMessagesFirstLayout, since constants of one source file are
// initialised in the order they are written.
const std::string kMessagesLayout =
    kMessagesFirstLayout +
    ", clienteid bigint, msgtipo integer, fromemail text, fromname text, toemail text, "
    "toname text, subject text, msghtml text, appname text, msgid text";
// Names in alphabetical order, joined by commas without blanks. SERIAL alone makes no index, so
// the one on id has to be created explicitly like the others.
const std::string kMessageIndexes =
    "tblmessages_idx_deliverytype,tblmessages_idx_dtcriacao,tblmessages_idx_dtstatus,"
    "tblmessages_idx_id,tblmessages_idx_objid,tblmessages_idx_status,tblmessages_idx_tipo";

// PostgreSQL's own type names are expected here: a column declared int2 reads back as smallint.
// The precision is part of the text too, so dti and dtf must be timestamp(6) without a zone, while
// dti_task and dtf_task carry one.
const std::string kReportTaskLayout =
    "id integer not null default nextval('reporttask_id_seq'::regclass), versao smallint, "
    "tipo smallint, jsoncmd text, status smallint, msg text, errormsg text, "
    "dtstatus timestamp with time zone, progress smallint, uid bigint, mid bigint, mpid bigint, "
    "mveicid bigint, dti timestamp(6) without time zone, dtf timestamp(6) without time zone, "
    "chave1 text, chave2 text, chave3 text, chave4 text, solicitante text, email text, "
    "phone text, formato text, dtcriacao timestamp with time zone, "
    "dti_task timestamp with time zone, dtf_task timestamp with time zone, criado_por text, "
    "criado_em text, fname text";

// The three list tables differ only in their name and their one text column. For ("frota_dst",
// "destino") the result holds nextval('frota_dst_id_seq'::regclass), the sequence name PostgreSQL
// derives for a serial id, and "destino text" between vid and dtcriacao.
std::string fleetListLayout(const std::string& table, const std::string& textColumn) {
  return "id integer not null default nextval('" + table +
         "_id_seq'::regclass), vtipo integer, vid bigint, " + textColumn +
         " text, dtcriacao timestamp with time zone, dtedicao timestamp with time zone";
}

// Keyed by table name, in the shape layouts() returns, so that a test can copy the map, add
// further tables and compare everything at once.
const std::map<std::string, std::string> kFleetLayouts = {
    {"frota_dst", fleetListLayout("frota_dst", "destino")},
    {"frota_motiv", fleetListLayout("frota_motiv", "motivo")},
    {"frota_conf", fleetListLayout("frota_conf", "conformidade")},
    {"frota_reg_conf",
     "id integer not null default nextval('frota_reg_conf_id_seq'::regclass), "
     "frota_conf_id bigint, frota_reg_id bigint, saida integer, ok integer, obs text, "
     "dtcriacao timestamp with time zone, dtedicao timestamp with time zone, conformidade text"},
    {"frota_reg",
     "id integer not null default nextval('frota_reg_id_seq'::regclass), vtipo integer, "
     "vid bigint, veiculo text, destid bigint, dest text, motid bigint, motiv text, "
     "kmsaida bigint, aevtid_saida bigint, condutor_saida_vtipo integer, "
     "condutor_saida_vid bigint, condutor_saida_nome text, saidaobs text, "
     "dtsaida timestamp with time zone, kmentrada bigint, aevtid_entrada bigint, "
     "condutor_entrada_vtipo integer, condutor_entrada_vid bigint, condutor_entrada_nome text, "
     "entradaobs text, dtentrada timestamp with time zone, dtcriacao timestamp with time zone, "
     "dtedicao timestamp with time zone, checksum text, entrada_avaria integer, "
     "avaria_desc text, avaria_liberado_por text, avaria_liberado_em text, "
     "avaria_liberado_dt timestamp with time zone"},
};

// Every index of the five tables: btree on one column, named after table
// and column.
const std::string kFleetIndexes =
    "frota_conf:frota_conf_dtcriacao_idx(dtcriacao),frota_conf:frota_conf_dtedicao_idx(dtedicao),"
    "frota_conf:frota_conf_vid_idx(vid),frota_conf:frota_conf_vtipo_idx(vtipo),"
    "frota_dst:frota_dst_dtcriacao_idx(dtcriacao),frota_dst:frota_dst_dtedicao_idx(dtedicao),"
    "frota_dst:frota_dst_vid_idx(vid),frota_dst:frota_dst_vtipo_idx(vtipo),"
    "frota_motiv:frota_motiv_dtcriacao_idx(dtcriacao),"
    "frota_motiv:frota_motiv_dtedicao_idx(dtedicao),frota_motiv:frota_motiv_vid_idx(vid),"
    "frota_motiv:frota_motiv_vtipo_idx(vtipo),frota_reg:frota_reg_idx_aevtid_entrada"
    "(aevtid_entrada),frota_reg:frota_reg_idx_aevtid_saida(aevtid_saida),"
    "frota_reg:frota_reg_idx_condutor_entrada_vid(condutor_entrada_vid),"
    "frota_reg:frota_reg_idx_condutor_entrada_vtipo(condutor_entrada_vtipo),"
    "frota_reg:frota_reg_idx_condutor_saida_vid(condutor_saida_vid),"
    "frota_reg:frota_reg_idx_condutor_saida_vtipo(condutor_saida_vtipo),"
    "frota_reg:frota_reg_idx_destid(destid),frota_reg:frota_reg_idx_dtcriacao(dtcriacao),"
    "frota_reg:frota_reg_idx_dtedicao(dtedicao),frota_reg:frota_reg_idx_dtentrada(dtentrada),"
    "frota_reg:frota_reg_idx_dtsaida(dtsaida),frota_reg:frota_reg_idx_motid(motid),"
    "frota_reg:frota_reg_idx_vid(vid),frota_reg:frota_reg_idx_vtipo(vtipo),"
    "frota_reg_conf:frota_reg_conf_dtcriacao_idx(dtcriacao),"
    "frota_reg_conf:frota_reg_conf_dtedicao_idx(dtedicao),"
    "frota_reg_conf:frota_reg_conf_frota_conf_id_idx(frota_conf_id),"
    "frota_reg_conf:frota_reg_conf_frota_reg_id_idx(frota_reg_id),"
    "frota_reg_conf:frota_reg_conf_ok_idx(ok),frota_reg_conf:frota_reg_conf_saida_idx(saida)";

// Adds two catalogue queries to the shared schema fixture. Both paste their argument unescaped
// into an IN list, so callers pass names already in single quotes and separated by commas, such as
// "'frota_dst', 'frota_reg'".
class SchemaReportTablesTest : public vantor::test::SchemaTest {
 protected:
  // "table:index(column)" of every index of `tables`, sorted, and that
  // every one is a plain btree on one column.
  std::string singleColumnIndexes(const std::string& tableList) {
    // An index that is unique, not btree or on several columns is filtered out rather than
    // reported, so it shows up as a missing entry when the result is compared with the expected
    // list. An index on an expression drops out as well: its indkey entry is 0, which matches no
    // column.
    return sqlValue(
        conn(),
        "SELECT string_agg(t.relname || ':' || i.relname || '(' || a.attname || ')', ',' ORDER "
        "BY t.relname, i.relname) FROM pg_index x JOIN pg_class i ON i.oid = x.indexrelid "
        "JOIN pg_class t ON t.oid = x.indrelid JOIN pg_am m ON m.oid = i.relam "
        "JOIN pg_attribute a ON a.attrelid = t.oid AND a.attnum = x.indkey[0] "
        "WHERE t.relname IN (" + tableList + ") AND m.amname = 'btree' AND x.indnatts = 1 "
        "AND NOT x.indisunique");
  }
  // DISTINCT folds equal owners into one, so a single name means that the listed tables found all
  // share it; one table left with another owner would give "postgres,zavusr". A table that does
  // not exist goes unnoticed here, and the layouts have to catch it.
  std::string owners(const std::string& tableList) {
    return sqlValue(conn(), "SELECT string_agg(DISTINCT tableowner, ',') FROM pg_tables "
                            "WHERE tablename IN (" + tableList + ")");
  }
};

// WithParamInterface is used instead of TestWithParam because the fixture already derives from the
// gtest Test class, and TestWithParam would bring in that base a second time.
class FreshReportTablesTest : public SchemaReportTablesTest,
                              public ::testing::WithParamInterface<PgContent> {};

TEST_P(FreshReportTablesTest, TablesAreMadeAndARerunChangesNothing) {
  start(GetParam());
  runSteps({checkTable_tblmessages, checkTable_reportTask, checkTable_Frota});

  // A copy, as the shared map is const; with the two entries added it covers the seven tables that
  // the three steps make.
  auto expected = kFleetLayouts;
  expected["tblmessages"] = kMessagesLayout;
  expected["reporttask"] = kReportTaskLayout;
  EXPECT_EQ(layouts({"tblmessages", "reporttask", "frota_dst", "frota_motiv", "frota_conf",
                     "frota_reg_conf", "frota_reg"}),
            expected);
  EXPECT_EQ(indexes("tblmessages"), kMessageIndexes);
  EXPECT_EQ(indexes("reporttask"),
            "reporttask_idx_mid,reporttask_idx_mpid,reporttask_idx_mveicid,reporttask_idx_uid");
  EXPECT_EQ(singleColumnIndexes("'frota_dst', 'frota_motiv', 'frota_conf', 'frota_reg_conf', "
                                "'frota_reg'"),
            kFleetIndexes);
  EXPECT_EQ(owners("'tblmessages', 'reporttask', 'frota_dst', 'frota_motiv', 'frota_conf', "
                   "'frota_reg_conf', 'frota_reg'"),
            "zavusr");

  // In this map a step's name stands with the number of progress records its rerun writes. It is
  // empty because these three steps are expected to write none once their tables are there.
  expectRerunChangesNothing({checkTable_tblmessages, checkTable_reportTask, checkTable_Frota},
                            {});
}

// Both contents are held to the same constants, so the tables must come out alike whether the
// database starts with the base tables only or from the template.
INSTANTIATE_TEST_SUITE_P(Contents, FreshReportTablesTest,
                         ::testing::Values(PgContent::kBaseOnly, PgContent::kTemplate),
                         vantor::test::contentTestName);

TEST_F(SchemaReportTablesTest, EarlierAndHalfAppliedMessageTablesAreCompleted) {
  // The first layout, with a row: the ten later columns follow dtstatus.
  start(PgContent::kBaseOnly);
  // The row tells an upgrade in place from a table dropped and made anew: only the former still
  // reads "1/77" afterwards. No index is created here, which is why the index list stays empty
  // later on.
  sql("CREATE TABLE tblmessages (id SERIAL, tipo integer, objid bigint, deliverytype integer,"
      " status integer, statusmsg text, dtcriacao timestamp with time zone,"
      " dtstatus timestamp with time zone);"
      "INSERT INTO tblmessages (tipo, objid) VALUES (1, 77)");
  ASSERT_EQ(checkTable_tblmessages(server_.get()), 0) << server_->task.ToJson().dump();
  EXPECT_EQ(layouts({"tblmessages"}).at("tblmessages"), kMessagesLayout);
  EXPECT_EQ(sqlValue(conn(), "SELECT tipo || '/' || objid FROM tblmessages"), "1/77");
  // The table is there: its indexes are not looked at.
  EXPECT_EQ(indexes("tblmessages"), "");

  // Without fromemail but with msgid, as an upgrade cut short by hand.
  sql("ALTER TABLE tblmessages DROP COLUMN fromemail, DROP COLUMN toname");
  ASSERT_EQ(checkTable_tblmessages(server_.get()), 0) << server_->task.ToJson().dump();
  // Only the names are checked, because the two restored columns now stand at the end and the text
  // of kMessagesLayout would no longer match. msgid and clienteid were never dropped; they must
  // survive a fix that meets columns already present.
  const auto names = columnNames("tblmessages");
  for (const char* c : {"fromemail", "toname", "msgid", "clienteid"})
    EXPECT_EQ(names.count(c), 1u) << c;
}

TEST_F(SchemaReportTablesTest, AnExistingReportTaskTableIsNotLookedAt) {
  start(PgContent::kBaseOnly);
  // Deliberately far short of the full layout and made by the test's own connection, so any
  // column, index or change of owner coming from the step would show.
  sql("CREATE TABLE reporttask (id SERIAL, tipo int2)");
  // The journal has to exist before the step runs in order to see its status writes.
  StatusJournal journal(*server_);
  ASSERT_EQ(checkTable_reportTask(server_.get()), 0);
  EXPECT_TRUE(journal.writes().empty());
  EXPECT_EQ(owners("'reporttask'"), "postgres");
  EXPECT_EQ(indexes("reporttask"), "");
  EXPECT_EQ(columnNames("reporttask").size(), 2u);
}

TEST_F(SchemaReportTablesTest, ReportTaskTableOfAnotherKindFailsTheStep) {
  start(PgContent::kBaseOnly);
  // Tables and views share one set of names within a schema, so no table reporttask can be created
  // beside this view, although the view can be queried and even has a tipo column.
  sql("CREATE VIEW reporttask AS SELECT 1 AS tipo");
  EXPECT_EQ(checkTable_reportTask(server_.get()), 1);
  const auto task = server_->task.ToJson();
  // value() returns the given default when a key is absent, so an incomplete record fails the
  // expectation instead of ending the test with an exception.
  EXPECT_EQ(task.value("ret", 0), 40);
  EXPECT_EQ(task.value("func", std::string()), "checkTable_reportTask");
  EXPECT_NE(task.value("desc", std::string()).find("reporttask"), std::string::npos) << task;
}

TEST_F(SchemaReportTablesTest, HalfAppliedDamageColumnsAreCompleted) {
  start(PgContent::kBaseOnly);
  runSteps({checkTable_Frota});
  // The first and the last of the four avaria_ columns go and the two between them stay, so the
  // fix must add what is missing without failing on what exists. The value in avaria_liberado_em
  // shows that a column which stayed keeps its content.
  sql("ALTER TABLE frota_reg DROP COLUMN avaria_desc, DROP COLUMN avaria_liberado_dt;"
      "INSERT INTO frota_reg (veiculo, avaria_liberado_em) VALUES ('ABC1234', 'portaria')");

  ASSERT_EQ(checkTable_Frota(server_.get()), 0) << server_->task.ToJson().dump();
  const auto names = columnNames("frota_reg");
  for (const char* c : {"avaria_desc", "avaria_liberado_por", "avaria_liberado_em",
                        "avaria_liberado_dt"})
    EXPECT_EQ(names.count(c), 1u) << c;
  EXPECT_EQ(sqlValue(conn(), "SELECT veiculo || '/' || avaria_liberado_em FROM frota_reg"),
            "ABC1234/portaria");
}

// A failed fix writes its record with the fixed "line" of its pair.
TEST_F(SchemaReportTablesTest, FailedFleetFixNamesItsPair) {
  start(PgContent::kBaseOnly);
  // Only the name frota_reg is taken, so the other fleet tables can still be created and the
  // failure belongs to this one table.
  sql("CREATE VIEW frota_reg AS SELECT 1 AS numero");
  EXPECT_EQ(checkTable_Frota(server_.get()), 1);
  const auto task = server_->task.ToJson();
  EXPECT_EQ(task.value("ret", 0), 40);
  EXPECT_EQ(task.value("func", std::string()), "checkTable_Frota");
  // Compared as a literal, so if the step's number for this pair changes, this one must change
  // with it.
  EXPECT_EQ(task.value("line", 0), 5347);
  // The pairs before it did their work.
  EXPECT_TRUE(hasRelation("frota_reg_conf"));
}

}  // namespace
