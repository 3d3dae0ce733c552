// A full resynchronisation followed by synchronisation passes: the hub is
// filled again from the rows, and the database and the hub agree.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sinc_fixture.h"
#include "sync_invariant.h"
#include "utils/cBD.h"
#include "vantor-server/vantor_server.h"

namespace {

using vantor::test::SincTest;
using vantor::test::SyncInvariantViolations;

class ResyncPassTest : public SincTest {
 protected:
  // Passes until one is idle; false when `max` passes were not enough.
  bool settle(int max = 8) {
    for (int i = 0; i < max; ++i) {
      server_->SincData();
      if (server_->syncTotal == 0 && server_->sinc.Get("line") == 1036) return true;
    }
    return false;
  }
  void expectInvariant() {
    std::string found;
    for (const auto& v : SyncInvariantViolations(db_->conn(), hub_->records())) found += v + "\n";
    EXPECT_TRUE(found.empty()) << found;
  }
};

TEST_F(ResyncPassTest, TheInvariantHoldsAfterTheRowsAreSentAgain) {
  {
    cBD setup(db_->c_str(), "setup");
    ASSERT_EQ(setup.CheckTableConfig(), 0);
  }
  addUser(1, 1, "0", 0, "Ana");
  addCard(10, 1, "0", 1001);
  addUser(2, 1, "0", 0, "Bia");
  addCard(11, 2, "0", 1002);
  addUser(3, 2, "0", 0, "Visita");
  addCard(12, 3, "0", 1003);
  ASSERT_TRUE(settle());
  expectInvariant();

  // A client asks for Bia to be sent again, keeping her hub id; then the
  // full resynchronisation is requested.
  sql("UPDATE tblusuarios SET sinc='5' WHERE id=2");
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

}  // namespace
