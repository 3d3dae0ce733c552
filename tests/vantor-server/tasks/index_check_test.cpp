// The index check against the test PostgreSQL: missing indexes queued as
// tasks whose statements build them, hash indexes of earlier builds dropped
// (and only those), the walk's pauses on the manual clock, and a queue that
// refuses a task.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/manual_clock.h"
#include "utils/cBD.h"
#include "vantor-server/server/build_stamps.h"
#include "vantor-server/server/cadences.h"
#include "vantor-server/support/schema_test_support.h"
#include "vantor-server/support/server_test_support.h"
#include "vantor-server/tasks/index_definitions.h"
#include "vantor-server/tasks/task_commands.h"
#include "zavt/task_cmd_cipher.h"

namespace {

using vantor::indexes::IndexDefinitionTable;
using vantor::indexes::kIndexDefinitionCount;
using vantor::test::LogCapture;
using vantor::test::ManualClock;
using vantor::test::PgContent;
using vantor::test::StatusJournal;

class IndexCheckTest : public vantor::test::SchemaTest {
 protected:
  void SetUp() override {
    start(PgContent::kTemplate);
    // Where the check stores its stamp (the build-version check makes it).
    cBD db(conn().c_str(), "test");
    ASSERT_EQ(db.CheckTableConfig(), 0) << db.GetError();
  }

  // The descriptions of the queued tasks, in queue order.
  std::string queued() {
    return value("SELECT coalesce(string_agg(trim(descricao), ',' ORDER BY id), '') FROM tbltasks");
  }

  // Every index of the definition table, made at once.
  void buildEveryIndex() {
    std::string all;
    for (int n = 0; n < kIndexDefinitionCount; ++n) {
      std::string statement = IndexDefinitionTable[n].statement;
      statement.replace(statement.find(" CONCURRENTLY "), 14, " IF NOT EXISTS ");
      all += statement;
    }
    sql(all);
  }

  std::string indexDefinition(const std::string& name) {
    return value("SELECT coalesce(max(indexdef), '') FROM pg_indexes WHERE indexname='" + name +
                 "'");
  }

