// The client's database initialiser.
#include <gtest/gtest.h>

#include <string>

#include "support/pg_test.h"
#include "utils/vantor_bd_init.h"
#include "zavt/settings.h"

namespace {

TEST(VantorBdInit, ZeroOnceTheClientDatabaseAnswers) {
  vantor::test::PgDatabase db("bd_init");
  ASSERT_TRUE(db.ok());
  auto& settings = vantor::Settings::instance();

  settings.set("db_conninfo", "host=127.0.0.1 port=1 dbname=x user=x connect_timeout=5");
  ZAVT::zavt_vantor down(1, true);
  std::string why;
  EXPECT_EQ(VANTOR_BD_Init(down, nullptr, &why), 1);
  EXPECT_NE(why.find("port 1 failed"), std::string::npos) << why;
  EXPECT_EQ(VANTOR_BD_Init(down), 1);

  settings.set("db_conninfo", db.conn());
  ZAVT::zavt_vantor up(1, true);
  // The string still holds the failed call's text here, so the empty value shows that success
  // clears it.
  EXPECT_EQ(VANTOR_BD_Init(up, nullptr, &why), 0);
  EXPECT_EQ(why, "");

  // The working conninfo is still set, so this failure comes from how the object was built (2,
  // false) and not from an unreachable database.
  ZAVT::zavt_vantor unset(2, false);
  EXPECT_EQ(VANTOR_BD_Init(unset), 1);
}

}  // namespace
