// Hub-id reservations on the real database: two writers that reserve ids for
// the same table at once never get the same id, a medium stores the hub
// user it is sent under with its id, and a user id a card on the hub may
// hang under through a write in flight is held until that write is settled.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <string>

#include "support/pg_test.h"
#include "support/test_support.h"
#include "utils/cBD.h"
#include "vantor-server/sync/sinc_hub_ids.h"

namespace {

using vantor::test::PgDatabase;
using vantor::test::runSql;
using vantor::test::sqlValue;

// The statement that adds `values`, (card, hub user id) tuples, to the
// table of writes in flight.
std::string inFlightRows(const std::string& values) {
  std::string sql = std::string("INSERT INTO ") + kSincHubUsersInFlightTable +
                    " (midia_id, user_id_ct) VALUES ";
  return sql + values;
}

// The hub user ids the writes in flight of card `card` name, in order,
// separated by commas ("" for none).
std::string namedInFlight(const std::string& conn, uint32_t card) {
  return sqlValue(conn, std::string("SELECT COALESCE(string_agg(user_id_ct::text, ',' ORDER BY "
                                    "user_id_ct), '') FROM ") +
                            kSincHubUsersInFlightTable +
                            " WHERE midia_id=" + std::to_string(card));
}

// One way of reserving an id for row `rowId` of `table`, a medium written
// under hub user `ownerHubId`; the id, or 0.
using Reserve = std::function<uint32_t(cBD&, const std::string& conn, const std::string& table,
                                       uint32_t rowId, uint32_t ownerHubId)>;

uint32_t reserveInBatch(cBD& db, const std::string& conn, const std::string& table,
                        uint32_t rowId, uint32_t ownerHubId) {
  const std::string where = " FROM " + table + " WHERE id=" + std::to_string(rowId);
  const SincHubIdRequest request(
      rowId, sqlValue(conn, "SELECT COALESCE(quote_literal(sinc),'NULL')" + where),
      sqlValue(conn, "SELECT COALESCE(quote_literal(data_edicao::text),'NULL')" + where),
      ownerHubId);
  std::map<uint32_t, uint32_t> reserved;
  if (!SincReserveHubIds(&db, table.c_str(), {request}, &reserved)) return 0;
  return reserved.count(rowId) != 0 ? reserved[rowId] : 0;
}

uint32_t reserveOne(cBD& db, const std::string&, const std::string& table, uint32_t rowId,
                    uint32_t ownerHubId) {
  uint32_t hubId = 0;
  return SincReserveHubId(&db, table.c_str(), rowId, "", &hubId, ownerHubId) ==
                 SincHubIdReservation::reserved
             ? hubId
             : 0;
}

struct Form {
  const char* name;
  Reserve reserve;
};

void PrintTo(const Form& f, std::ostream* os) { *os << f.name; }

class SincHubIdsTest : public ::testing::TestWithParam<Form> {};

// The first writer holds its reservation in an open transaction; the second
// reserves meanwhile. It must wait, and then see the first one's id held.
TEST_P(SincHubIdsTest, TwoWritersAtOnceGetDistinctIds) {
  PgDatabase database(std::string("sinc_hub_ids_") + GetParam().name);
  ASSERT_TRUE(database.ok());
  const std::string& conn = database.conn();
  ASSERT_TRUE(runSql(conn, "INSERT INTO tblusuarios (id, tipo, nome, sinc, id_controladora) "
                           "VALUES (1, 1, 'Ana', '0', 0), (2, 1, 'Bia', '0', 0)")
                  .ok);
  cBD first(database.c_str(), "first");
  cBD second(database.c_str(), "second");
  ASSERT_GE(first.exec2("BEGIN"), 0) << first.GetError();
  const uint32_t firstId = GetParam().reserve(first, conn, "tblusuarios", 1, 0);
  ASSERT_NE(firstId, 0u) << first.GetError();

  auto secondRun = std::async(std::launch::async, [&] {
    return GetParam().reserve(second, conn, "tblusuarios", 2, 0);
  });
  // Either the second writer waits for the first one's lock, or (without
  // the lock) it has already finished with an id of its own choosing.
  ASSERT_TRUE(vantor::test::waitFor([&] {
    return secondRun.wait_for(std::chrono::seconds(0)) == std::future_status::ready ||
           sqlValue(conn, "SELECT count(*) FROM pg_locks WHERE locktype='advisory' AND NOT "
                          "granted") != "0";
  }));
  ASSERT_GE(first.exec2("COMMIT"), 0) << first.GetError();
  const uint32_t secondId = secondRun.get();

  EXPECT_NE(secondId, 0u) << second.GetError();
  EXPECT_NE(firstId, secondId);
  EXPECT_EQ(sqlValue(conn, "SELECT count(DISTINCT id_controladora) FROM tblusuarios"), "2");
}

// A card given a hub id remembers the hub user it is about to be sent
// under from then on, whatever it remembered while it was off the hub (a
// card revoked, moved to another person and sent again): the hub may file
// it there before any answer comes back.
TEST_P(SincHubIdsTest, AMediumRemembersTheHubUserItIsSentUnderWithItsHubId) {
  PgDatabase database(std::string("sinc_hub_ids_media_") + GetParam().name);
  ASSERT_TRUE(database.ok());
  const std::string& conn = database.conn();
  ASSERT_TRUE(runSql(conn, "INSERT INTO tblusuarios (id, tipo, nome, sinc, id_controladora) "
                           "VALUES (1, 1, 'Ana', '1', 8);"
                           "INSERT INTO tblmidias (id, user_id, tipo, sinc, ns32_0, grupos, "
                           "id_controladora, user_id_ct) VALUES (11, 1, 1, '0', 1011, '0;1', 0, "
                           "0), (12, 1, 1, '0', 1012, '0;1', 0, 5)")
                  .ok);
  // What card 12 remembers of writes in flight from its last time on the
  // hub held nothing while it was off it, and goes with its new hub id.
  ASSERT_TRUE(runSql(conn, inFlightRows("(12, 6)")).ok);
  cBD db(database.c_str(), "reserve");
  for (const uint32_t card : {11u, 12u}) {
    const uint32_t hubId = GetParam().reserve(db, conn, "tblmidias", card, 8);
    ASSERT_NE(hubId, 0u) << db.GetError();
    EXPECT_EQ(sqlValue(conn, "SELECT concat_ws(',',id_controladora,user_id_ct) FROM tblmidias "
                             "WHERE id=" + std::to_string(card)),
              std::to_string(hubId) + ",8")
        << card;
    EXPECT_EQ(namedInFlight(conn, card), "") << card;
  }
}

// The ids users 1 and 2 hold, then those the cards remember: card 11, on
// the hub, is filed under 3 with writes in flight naming 4 and 5; card 12,
// off the hub, remembers 6 and 7, which hold nothing. A newcomer gets the
// lowest id that is free.
TEST_P(SincHubIdsTest, AUserIdAWriteInFlightNamesIsHeldWhileTheCardIsOnTheHub) {
  PgDatabase database(std::string("sinc_hub_ids_in_flight_") + GetParam().name);
  ASSERT_TRUE(database.ok());
  const std::string& conn = database.conn();
  ASSERT_TRUE(runSql(conn, "INSERT INTO tblusuarios (id, tipo, nome, sinc, id_controladora) "
                           "VALUES (1, 1, 'Ana', '1', 1), (2, 1, 'Bia', '1', 2), "
                           "(9, 1, 'Novo', '0', 0);"
                           "INSERT INTO tblmidias (id, user_id, tipo, sinc, ns32_0, grupos, "
                           "id_controladora, user_id_ct) VALUES "
                           "(11, 1, 1, '0', 1011, '0;1', 1, 3), "
                           "(12, 2, 1, 'D', 1012, '0;1', 0, 6);" +
                               inFlightRows("(11, 4), (11, 5), (12, 7)"))
                  .ok);
  cBD db(database.c_str(), "reserve");
  EXPECT_EQ(GetParam().reserve(db, conn, "tblusuarios", 9, kSincUserRowsHaveNoOwner), 6u)
      << db.GetError();
}

INSTANTIATE_TEST_SUITE_P(Forms, SincHubIdsTest,
                         ::testing::Values(Form{"Batch", reserveInBatch},
                                           Form{"OneRow", reserveOne}),
                         [](const ::testing::TestParamInfo<Form>& info) {
                           return std::string(info.param.name);
                         });

// The memory of a card's writes in flight, as the writes of a card on the
// hub keep it: each write under an id the card is not filed under stores
// that id before the send, or counts one more write under it, without
// writing the card row (its row version stays the same). An answer counts
// its own write off. An answered write's mark leaves the card filed under
// the id it named and forgets every id no unanswered write names; one a
// write still unanswered names stays (the hub may act on it after the
// answer), as does one whose write was answered without a mark. A row
// changed since it was read takes nothing, and its write must not go out;
// a mark that finds the row changed settles nothing either.
TEST(SincHubIdsInFlight, AWriteHoldsTheIdItNamesUntilItsAnswerSettlesIt) {
  PgDatabase database("sinc_hub_ids_writes_in_flight");
  ASSERT_TRUE(database.ok());
  const std::string& conn = database.conn();
  ASSERT_TRUE(runSql(conn, "INSERT INTO tblmidias (id, user_id, tipo, sinc, ns32_0, grupos, "
                           "id_controladora, user_id_ct) VALUES (11, 1, 1, '0', 1011, '0;1', "
                           "5, 3)")
                  .ok);
  cBD db(database.c_str(), "writes");
  // "filed/id:unanswered,...".
  const auto memory = [&] {
    const std::string named = sqlValue(
        conn, std::string("SELECT COALESCE(string_agg(user_id_ct || ':' || unanswered, ',' ORDER "
                          "BY user_id_ct), '') FROM ") +
                  kSincHubUsersInFlightTable + " WHERE midia_id=11");
    return sqlValue(conn, "SELECT user_id_ct FROM tblmidias WHERE id=11") +
           (named.empty() ? "" : "/" + named);
  };
  const auto rowVersion = [&] { return sqlValue(conn, "SELECT xmin FROM tblmidias WHERE id=11"); };
  const std::string written = rowVersion();
  const struct {
    uint32_t names;
    const char* unchanged;
    SincWriteHold hold;
    const char* after;
  } writes[] = {
      {3, "", SincWriteHold::filed, "3"},                   // the id it is filed under
      {4, "", SincWriteHold::held, "3/4:1"},                // given to another person
      {4, "", SincWriteHold::held, "3/4:2"},                // the same write sent again
      {6, "", SincWriteHold::held, "3/4:2,6:1"},            // given on while unanswered
      {7, " AND sinc='1'", SincWriteHold::changed, "3/4:2,6:1"},  // changed since read
      {8, "", SincWriteHold::held, "3/4:2,6:1,8:1"},        // given on once more
  };
  for (const auto& w : writes) {
    SCOPED_TRACE(std::to_string(w.names) + w.unchanged);
    EXPECT_EQ(SincHoldHubUserOfAWrite(&db, 11, w.names, w.unchanged), w.hold) << db.GetError();
    EXPECT_EQ(memory(), w.after);
    EXPECT_EQ(rowVersion(), written) << "the hold wrote the card row";
  }
  // One write under 4 answered after the row changed, one under 8 refused:
  // no mark; they count off, and the ids stay held.
  ASSERT_TRUE(SincCountAnswerOfAWrite(&db, 11, 4)) << db.GetError();
  ASSERT_TRUE(SincCountAnswerOfAWrite(&db, 11, 8)) << db.GetError();
  EXPECT_EQ(memory(), "3/4:1,6:1,8:0");
  const auto mark = [&](uint32_t user, const char* condition) {
    return db.exec2(SincSettledMarkSql("UPDATE tblmidias SET sinc='1'" +
                                           SincWriteSettledSql(user) + " WHERE id=11" + condition,
                                       user)
                        .c_str());
  };
  EXPECT_EQ(mark(6, " AND sinc='5'"), 0) << db.GetError();
  EXPECT_EQ(memory(), "3/4:1,6:1,8:0");
  // The write under 6 answered: 6 and 8 are settled, 4 still has a write
  // unanswered.
  EXPECT_EQ(mark(6, ""), 1) << db.GetError();
  EXPECT_EQ(memory(), "6/4:1");
}

}  // namespace
