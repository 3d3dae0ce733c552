// The table check and repair, run through the test driver against a copy of
// the template database: a rebuilt table keeps its rows, its definitions and
// what points at it, and its sequence goes on above the largest id.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "console_job_runner.h"
#include "support/pg_test.h"

namespace {

using vantor::test::ConsoleJobRunner;
using vantor::test::PgDatabase;
using vantor::test::ProgramResult;

// A table with a primary key, an index, a trigger, a foreign key pointing at
// it and a view over it; ids with gaps, its sequence still at the start.
constexpr const char* kRepairFixture =
    "CREATE TABLE t_rep (id serial PRIMARY KEY, nome text NOT NULL, obs text);"
    "CREATE INDEX t_rep_nome ON t_rep (nome);"
    "CREATE FUNCTION t_rep_upper() RETURNS trigger LANGUAGE plpgsql AS "
    "$$ BEGIN NEW.nome := upper(NEW.nome); RETURN NEW; END $$;"
    "INSERT INTO t_rep (id, nome, obs) VALUES (1, 'um', 'a'), (5, 'cinco', NULL), "
    "(100, 'cem', 'c');"
    "CREATE TRIGGER t_rep_upper BEFORE INSERT ON t_rep FOR EACH ROW EXECUTE FUNCTION t_rep_upper();"
    "CREATE TABLE t_rep_ref (id integer PRIMARY KEY, rep_id integer REFERENCES t_rep (id));"
    "INSERT INTO t_rep_ref VALUES (1, 5);"
    "CREATE VIEW t_rep_view AS SELECT id, nome FROM t_rep;";

// Every repair ends with a VACUUM FULL of the whole database, the
// cluster-wide catalogs with it.
class TableRepair : public vantor::test::OwnClusterSuite {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(OwnClusterSuite::SetUp());
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    db_ = std::make_unique<PgDatabase>(std::string("rep_") + info->name(),
                                       vantor::test::PgContent::kTemplate, clusterStateDir());
    ASSERT_TRUE(db_->ok());
    runner_ = std::make_unique<ConsoleJobRunner>(std::string("rep-") + info->name(), db_->conn());
    sql(kRepairFixture);
  }

  void sql(const std::string& text) {
    const auto r = vantor::test::runSql(db_->conn(), text);
    ASSERT_TRUE(r.ok) << r.error << "\n" << text;
  }
  std::string value(const std::string& query) { return vantor::test::sqlValue(db_->conn(), query); }

  // The index and the trigger, which every rebuild of t_rep keeps.
  void expectIndexAndTriggerKept() {
    EXPECT_EQ(value("SELECT count(*) FROM pg_indexes WHERE indexname='t_rep_nome'"), "1");
    EXPECT_EQ(value("SELECT count(*) FROM pg_trigger WHERE tgrelid='t_rep'::regclass AND "
                    "tgname='t_rep_upper'"),
              "1");
  }

  // Everything of the fixture that must survive a rebuild of t_rep.
  void expectDefinitionsKept() {
    EXPECT_EQ(value("SELECT count(*) FROM pg_constraint WHERE conrelid='t_rep'::regclass AND "
                    "contype='p'"),
              "1");
    expectIndexAndTriggerKept();
    EXPECT_EQ(value("SELECT count(*) FROM pg_constraint WHERE confrelid='t_rep'::regclass"), "1");
    EXPECT_EQ(value("SELECT string_agg(nome, ',' ORDER BY id) FROM t_rep_view"),
              value("SELECT string_agg(nome, ',' ORDER BY id) FROM t_rep"));
    EXPECT_EQ(value("SELECT count(*) FROM information_schema.tables WHERE table_name IN "
                    "('t_rep_cpy', 't_rep_old')"),
              "0");
  }

  std::unique_ptr<PgDatabase> db_;
  std::unique_ptr<ConsoleJobRunner> runner_;
};