  std::string indexStamp() {
    return value("SELECT coalesce(max(trim(value)), '') FROM tblconfig WHERE "
                 "trim(section)='sistema' AND trim(key)='table_index_version'");
  }
};

TEST_F(IndexCheckTest, TheQueuedStatementsBuildTheWholeSetAndAFullWalkQueuesNothing) {
  ManualClock clock;
  ASSERT_EQ(server_->tkcheckIndex(), 0);
  EXPECT_EQ(indexStamp(), vantor::build::TableIndexVersionStamp);
  EXPECT_EQ(server_->running.indexCheck.load(), 0);
  // The template's schema check made some of the set; the rest is queued,
  // and each queued statement builds its index on the database the schema
  // check leaves.
  auto tasks = vantor::test::runSql(conn(), "SELECT trim(descricao), trim(cmd) FROM tbltasks ORDER BY id");
  ASSERT_TRUE(tasks.ok) << tasks.error;
  ASSERT_FALSE(tasks.rows.empty());
  // The runner runs each of them (it runs no other SQL).
  cBD db(conn().c_str(), "test");
  for (size_t i = 0; i < tasks.rows.size(); ++i) {
    const std::string statement = ZAVT_VANTOR_Decrypt_Task_CMD(tasks.at(i, 1));
    EXPECT_TRUE(TASK_IsServerStatement(statement)) << tasks.at(i, 0);
    EXPECT_GE(db.exec2(statement.c_str()), 0) << tasks.at(i, 0) << ": " << db.GetError();
  }
  sql("DELETE FROM tbltasks");

  // Everything in place: one pause before the walk and one per row, nothing
  // queued, nothing dropped.
  StatusJournal journal(*server_);
  const int64_t before = clock.nowMs();
  ASSERT_EQ(server_->tkcheckIndex(), 0);
  EXPECT_EQ(clock.nowMs() - before,
            vantor::cadence::kIndexRowPauseMs * (1 + kIndexDefinitionCount));
  EXPECT_EQ(queued(), "");
  const auto sinc = server_->sinc.Copy();
  EXPECT_EQ(sinc.at("ret"), 0);
  EXPECT_EQ(sinc.at("func"), "CheckIndex");
  EXPECT_EQ(sinc.at("desc"), "Fim da verificação de índices");
  EXPECT_EQ(server_->task.Copy().at("desc"), "Verificando índices: Fim");
  size_t rows = 0;
  for (const auto& w : journal.writes())
    if (w.channel == "sinc" && w.desc().rfind("Sinc. Check index: [", 0) == 0) ++rows;
  EXPECT_EQ(rows, static_cast<size_t>(kIndexDefinitionCount));
}

TEST_F(IndexCheckTest, EachMissingIndexIsQueuedUnderItsNumberAndAddsAPause) {
  ManualClock clock;
  buildEveryIndex();
  // Row 0 missing; row 57 there with another access method; row 147 there
  // with other columns, which counts as in place.
  sql("DROP INDEX tblvantors_nomecontrolador;"
      "DROP INDEX tblusuarios_idx_nome; CREATE INDEX tblusuarios_idx_nome ON tblusuarios USING "
      "gin (to_tsvector('simple', nome));"
      "DROP INDEX video_obj_detected_idx_has_helmet;"
      "CREATE INDEX video_obj_detected_idx_has_helmet ON video_obj_detected USING btree (id);");
  LogCapture log;

  const int64_t before = clock.nowMs();
  ASSERT_EQ(server_->CheckIndex(false), 0);
  EXPECT_EQ(clock.nowMs() - before,
            vantor::cadence::kIndexRowPauseMs * (1 + kIndexDefinitionCount + 2));
  EXPECT_EQ(queued(), "CREATE INDEX: [0],CREATE INDEX: [57]");
  // The index of the other method gave way to the one queued.
  EXPECT_EQ(indexDefinition("tblusuarios_idx_nome"), "");
  EXPECT_NE(indexDefinition("video_obj_detected_idx_has_helmet"), "");
  EXPECT_EQ(log.count("CRIANDO INDICE: tblusuarios_idx_nome", spdlog::level::info), 1u);
  EXPECT_EQ(log.count("INDICES: tblusuarios_idx_nome", spdlog::level::debug), 1u);

  // Checked again before the tasks ran: the same indexes are missing, and
  // their pending tasks are not queued twice.
  ASSERT_EQ(server_->CheckIndex(false), 0);
  EXPECT_EQ(queued(), "CREATE INDEX: [0],CREATE INDEX: [57]");
}

TEST_F(IndexCheckTest, OnlyHashIndexesOfThePublicSchemaNotBackingAConstraintAreDropped) {
  ManualClock clock;
  buildEveryIndex();
  sql("DROP INDEX tblmidias_idx_user_id;"
      "CREATE INDEX tblmidias_idx_user_id ON tblmidias USING hash (user_id);"
      // Named oddly, as another program may: the quoted name must hold.
      "CREATE INDEX \"Antigo Índice\" ON tblmidias USING hash (nome);"
      // Kept: a hash index an exclusion constraint rests on, a btree index on
      // a column named like a hash, a hash index of another schema.
      "CREATE TABLE reservas (c int, EXCLUDE USING hash (c WITH =));"
      "CREATE TABLE arquivos (filehash text UNIQUE);"
      "CREATE SCHEMA outro; CREATE TABLE outro.t (c int);"
      "CREATE INDEX t_hash ON outro.t USING hash (c);");
  const std::string exclusion =
      value("SELECT indexname FROM pg_indexes WHERE tablename='reservas'");
  LogCapture log;

  ASSERT_EQ(server_->tkcheckIndex(), 0);
  EXPECT_EQ(queued(), "CREATE INDEX: [29]");
  EXPECT_EQ(indexDefinition("tblmidias_idx_user_id"), "");
  EXPECT_EQ(indexDefinition("Antigo Índice"), "");
  EXPECT_NE(indexDefinition(exclusion), "");
  EXPECT_NE(indexDefinition("arquivos_filehash_key"), "");
  EXPECT_NE(indexDefinition("t_hash"), "");
  EXPECT_EQ(log.count("mantido: sustenta a restrição reservas_c_excl", spdlog::level::warn), 1u);
  EXPECT_EQ(log.count("Sinc. Check index: [tblmidias_idx_user_id]", spdlog::level::info), 1u);
  EXPECT_EQ(indexStamp(), vantor::build::TableIndexVersionStamp);
}

TEST_F(IndexCheckTest, AQueueThatRefusesATaskFailsTheCheckAndKeepsTheStamp) {
  ManualClock clock;
  sql("CREATE FUNCTION recusar() RETURNS trigger LANGUAGE plpgsql AS "
      "$$BEGIN RAISE EXCEPTION 'fila fechada'; END$$;"
      "CREATE TRIGGER recusar BEFORE INSERT ON tbltasks FOR EACH ROW EXECUTE PROCEDURE recusar();"
      "DELETE FROM tblconfig WHERE trim(key)='table_index_version';");
  LogCapture log;

  const int64_t before = clock.nowMs();
  EXPECT_EQ(server_->tkcheckIndex(), 1);
  EXPECT_EQ(server_->running.indexCheck.load(), 1);
  EXPECT_EQ(indexStamp(), "");
  const auto sinc = server_->sinc.Copy();
  EXPECT_EQ(sinc.at("ret"), 40);
  EXPECT_EQ(sinc.at("desc").get<std::string>().rfind("CREATE INDEX: [", 0), 0u);
  EXPECT_EQ(log.countAtLeast("Erro ao verificar os índices", spdlog::level::err), 1u);
  // The retry pause came after the failure.
  EXPECT_GE(clock.nowMs() - before, vantor::cadence::kRetryPauseMs);
}

}  // namespace
