// The schema steps of the system log and statistics tables against the test
// PostgreSQL: a fresh database, the layouts an older database may hold, and
// the statistics tables made by halves.
#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <string>

#include "vantor-server/schema/schema_steps.h"
#include "vantor-server/support/schema_test_support.h"

namespace {

using vantor::test::PgContent;
using vantor::test::sqlValue;

const std::string kLogLayout =
    "id integer not null default nextval('zavt_logs_id_seq'::regclass), id_login bigint default 0, "
    "tipo integer default 0, login text, nome text, local text, desc_abreviada text, "
    "descricao text, datahora timestamp with time zone, uid bigint, mid bigint, acao bigint";
const std::string kLogTypesLayout =
    "id integer not null default nextval('zavt_logs_tipos_id_seq'::regclass), "
    "tipodesc character varying(50)";
const std::string kLogIndexes =
    "zavt_logs_idx_acao,zavt_logs_idx_datahora,zavt_logs_idx_local,zavt_logs_idx_login,"
    "zavt_logs_idx_mid,zavt_logs_idx_tipo,zavt_logs_idx_uid";
const std::string kStatsTypesLayout =
    "tipo integer, grafico integer, forceupdate integer, nome character varying(100), "
    "descricao character varying(255), lastdate timestamp without time zone";
const std::string kStatsLayout =
    "tipo integer, grafico integer, contador bigint, data timestamp without time zone";

class SchemaLogTablesTest : public vantor::test::SchemaTest {};

class FreshLogTablesTest : public SchemaLogTablesTest,
                           public ::testing::WithParamInterface<PgContent> {};

TEST_P(FreshLogTablesTest, TablesAreMadeAndARerunChangesNothing) {
  start(GetParam());
  runSteps({CheckTable_zavtlogs, CheckTable_stats_tp});

  EXPECT_EQ(layouts({"zavt_logs", "zavt_logs_tipos", "tblstats_tp", "tblstats"}),
            (std::map<std::string, std::string>{{"zavt_logs", kLogLayout},
                                                {"zavt_logs_tipos", kLogTypesLayout},
                                                {"tblstats_tp", kStatsTypesLayout},
                                                {"tblstats", kStatsLayout}}));
  EXPECT_EQ(indexes("zavt_logs"), kLogIndexes);
  expectRerunChangesNothing({CheckTable_zavtlogs, CheckTable_stats_tp},
                            {{"CheckTable_zavtlogs", 1}, {"CheckTable_stats_tp", 1}});
}

INSTANTIATE_TEST_SUITE_P(Contents, FreshLogTablesTest,
                         ::testing::Values(PgContent::kBaseOnly, PgContent::kTemplate),
                         vantor::test::contentTestName);

// zavt_logs as an older database may hold it; every one ends with today's
// columns and indexes.
struct LogLayout {
  const char* name;
  const char* setup;
  const char* rowsAfter;  // rows of zavt_logs after the step
  bool typesTableAfter;   // whether zavt_logs_tipos exists after the step
};

const LogLayout kLogLayouts[] = {
    // The table was made again over a sequence left behind: it goes with its
    // rows and comes back with the sequence of its own name.
    {"RemadeOverAnOldSequence",
     "CREATE SEQUENCE zavt_logs_id_seq;"
     "CREATE TABLE zavt_logs (id serial, descricao text);"
     "INSERT INTO zavt_logs (descricao) VALUES ('antiga')",
     "0", true},
    // Half upgraded by hand: one index of the user columns' fix is there
    // already; the text columns of an old layout become TEXT.
    {"WithoutUserColumnsButWithTheirTimeIndex",
     "CREATE TABLE zavt_logs (id serial, id_login bigint DEFAULT 0, tipo integer DEFAULT 0,"
     " login varchar(50), nome varchar(100), local varchar(100), desc_abreviada varchar(100),"
     " descricao text, datahora timestamp without time zone);"
     "CREATE INDEX zavt_logs_idx_datahora ON zavt_logs (datahora);"
     "INSERT INTO zavt_logs (login, datahora) VALUES ('ana', '2024-03-05 10:00')",
     "1", false},
    {"WithUserColumnsWithoutAction",
     "CREATE TABLE zavt_logs (id serial, id_login bigint DEFAULT 0, tipo integer DEFAULT 0,"
     " login TEXT, nome TEXT, local TEXT, desc_abreviada TEXT, descricao text,"
     " datahora timestamp with time zone, uid bigint, mid bigint);"
     "CREATE INDEX zavt_logs_idx_datahora ON zavt_logs (datahora);"
     "CREATE INDEX zavt_logs_idx_tipo ON zavt_logs (tipo);"
     "CREATE INDEX zavt_logs_idx_uid ON zavt_logs (uid);"
     "CREATE INDEX zavt_logs_idx_mid ON zavt_logs (mid);"
     "CREATE INDEX zavt_logs_idx_login ON zavt_logs (login);"
     "CREATE INDEX zavt_logs_idx_local ON zavt_logs (local);"
     "INSERT INTO zavt_logs (uid) VALUES (-5)",
     "1", false},
};

void PrintTo(const LogLayout& layout, std::ostream* os) { *os << layout.name; }

class LogLayoutTest : public SchemaLogTablesTest,
                      public ::testing::WithParamInterface<LogLayout> {};

TEST_P(LogLayoutTest, EndsWithTodaysColumnsAndIndexes) {
  start(PgContent::kBaseOnly);
  sql(GetParam().setup);

  ASSERT_EQ(CheckTable_zavtlogs(server_.get()), 0) << server_->task.ToJson().dump();
  EXPECT_EQ(layouts({"zavt_logs"})["zavt_logs"], kLogLayout);
  EXPECT_EQ(indexes("zavt_logs"), kLogIndexes);
  EXPECT_EQ(sqlValue(conn(), "SELECT count(*) FROM zavt_logs"), GetParam().rowsAfter);
  EXPECT_FALSE(hasRelation("zavt_logs_id_seq1"));
  EXPECT_EQ(hasRelation("zavt_logs_tipos"), GetParam().typesTableAfter);
}

INSTANTIATE_TEST_SUITE_P(Layouts, LogLayoutTest, ::testing::ValuesIn(kLogLayouts),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SchemaLogTablesTest, StatisticsWithoutTheirTypesTableFailUntilTheTypesTableIsThere) {
  start(PgContent::kBaseOnly);
  sql("CREATE TABLE tblstats (tipo integer)");

  EXPECT_EQ(CheckTable_stats_tp(server_.get()), 1);
  const auto task = server_->task.Copy();
  EXPECT_EQ(task.at("ret"), 40);
  EXPECT_EQ(task.at("func"), "CheckTable_stats_tp");
  EXPECT_NE(task.at("desc").get<std::string>().find("tblstats"), std::string::npos)
      << task.at("desc");
  // The types table stays and stands for both from now on.
  EXPECT_EQ(CheckTable_stats_tp(server_.get()), 0);
  EXPECT_EQ(layouts({"tblstats_tp", "tblstats"}),
            (std::map<std::string, std::string>{{"tblstats_tp", kStatsTypesLayout},
                                                {"tblstats", "tipo integer"}}));
}

}  // namespace
