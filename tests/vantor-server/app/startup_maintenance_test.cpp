// The start-up maintenance against the test PostgreSQL: its steps in order
// over an up-to-date database, done once per server object, and a step that
// fails until its files are there.
#include <gtest/gtest.h>

#include <algorithm>

#include <filesystem>
#include <string>
#include <vector>

#include "support/manual_clock.h"
#include "support/test_support.h"
#include "utils/cBD.h"
#include "vantor-server/server/build_stamps.h"
#include "vantor-server/server/vantor_server.h"
#include "vantor-server/support/schema_test_support.h"
#include "vantor-server/support/server_test_support.h"
#include "zavt/settings.h"

namespace {

using vantor::test::LogCapture;
using vantor::test::ManualClock;
using vantor::test::PgContent;
using vantor::test::StatusJournal;

class StartupMaintenanceTest : public vantor::test::SchemaTest {
 protected:
  // A database that holds this build's stamps: the build-version step only
  // reads them.
  void SetUp() override {
    start(PgContent::kTemplate);
    cBD db(conn().c_str(), "test");
    ASSERT_EQ(db.CheckTableConfig(), 0) << db.GetError();
    sql(std::string("INSERT INTO tblconfig (key, section, value) VALUES ('table_version', "
                    "'sistema', '") + vantor::build::TableVersionStamp + "'), "
        "('table_index_version', 'sistema', '" + vantor::build::TableIndexVersionStamp + "')");
  }

  // The descs of the sequence's own records, in order.
  static std::vector<std::string> records(const StatusJournal& journal) {
    std::vector<std::string> out;
    for (const auto& w : journal.writes()) {
      if (w.func() != "Maintenance_Init") continue;
      EXPECT_EQ(w.channel, "task");
      EXPECT_EQ(w.ret(), 3) << w.desc();
      out.push_back(w.desc());
    }
    return out;
  }

  ManualClock clock_;
};

TEST_F(StartupMaintenanceTest, AnUpToDateDatabasePassesEveryStepOnce) {
  StatusJournal journal(*server_);
  LogCapture log;

  ASSERT_EQ(server_->Maintenance_Init(), 0) << log.text();

  const std::vector<std::string> expected = {
      "Verificando integridade dos dados [2814]", "Verificando integridade dos dados [2828]",
      "Verificando integridade dos dados [2842]", "Verificando integridade dos dados [2904]",
      "Verificando integridade dos dados: Tudo ok"};
  EXPECT_EQ(records(journal), expected);
  EXPECT_EQ(server_->task.Get("desc"), "Verificando integridade dos dados: Tudo ok");
  EXPECT_EQ(server_->startupSteps.pendingMaintenance.load(), kPendingDone);
  EXPECT_TRUE(log.contains("clienteid: 29 OK", spdlog::level::info));
  // The steps ran: the minimum versions, the reference rows, the walk over
  // the tables (its last count); the schema chain did not.
  EXPECT_EQ(value("SELECT trim(value) FROM tblconfig WHERE trim(key)='versao_min'"), "6");
  EXPECT_EQ(value("SELECT tpdesc FROM contatos_tipo WHERE tipo=999"), "OUTRO/NÃO DEFINIDO");
  EXPECT_EQ(server_->startupSteps.pendingTableCheck.load(), kPendingSet);
  bool walked = false;
  for (const auto& w : journal.writes())
    walked = walked || w.desc() == "Verificando ID duplicado em: tblfotos";
  EXPECT_TRUE(walked);

  // Done for this server object: nothing more is written or logged.
  StatusJournal again(*server_);
  LogCapture quiet;
  EXPECT_EQ(server_->Maintenance_Init(), 0);
  EXPECT_TRUE(again.writes().empty());
  EXPECT_TRUE(quiet.lines().empty()) << quiet.text();
}

TEST_F(StartupMaintenanceTest, AFailingStepEndsThePassUntilItSucceeds) {
  const std::string folder = vantor::test::freshDir("maintenance-scripts");
  vantor::Settings::instance().set("db_scripts_dir", folder);
  server_->startupSteps.watchRetry.Start();

  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass);
    StatusJournal journal(*server_);
    LogCapture log;

    // The reference data fails: no files.
    EXPECT_EQ(server_->Maintenance_Init(), 1);

    const std::vector<std::string> expected = {"Verificando integridade dos dados [2814]",
                                               "Verificando integridade dos dados [2828]",
                                               "Verificando integridade dos dados [2842]"};
    EXPECT_EQ(records(journal), expected);
    EXPECT_EQ(server_->startupSteps.pendingMaintenance.load(), kPendingSet);
    // Restarted after the step's own pause, so the task tables wait from
    // here.
    EXPECT_TRUE(server_->startupSteps.watchRetry.isRunning());
    EXPECT_EQ(server_->startupSteps.watchRetry.getMilliseconds(), 0);
    // The failure is told on the start-up's road once while it lasts.
    const std::vector<std::string> told =
        log.linesAt(pass == 0 ? spdlog::level::err : spdlog::level::debug);
    EXPECT_EQ(std::count(told.begin(), told.end(),
                         "clienteid: 29 inicialização: Erro checkTable_DadosPreCadastrados"),
              1)
        << log.text();
    // The routine of each pass is at debug; a repeated pass adds nothing at
    // the default level (info): its failures were told.
    EXPECT_EQ(log.count("Verificando integridade dos dados [2842]", spdlog::level::debug), 1u);
    if (pass == 1) {
      EXPECT_EQ(log.countAtLeast("", spdlog::level::info), 0u) << log.text();
    }
  }

  std::filesystem::copy(vantor::test::sourceDir() + "/sql/reference", folder,
                        std::filesystem::copy_options::recursive |
                            std::filesystem::copy_options::overwrite_existing);
  StatusJournal journal(*server_);
  EXPECT_EQ(server_->Maintenance_Init(), 0);
  // The build-version step was done in the first pass: it writes nothing now.
  for (const auto& w : journal.writes()) EXPECT_NE(w.func(), "checkBuildVersion");
  EXPECT_EQ(records(journal).back(), "Verificando integridade dos dados: Tudo ok");
  EXPECT_EQ(server_->startupSteps.pendingMaintenance.load(), kPendingDone);
}

}  // namespace
