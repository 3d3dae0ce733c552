// The build-version check against the test PostgreSQL: which stored stamps
// send the start-up through the schema check, the default access groups and
// the index check; a new start after success; a database that is down.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/free_port.h"
#include "support/manual_clock.h"
#include "utils/cBD.h"
#include "vantor-server/server/build_stamps.h"
#include "vantor-server/server/vantor_server.h"
#include "vantor-server/support/schema_test_support.h"
#include "vantor-server/support/server_test_support.h"
#include "zavt/system.h"

namespace {

using vantor::build::TableIndexVersionStamp;
using vantor::build::TableVersionStamp;
using vantor::test::LogCapture;
using vantor::test::ManualClock;
using vantor::test::PgContent;
using vantor::test::StatusJournal;

// What ran is judged by the traces each step leaves: the stamps in tblconfig, the group file on
// disk, the last text on the sinc channel and the rows of tbltasks. These traces must be absent
// before the check, or a skipped step would look as if it had run.
class BuildVersionCheckTest : public vantor::test::SchemaTest {
 protected:
  // A database with the stored stamps given (null: no row) and a data folder
  // for the directive store.
  void startWith(const char* schemaStamp, const char* indexStamp) {
    start(PgContent::kTemplate);
    std::filesystem::create_directories(u_AppDataPath());
    if (schemaStamp == nullptr && indexStamp == nullptr) return;  // not even the table
    cBD db(conn().c_str(), "test");
    // The inserts below need tblconfig, so it is made first.
    ASSERT_EQ(db.CheckTableConfig(), 0) << db.GetError();
    // The stamp is pasted into the statement as it is, so it must not contain a quote.
    if (schemaStamp != nullptr)
      sql(std::string("INSERT INTO tblconfig (key, section, value) VALUES ('table_version', "
                      "'sistema', '") + schemaStamp + "')");
    if (indexStamp != nullptr)
      sql(std::string("INSERT INTO tblconfig (key, section, value) VALUES "
                      "('table_index_version', 'sistema', '") + indexStamp + "')");
  }

  // The aggregate gives one row even when nothing is stored, which then reads as an empty text.
  // The value is trimmed, so a stamp kept with blanks around it compares equal to the clean one.
  std::string stamp(const char* key) {
    return value(std::string("SELECT coalesce(max(trim(value)), '') FROM tblconfig WHERE "
                             "trim(section)='sistema' AND trim(key)='") + key + "'");
  }
  // The 29 in the path is the client id the servers are built with; another id would need another
  // path.
  bool groupsMade() {
    return std::filesystem::exists(
        ZAVT::sPath::GetAllUsersDataPathZAV("vantor-server/diretivas/29/0.json"));
  }
  // True only while the closing text of the index check is the last one on the channel, so ask
  // before anything else writes to sinc.
  bool indexCheckRan() {
    return server_->sinc.Get("desc") == "Fim da verificação de índices";
  }
  std::string taskCount() { return value("SELECT count(*) FROM tbltasks"); }
};

TEST_F(BuildVersionCheckTest, TheStoredStampsDecideWhatRuns) {
  struct Case {
    const char* name;
    const char* schemaStamp;
    const char* indexStamp;
    // The schema check and the groups are separate outcomes: an outdated index stamp alone brings
    // the schema check and the index check, but not the groups.
    bool schemaCheck, groups, indexCheck;
  };
  // The cases keep bare pointers, so the padded texts need named strings that live as long as the
  // table.
  const std::string schemaWithBlanks = " " + std::string(TableVersionStamp) + " ";
  const std::string indexWithBlanks = "  " + std::string(TableIndexVersionStamp);
  // A stored schema stamp from 2099 also starts the check and is replaced by the program's own, so
  // what counts is whether the stamps differ, not which is later.
  const Case cases[] = {
      {"nothing stored", nullptr, nullptr, true, true, true},
      {"both up to date", TableVersionStamp, TableIndexVersionStamp, false, false, false},
      {"index set older", TableVersionStamp, "202001010000", true, false, true},
      {"schema newer", "209901010000", TableIndexVersionStamp, true, true, false},
      {"blanks around", schemaWithBlanks.c_str(), indexWithBlanks.c_str(), false, false, false},
  };
  ManualClock clock;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The first case makes the group file and the second expects none, so each round depends on
    // starting with a fresh data folder and server.
    startWith(c.schemaStamp, c.indexStamp);
    StatusJournal journal(*server_);

    ASSERT_EQ(server_->checkBuildVersion(), 0);
    EXPECT_EQ(server_->startupSteps.pendingBuildVersion.load(), kPendingDone);
    EXPECT_EQ(server_->startupSteps.pendingTableCheck.load(),
              c.schemaCheck ? kPendingDone : kPendingSet);
    EXPECT_EQ(groupsMade(), c.groups);
    EXPECT_EQ(indexCheckRan(), c.indexCheck);
    // Both stamps must be current afterwards, whichever of them was out of date or missing.
    EXPECT_EQ(stamp("table_version"), TableVersionStamp);
    EXPECT_EQ(stamp("table_index_version"), TableIndexVersionStamp);
    if (c.indexCheck) {
      EXPECT_NE(taskCount(), "0") << "the template lacks indexes of the set";
    }

    // The check's own records, in order.
    std::string records;
    // Other steps may write to the task channel too, so only the records carrying this function's
    // name are joined.
    for (const auto& w : journal.writes())
      if (w.channel == "task" && w.func() == "checkBuildVersion") records += w.desc() + "|";
    std::string expected = "VERIFICANDO SE O BANCO ESTA PREPARANDO PARA ESTA VERSAO|";
    // Tied to the groups and not to the schema check: with only the index set older, the schema
    // check runs, yet the records are just the opening and the success.
    if (c.groups)
      expected += "PREPARANDO PARA RODAR COM ESTA VERSAO: Verificando tabelas|"
                  "PREPARANDO PARA RODAR COM ESTA VERSAO: Verificando grupos|";
    expected += "PREPARANDO PARA RODAR COM ESTA VERSAO: Sucesso!|";
    EXPECT_EQ(records, expected);

    // Done once per server object: a second call reads nothing.
    EXPECT_EQ(server_->checkBuildVersion(), 0);
  }
}

