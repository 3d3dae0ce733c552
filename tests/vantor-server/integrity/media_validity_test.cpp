// Media past their validity date are disabled and queued for the hub.
#include <gtest/gtest.h>

#include "support/free_port.h"
#include "support/pg_test.h"
#include "vantor-server/server/vantor_server.h"
#include "vantor-server/support/server_test_support.h"

namespace {

using vantor::test::PgDatabase;

TEST(MediaValidity, DisablesOnlyEnabledMediaWhoseDateHasPassed) {
  PgDatabase db("media_validity");
  ASSERT_TRUE(db.ok());
  // Owners: one on the hub, one on its way off it.
  vantor::test::runSql(db.conn(), "INSERT INTO tblusuarios (id, tipo, nome, sinc) VALUES "
                                  "(1, 1, 'Fica', '1'), (2, 1, 'Sai', '2')");
  // id, sinc, habilitado, enb_validade, data_validade, expected sinc, expected habilitado,
  // owner
  struct Row {
    int id;
    const char* sinc;
    int enabled;
    int validity;
    const char* date;
    const char* wantSinc;
    const char* wantEnabled;
    int owner = 0;
  };
  const Row rows[] = {
      {1, "'1'", 1, 1, "NOW() - interval '1 second'", "0", "2"},  // expired: disabled, queued
      {2, "'1'", 1, 1, "NOW() + interval '1 day'", "1", "1"},     // still valid
      {3, "'1'", 1, 0, "NOW() - interval '1 day'", "1", "1"},     // no validity date
      {4, "'2'", 1, 1, "NOW() - interval '1 day'", "2", "1"},     // being removed from the hub
      {5, "'D'", 1, 1, "NOW() - interval '1 day'", "D", "1"},     // removed
      {6, "'1'", 2, 1, "NOW() - interval '1 day'", "1", "2"},     // already disabled
      {7, "NULL", 1, 1, "NOW() - interval '1 day'", "", "1"},     // no sinc: never matched
      {8, "'6'", 1, 1, "NOW() - interval '1 day'", "6", "1"},     // removal pending
      {9, "'7'", 1, 1, "NOW() - interval '1 day'", "7", "1"},     // removed, row kept
      {10, "'1'", 1, 1, "NOW() - interval '1 day'", "1", "1", 2},  // owner leaving the hub
      {11, "'1'", 1, 1, "NOW() - interval '1 day'", "0", "2", 1},  // owner on the hub
  };
  for (const Row& r : rows)
    vantor::test::runSql(db.conn(), "INSERT INTO tblmidias (id, sinc, habilitado, enb_validade, "
                                    "data_validade, user_id) VALUES (" +
                                        std::to_string(r.id) + ", " + r.sinc + ", " +
                                        std::to_string(r.enabled) + ", " +
                                        std::to_string(r.validity) + ", " + r.date + ", " +
                                        std::to_string(r.owner) + ")");
  vantor::test::resetServerSettings("media_validity", db.conn());
  cVantorServer server(71);

  server.VANTOR_checkMidiaValidade();

  auto got = vantor::test::runSql(db.conn(), "SELECT sinc, habilitado FROM tblmidias ORDER BY id");
  ASSERT_TRUE(got.ok) << got.error;
  ASSERT_EQ(got.rows.size(), std::size(rows));
  for (size_t i = 0; i < std::size(rows); ++i) {
    EXPECT_EQ(got.at(i, 0), rows[i].wantSinc) << "row " << rows[i].id;
    EXPECT_EQ(got.at(i, 1), rows[i].wantEnabled) << "row " << rows[i].id;
  }
}

// A failure is only logged: with the client id and the database's reason,
// once however many runs meet it.
TEST(MediaValidity, AFailureIsOnlyLoggedOnce) {
  vantor::test::resetServerSettings(
      "media_validity_down", "host=127.0.0.1 port=" +
                                 std::to_string(vantor::test::unusedTcpPort()) +
                                 " dbname=nada user=zavusr connect_timeout=5");
  cVantorServer server(72);
  vantor::test::LogCapture log;
  for (int run = 0; run < 3; ++run) server.VANTOR_checkMidiaValidade();
  EXPECT_EQ(log.countAtLeast("", spdlog::level::warn), 1u) << log.text();
  EXPECT_EQ(log.count("clienteid: 72 VANTOR_checkMidiaValidade: connection to server at",
                      spdlog::level::err),
            1u)
      << log.text();
}

}  // namespace
