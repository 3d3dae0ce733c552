// The duplicate-id check of the start-up maintenance against the test
// PostgreSQL: surplus rows repaired in passes, the users and media only
// counted, a table that is not there passed over, and the repairs that cannot
// work ending with their record instead of going round for ever.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/manual_clock.h"
#include "support/pg_test.h"
#include "vantor-server/server/vantor_server.h"
#include "vantor-server/support/schema_test_support.h"
#include "vantor-server/support/server_test_support.h"
#include "zavt/settings.h"

namespace {

using vantor::test::LogCapture;
using vantor::test::ManualClock;
using vantor::test::PgContent;
using vantor::test::StatusJournal;

class DuplicateTableIdsTest : public vantor::test::SchemaTest {
 protected:
  void SetUp() override { start(PgContent::kTemplate); }

  // "id:rows" of every id of `table` in id order, e.g. "7:1 8:1".
  std::string idCounts(const std::string& table) {
    return value("SELECT coalesce(string_agg(id || ':' || n, ' ' ORDER BY id), '') FROM "
                 "(SELECT id, count(*) n FROM " + table + " GROUP BY id) t");
  }
  // The tables the check counted, in the order of their first record.
  static std::vector<std::string> counted(const StatusJournal& journal) {
    std::vector<std::string> out;
    const std::string prefix = "Verificando ID duplicado em: ";
    for (const auto& w : journal.writes()) {
      if (w.channel != "task" || w.desc().rfind(prefix, 0) != 0) continue;
      const std::string table = w.desc().substr(prefix.size());
      if (out.empty() || out.back() != table) out.push_back(table);
    }
    return out;
  }
  static int countsOf(const StatusJournal& journal, const std::string& table) {
    int n = 0;
    for (const auto& w : journal.writes())
      n += w.channel == "task" && w.desc() == "Verificando ID duplicado em: " + table;
    return n;
  }