TEST_F(TableRepair, ForcedRebuildKeepsRowsDefinitionsAndGoesOnAboveTheLargestId) {
  const ProgramResult r =
      runner_->run({"-check-table-problem", "t_rep", "-full-mode", "-force-copy"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("OPERACAO REALIZADA COM SUCESSO!\r\n\tRECUPERADO: 3 REGISTROS\r\n\t"
                       "PERDIDOS: 0"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("NAO FOI POSSIVEL REFAZER"), std::string::npos) << r.out;
  EXPECT_EQ(value("SELECT string_agg(id || ':' || nome || ':' || coalesce(obs, '-'), ',' "
                  "ORDER BY id) FROM t_rep"),
            "1:um:a,5:cinco:-,100:cem:c");
  expectDefinitionsKept();
  // A new row takes its id from the sequence, above 100, and the trigger runs.
  sql("INSERT INTO t_rep (nome) VALUES ('novo')");
  EXPECT_EQ(value("SELECT (id > 100)::text || ':' || nome FROM t_rep WHERE obs IS NULL AND "
                  "id <> 5"),
            "true:NOVO");
  // The key still refuses a duplicate.
  EXPECT_FALSE(
      vantor::test::runSql(db_->conn(), "INSERT INTO t_rep (id, nome) VALUES (5, 'x')").ok);
}

TEST_F(TableRepair, DuplicatedIdsKeepEveryDistinctRow) {
  // The key is gone, as after a damaged index: ids 5 and 100 twice, one an
  // exact copy, the other a different row.
  sql("ALTER TABLE t_rep_ref DROP CONSTRAINT t_rep_ref_rep_id_fkey;"
      "ALTER TABLE t_rep DROP CONSTRAINT t_rep_pkey;"
      "ALTER TABLE t_rep DISABLE TRIGGER t_rep_upper;"
      "INSERT INTO t_rep (id, nome, obs) VALUES (5, 'cinco', NULL), (100, 'CENTO', 'd');"
      "ALTER TABLE t_rep ENABLE TRIGGER t_rep_upper");
  const ProgramResult r = runner_->run({"-check-table-problem", "t_rep"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("INCONSISTENCIA. IDS DUPLICADOS NA TABELA: t_rep"), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("ID 100 DUPLICADO: REGISTRO MANTIDO COM O NOVO ID 101"), std::string::npos)
      << r.out;
  EXPECT_EQ(value("SELECT string_agg(id || ':' || nome || ':' || coalesce(obs, '-'), ',' "
                  "ORDER BY id) FROM t_rep"),
            "1:um:a,5:cinco:-,100:cem:c,101:CENTO:d");
  expectIndexAndTriggerKept();
  EXPECT_EQ(value("SELECT (nextval('t_rep_id_seq') > 101)::text"), "true");
}

TEST_F(TableRepair, EmptyUnknownAndHealthyTables) {
  // A name that is no table of the database: nothing runs, exit 1.
  ProgramResult r = runner_->run({"-check-table-problem", "t_rep; DROP TABLE t_rep_ref"});
  EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
  EXPECT_EQ(value("SELECT count(*) FROM t_rep_ref"), "1");

  // An empty table: nothing to verify.
  sql("CREATE TABLE t_vazia (id serial, x text)");
  r = runner_->run({"-check-table-problem", "t_vazia", "-full-mode"});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("VERIFICANDO TABELA: t_vazia. NAO EXISTEM REGISTROS A SEREM VERIFICADOS"),
            std::string::npos)
      << r.out;

  // Readable and unique, full mode without force: no rebuild, the sequence
  // set above the largest id.
  r = runner_->run({"-check-table-problem", "t_rep", "-full-mode"});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(r.out.find("OPERACAO REALIZADA"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("VERIFICANDO SEQUENCES: t_rep"), std::string::npos) << r.out;
  EXPECT_EQ(value("SELECT (nextval('t_rep_id_seq') > 100)::text"), "true");
  expectDefinitionsKept();
}

}  // namespace
