// testes against the test PostgreSQL: one connection of the default client's
// database, and 0 whether the database answers or not.
#include "vantor-server/events/database_probe.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "support/free_port.h"
#include "support/pg_test.h"
#include "utils/cBD.h"
#include "vantor-server/support/server_test_support.h"
#include "zavt/settings.h"

namespace {

TEST(DatabaseProbe, ReadsTheDefaultClientsDatabaseAndAnswersZero) {
  const vantor::test::PgDatabase db("probe");
  ASSERT_TRUE(db.ok());
  // Settings without a client id: the installation's default client.
  vantor::test::resetServerSettings("DatabaseProbe", db.conn());
  const uint64_t before = cBD::ConnectionsOpened();
  int unused = 0;
  EXPECT_EQ(testes(7, &unused), 0);
  EXPECT_EQ(cBD::ConnectionsOpened() - before, 1u);

  // A database that does not answer changes nothing of its answer.
  vantor::Settings::instance().set(
      "db_conninfo", "host=127.0.0.1 port=" + std::to_string(vantor::test::unusedTcpPort()) +
                         " dbname=none connect_timeout=5");
  EXPECT_EQ(testes(0, nullptr), 0);
  EXPECT_EQ(cBD::ConnectionsOpened() - before, 1u);
}

}  // namespace
