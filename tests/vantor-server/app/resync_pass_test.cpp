// A full resynchronisation followed by synchronisation passes: the hub is
// filled again from the rows, and the database and the hub agree.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/sync_invariant.h"
#include "utils/cBD.h"
#include "vantor-server/server/vantor_server.h"
#include "vantor-server/support/sinc_fixture.h"

namespace {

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

}  // namespace