  ManualClock clock_;
};

TEST_F(DuplicateTableIdsTest, SurplusRowsGoInPassesAndEachIdKeepsOneRow) {
  // 7 twice, 8 three times, 9 once, and 100 451 times: 453 surplus rows, more
  // than two passes of 200 take. A table that is not there is passed over.
  sql("INSERT INTO devices (id, description) VALUES (7,'a'),(7,'b'),(8,'a'),(8,'b'),(8,'c'),"
      "(9,'a');"
      "INSERT INTO devices (id, description) SELECT 100, 'n' || g FROM generate_series(1,451) g;"
      "DROP TABLE packages;");
  StatusJournal journal(*server_);
  LogCapture log;
  const int64_t started = clock_.nowMs();

  EXPECT_EQ(server_->_CheckDuplicateIdAll(), 0);

  // 50 ms after each count and 50 ms after each table: 30 tables, three
  // counts more for devices.
  EXPECT_EQ(clock_.nowMs() - started, (30 * 2 + 3) * 50);
  EXPECT_EQ(idCounts("devices"), "7:1 8:1 9:1 100:1");
  EXPECT_EQ(value("SELECT count(*) FROM information_schema.columns WHERE "
                  "column_name='stu_uniq'"),
            "0");
  // Three repair passes, each followed by a count; the fourth count is clean.
  EXPECT_EQ(countsOf(journal, "devices"), 4);
  EXPECT_EQ(log.count("linhas de id duplicado apagadas", spdlog::level::info), 3u);
  const std::vector<std::string> all = {
      "contatos",     "devclasses",     "devconfig",   "devices",
      "devsubclasse", "devtypes",       "frota_conf",  "frota_dst",
      "frota_motiv",  "frota_reg",      "frota_reg_conf", "local",
      "localtipo",    "zavt_login",     "zavt_login_modulos", "zavt_login_modulos_v2",
      "zavt_logs",    "zavt_logs_tipos", "packages",   "reporttask",
      "tblgrupos",    "tbllotacao",     "tblmessages", "tblpessoas",
      "tblrotticket", "tblveiculos",    "tblusuarios", "tblmidias",
      "tblvisitas",   "tblfotos"};
  EXPECT_EQ(counted(journal), all);
  EXPECT_TRUE(log.contains("packages") && log.contains("-> IGNORANDO ERRO, Tabela nao existe"))
      << log.text();
  EXPECT_EQ(server_->task.Get("desc"), "Verificando ID duplicado em: tblfotos");
  EXPECT_EQ(server_->task.Get("ret"), 3);
}

TEST_F(DuplicateTableIdsTest, DuplicatedMediaStopTheCheckAndAreNeverRepaired) {
  // Installations whose media table lost its key.
  sql("ALTER TABLE tblmidias DROP CONSTRAINT tblmidias_pkey;"
      "INSERT INTO tblmidias (id, user_id) VALUES (7, 1), (7, 2);");
  StatusJournal journal(*server_);
  LogCapture log;

  for (int pass = 0; pass < 2; ++pass) {
    EXPECT_EQ(server_->_CheckDuplicateIdAll(), 40);
    EXPECT_EQ(server_->task.Get("desc"), "Erro ID Duplicado em: tblmidias contate o suporte");
    EXPECT_EQ(server_->task.Get("ret"), 40);
    EXPECT_EQ(server_->task.Get("func"), "_CheckDuplicateId");
  }
  EXPECT_EQ(idCounts("tblmidias"), "7:2");
  EXPECT_EQ(countsOf(journal, "tblmidias"), 2);
  EXPECT_EQ(countsOf(journal, "tblvisitas"), 0);
  EXPECT_EQ(countsOf(journal, "tblfotos"), 0);
  // Told once while it lasts, however often the start-up tries again.
  EXPECT_EQ(log.count("clienteid: 29 inicialização: Erro ID Duplicado em: tblmidias contate o "
                      "suporte",
                      spdlog::level::err),
            1u);
  EXPECT_EQ(log.count("Erro ID Duplicado em: tblmidias contate o suporte", spdlog::level::debug),
            1u);
}

// A repair pass that fails leaves the table as it was: a column of the
// repair's name is already there.
TEST_F(DuplicateTableIdsTest, AFailedRepairChangesNothing) {
  sql("ALTER TABLE devices ADD COLUMN stu_uniq integer;"
      "INSERT INTO devices (id, description) VALUES (7,'a'),(7,'b');");
  LogCapture log;

  EXPECT_EQ(server_->_CheckDuplicateIdAll(), 40);
  EXPECT_EQ(idCounts("devices"), "7:2");
  EXPECT_EQ(value("SELECT count(*) FROM information_schema.columns WHERE "
                  "table_name='devices' AND column_name='stu_uniq'"),
            "1");
  EXPECT_EQ(server_->task.Get("desc"), "Erro ID Duplicado em: devices contate o suporte");
  EXPECT_TRUE(log.contains("stu_uniq", spdlog::level::err)) << log.text();
}

// The count runs on the report connection. When that sees surplus rows the
// main connection does not (another database, a replica behind), a repair
// pass deletes nothing: the check ends there instead of counting again for
// ever.
TEST_F(DuplicateTableIdsTest, ARepairThatDeletesNothingEndsTheCheck) {
  vantor::test::PgDatabase other("duplicate_report", PgContent::kTemplate);
  ASSERT_TRUE(other.ok());
  ASSERT_TRUE(
      vantor::test::runSql(other.conn(), "INSERT INTO devices (id) VALUES (7),(7),(7)").ok);
  sql("INSERT INTO devices (id, description) VALUES (7,'a')");
  vantor::Settings::instance().set("db_conninfo_report", other.conn());
  server_ = std::make_unique<cVantorServer>(29);
  StatusJournal journal(*server_);
  LogCapture log;

  EXPECT_EQ(server_->_CheckDuplicateIdAll(), 40);
  EXPECT_EQ(countsOf(journal, "devices"), 1);
  EXPECT_EQ(server_->task.Get("desc"), "Erro ID Duplicado em: devices contate o suporte");
  EXPECT_EQ(server_->task.Get("ret"), 40);
  EXPECT_EQ(idCounts("devices"), "7:1");
  EXPECT_EQ(vantor::test::sqlValue(other.conn(), "SELECT count(*) FROM devices"), "3");
  EXPECT_TRUE(log.contains("o reparo nao apagou nenhuma linha", spdlog::level::err));
}

}  // namespace
