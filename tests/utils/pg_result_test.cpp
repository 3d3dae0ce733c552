// PgResult frees each result exactly once, on whichever way its scope ends.
// The results come from cBD on the test cluster; libpq tells every result it
// destroys to an event procedure registered on the connection, which counts
// them.
#include <gtest/gtest.h>
#include <libpq-events.h>

#include <utility>

#include "support/pg_test.h"
#include "utils/cBD.h"
#include "utils/pg_result.h"

using vantor::db::PgResult;
using vantor::test::PgDatabase;

namespace {

int countDestroyed(PGEventId event, void*, void* passThrough) {
  if (event == PGEVT_RESULTDESTROY) ++*static_cast<int*>(passThrough);
  return 1;
}

class PgResultTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(db_.ok());
    pg_conn* conn = bd_.Connect(0, 2);
    ASSERT_NE(conn, nullptr) << bd_.GetError();
    ASSERT_EQ(PQregisterEventProc(conn, countDestroyed, "count destroyed", &destroyed_), 1);
  }

  PgDatabase db_{"pg_result"};
  cBD bd_{db_.c_str(), "PgResultTest"};
  int destroyed_ = 0;
};

TEST_F(PgResultTest, EveryExitOfAScopeFreesItsResultOnce) {
  // An early return, and the end of the function.
  auto firstValue = [&](bool leaveEarly) {
    PgResult r;
    if (bd_.exec2("SELECT 7", r.slot()) != 1) return -1;
    if (leaveEarly) return 0;
    int value = 0;
    bd_.GetValue(r.get(), 0, 0, &value);
    return value;
  };
  EXPECT_EQ(firstValue(true), 0);
  EXPECT_EQ(destroyed_, 1);
  EXPECT_EQ(firstValue(false), 7);
  EXPECT_EQ(destroyed_, 2);

  // A loop that reuses one holder: each statement frees the result before it.
  {
    PgResult r;
    for (int i = 1; i <= 3; ++i) {
      ASSERT_EQ(bd_.exec2("SELECT 1", r.slot()), 1);
      EXPECT_EQ(destroyed_, 2 + i - 1) << "statement " << i;
    }
  }
  EXPECT_EQ(destroyed_, 5);

  // A failed statement hands over nothing: the holder is empty.
  PgResult failed;
  EXPECT_EQ(bd_.exec2("SELECT * FROM no_such_table", failed.slot()), -1);
  EXPECT_FALSE(failed);
}

TEST_F(PgResultTest, AMovedResultIsFreedByItsLastHolderAndAReleasedOneByTheCaller) {
  PgResult outer;
  {
    PgResult inner;
    ASSERT_EQ(bd_.exec2("SELECT 1", inner.slot()), 1);
    outer = std::move(inner);
  }
  EXPECT_EQ(destroyed_, 0) << "the moved-from holder freed the result";
  ASSERT_TRUE(outer);

  PgResult other(outer.release());
  EXPECT_FALSE(outer);
  ASSERT_TRUE(other);
  pg_result* byHand = other.release();
  other = PgResult();
  EXPECT_EQ(destroyed_, 0);
  PQclear(byHand);
  EXPECT_EQ(destroyed_, 1);

  // Holding a new result frees the old one.
  ASSERT_EQ(bd_.exec2("SELECT 2", other.slot()), 1);
  pg_result* next = nullptr;
  ASSERT_EQ(bd_.exec2("SELECT 3", &next), 1);
  other.reset(next);
  EXPECT_EQ(destroyed_, 2);
  other.reset();
  EXPECT_EQ(destroyed_, 3);
}

}  // namespace
