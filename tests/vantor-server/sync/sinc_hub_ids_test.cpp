// Hub-id reservations on the real database: two writers that reserve ids for
// the same table at once never get the same id.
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

// One way of reserving an id for row `rowId` of tblusuarios; the id, or 0.
using Reserve = std::function<uint32_t(cBD&, const std::string& conn, uint32_t rowId)>;

uint32_t reserveInBatch(cBD& db, const std::string& conn, uint32_t rowId) {
  const std::string where = " FROM tblusuarios WHERE id=" + std::to_string(rowId);
  SincHubIdRequest request;
  request.rowId = rowId;
  request.sincLiteral = sqlValue(conn, "SELECT COALESCE(quote_literal(sinc),'NULL')" + where);
  request.editedLiteral =
      sqlValue(conn, "SELECT COALESCE(quote_literal(data_edicao::text),'NULL')" + where);
  std::map<uint32_t, uint32_t> reserved;
  if (!SincReserveHubIds(&db, "tblusuarios", {request}, &reserved)) return 0;
  return reserved.count(rowId) != 0 ? reserved[rowId] : 0;
}

uint32_t reserveOne(cBD& db, const std::string&, uint32_t rowId) {
  uint32_t hubId = 0;
  return SincReserveHubId(&db, "tblusuarios", rowId, "", &hubId) ==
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
  const uint32_t firstId = GetParam().reserve(first, conn, 1);
  ASSERT_NE(firstId, 0u) << first.GetError();

  auto secondRun = std::async(std::launch::async, [&] { return GetParam().reserve(second, conn, 2); });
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

INSTANTIATE_TEST_SUITE_P(Forms, SincHubIdsTest,
                         ::testing::Values(Form{"Batch", reserveInBatch},
                                           Form{"OneRow", reserveOne}),
                         [](const ::testing::TestParamInfo<Form>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