TEST_F(BuildVersionCheckTest, ANewStartAfterSuccessOnlyReadsTheStamps) {
  ManualClock clock;
  startWith(nullptr, nullptr);
  ASSERT_EQ(server_->checkBuildVersion(), 0);
  // The first start has already queued tasks for the missing indexes, so the count is compared
  // with this value later and not with zero.
  const std::string tasks = taskCount();
  // The group files would outlive the server object. With them removed, a missing file after the
  // second start proves that the groups were not made again.
  std::filesystem::remove_all(ZAVT::sPath::GetAllUsersDataPathZAV("vantor-server/diretivas"));

  // A new object on the same database stands for a restart: its pending steps begin anew, and only
  // the stored stamps can tell it that the work is done.
  server_ = std::make_unique<cVantorServer>(29);
  StatusJournal journal(*server_);
  LogCapture log;
  ASSERT_EQ(server_->checkBuildVersion(), 0);
  EXPECT_EQ(server_->startupSteps.pendingTableCheck.load(), kPendingSet);
  EXPECT_FALSE(groupsMade());
  EXPECT_FALSE(indexCheckRan());
  EXPECT_EQ(taskCount(), tasks);
  // The opening and the success text, with nothing between them on any recorded channel.
  EXPECT_EQ(journal.records().size(), 2u);
  EXPECT_TRUE(log.contains(std::string("VERSAO NA TABELA: ") + TableVersionStamp +
                           " VERSAO DESTE SISTEMA: " + TableVersionStamp));
}

TEST(BuildVersionCheck, AStampThatCannotBeReadFailsWithTheReason) {
  // A database server that is down: nothing listens on its port.
  vantor::test::resetServerSettings(
      ::testing::UnitTest::GetInstance()->current_test_info()->name(),
      "host=127.0.0.1 port=" + std::to_string(vantor::test::unusedTcpPort()) +
          " dbname=vantor connect_timeout=5");
  cVantorServer server(29);
  LogCapture log;

  EXPECT_EQ(server.checkBuildVersion(), 1);
  // A failed check stays pending, where a successful one ends as kPendingDone.
  EXPECT_EQ(server.startupSteps.pendingBuildVersion.load(), kPendingSet);
  const auto task = server.task.Copy();
  EXPECT_EQ(task.at("func"), "checkBuildVersion");
  EXPECT_EQ(task.at("ret"), 3);
  const std::string desc = task.at("desc");
  EXPECT_EQ(desc.rfind("Falha ao conectar ao banco de dados ", 0), 0u) << desc;
  // The text must go on after the fixed opening, which means a reason was added to it.
  EXPECT_GT(desc.size(), std::string("Falha ao conectar ao banco de dados ").size());
  EXPECT_EQ(log.count("clienteid: 29 inicialização: Erro checkBuildVersion: Falha ao conectar",
                      spdlog::level::err),
            1u);
}

}  // namespace
