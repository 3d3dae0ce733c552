// Resynchronisations followed by synchronisation passes: the hub is filled
// again from the rows, and the database and the hub agree.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "support/log_capture.h"
#include "support/pg_test.h"
#include "support/sync_invariant.h"
#include "support/test_support.h"
#include "support/test_thread.h"
#include "utils/cBD.h"
#include "vantor-server/server/vantor_server.h"
#include "vantor-server/support/server_test_support.h"
#include "vantor-server/support/sinc_fixture.h"

namespace {

using vantor::test::LogCapture;
using vantor::test::SincTest;
using vantor::test::SyncInvariantViolations;

using ResyncPassTest = SincTest;

TEST_F(ResyncPassTest, TheInvariantHoldsAfterTheRowsAreSentAgain) {
  {
    cBD setup(db_->c_str(), "setup");
    ASSERT_EQ(setup.CheckTableConfig(), 0);
  }
  // Rows as an earlier hub had them: Ana on hub id 2, Bia on hub id 1 and
  // asked by a client to be sent again (keeping her id), a visitor on 3.
  addUser(1, 1, "1", 2, "Ana");
  addCard(10, 1, "1", 1001, 5);
  addUser(2, 1, "5", 1, "Bia");
  addCard(11, 2, "1", 1002, 6);
  addUser(3, 2, "1", 3, "Visita");
  addCard(12, 3, "1", 1003, 7);
  sql("UPDATE tblmidias SET user_id_ct=(SELECT id_controladora FROM tblusuarios u WHERE "
      "u.id=tblmidias.user_id)");
  for (uint32_t id : {1u, 2u, 3u}) {
    hubsim::HubUser u;
    u.id = id;
    u.text = "antigo";
    hub_->records().putUser(u);
  }
  // The full resynchronisation is requested. Afterwards the hub hands out
  // its ids from the lowest: Ana, written first, gets 1, which Bia held.
  sql("INSERT INTO tblusuarios (id, tipo, nome, sinc) VALUES (50, 1, 'marca', '3')");
  ASSERT_EQ(server_->tkSincBdCommand_CheckResinc(), 0);
  EXPECT_TRUE(hub_->records().users().empty());

  ASSERT_TRUE(settle());
  expectInvariant();
  EXPECT_EQ(value("SELECT string_agg(sinc, ',' ORDER BY id) FROM tblusuarios"), "1,1,1");
  EXPECT_EQ(value("SELECT string_agg(sinc, ',' ORDER BY id) FROM tblmidias"), "1,1,1");
  EXPECT_EQ(hub_->records().users().size(), 3u);
  EXPECT_EQ(hub_->records().allMedia().size(), 3u);
}

// A partial resynchronisation whose schema check fails for good (a step's
// table refused on every try): the mode runs the check once and ends, the
// check stays pending, and the passes after it fill the hub again and take
// off it a card revoked after the mode.
TEST_F(ResyncPassTest, APartialResyncWhoseSchemaCheckFailsLeavesTheHubToThePasses) {
  {
    cBD setup(db_->c_str(), "setup");
    ASSERT_EQ(setup.CheckTableConfig(), 0);
  }
  addUser(1, 1, "1", 1, "Ana");
  addCard(10, 1, "1", 1001, 1);
  addCard(11, 1, "1", 1002, 2);
  sql("UPDATE tblmidias SET user_id_ct=1");
  putHubUser(1, "Ana");
  putHubMedia(1, 1);
  putHubMedia(2, 1);
  constexpr int kEveryTime = 1000000;
  sql(vantor::test::RefuseTableCreationSql("cpr_item", kEveryTime));
  sql("INSERT INTO tblusuarios (id, tipo, nome, sinc) VALUES (50, 1, 'marca', '8')");
  LogCapture log;
  const auto checksFailed = [&] { return log.count("Erro: CheckTable_cpr"); };

  std::atomic<bool> ended{false};
  // Should the mode run its check again and again, the test fails, and lets
  // the table be made so that the check passes and the thread ends.
  vantor::test::TestThread resync(
      [&] {
        server_->tkSincBdCommand_CheckResinc();
        ended = true;
      },
      [&] { vantor::test::runSql(db_->conn(), "DROP EVENT TRIGGER recusa"); });
  ASSERT_TRUE(vantor::test::waitFor([&] { return ended.load() || checksFailed() > 1; }));
  ASSERT_TRUE(ended.load()) << "the partial resynchronisation ran its schema check again";
  resync.join();

  EXPECT_EQ(checksFailed(), 1u);
  EXPECT_EQ(value("SELECT last_value FROM recusas"), "1");
  EXPECT_NE(server_->startupSteps.pendingTableCheck.load(), kPendingDone);
  EXPECT_EQ(server_->running.resync.load(), 0);
  EXPECT_EQ(value("SELECT count(*) FROM tblusuarios WHERE sinc='8'"), "0");
  EXPECT_TRUE(hub_->records().users().empty());
  EXPECT_TRUE(hub_->records().allMedia().empty());

  ASSERT_TRUE(settle());
  expectInvariant();
  EXPECT_EQ(hub_->records().users().size(), 1u);
  EXPECT_EQ(hub_->records().allMedia().size(), 2u);

  sql("UPDATE tblmidias SET sinc='2' WHERE id=11");
  ASSERT_TRUE(settle());
  expectInvariant();
  EXPECT_EQ(hub_->records().allMedia().size(), 1u);
  EXPECT_EQ(value("SELECT sinc FROM tblmidias WHERE id=11"), "D");

  // Told once, at error, with the step and the database's reason; the road
  // stays failing while the check is pending.
  size_t told = 0;
  for (const std::string& line : log.linesAtLeast(spdlog::level::err)) {
    if (line.find("clienteid: 7 ressincronização: modo 8: verificação das tabelas falhou: "
                  "CheckTable_cpr: ") == std::string::npos)
      continue;
    ++told;
    EXPECT_NE(line.find("tabela recusada"), std::string::npos) << line;
  }
  EXPECT_EQ(told, 1u) << log.text();
  EXPECT_FALSE(log.contains("ressincronização: funciona de novo"));
  EXPECT_EQ(checksFailed(), 1u);
}

}  // namespace
