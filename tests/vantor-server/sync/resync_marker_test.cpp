// The resynchronisation requests: the full one of the program's
// -resinc-all, and the partial one.
#include "vantor-server/sync/resync_marker.h"

#include <gtest/gtest.h>

#include "support/pg_test.h"
#include "vantor-server/support/server_test_support.h"
#include "zavt/settings.h"

namespace {

using vantor::test::PgDatabase;

TEST(ResyncRequest, AsksOnlyTheInstallationsClientForAResync) {
  PgDatabase db("resync_request");
  ASSERT_TRUE(db.ok());
  vantor::test::resetServerSettings("ResyncRequest", db.conn());
  vantor::Settings::instance().set("client_id", "7");
  // Full markers, partial markers (their counters all erased: vagas null).
  auto markers = [&] {
    return vantor::test::sqlValue(
        db.conn(),
        "SELECT (SELECT count(*) FROM tblusuarios WHERE sinc='3' AND nome='#USO SISTEMA#') || '/' "
        "|| (SELECT count(*) FROM tblusuarios WHERE sinc='8' AND nome='#USO SISTEMA#' AND vagas "
        "IS NULL)");
  };

  struct Case {
    int mode, clientId, result;
    const char* markersAfter;
  };
  const Case cases[] = {
      {2, 0, 0, "1/0"},   // every client of the installation: its own
      {2, 7, 0, "2/0"},   // the installation's client by its id
      {2, 12, 1, "2/0"},  // no such client here
      {1, 0, 0, "2/1"},   // the partial resynchronisation
      {1, 12, 1, "2/1"},
      {3, 0, 1, "2/1"},   // no such mode
      {0, 0, 1, "2/1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "mode " << c.mode << " client " << c.clientId);
    EXPECT_EQ(VANTOR_Sincronizar_Controladoras(c.mode, c.clientId), c.result);
    EXPECT_EQ(markers(), c.markersAfter);
  }
}

TEST(ResyncRequest, AnUnreachableDatabaseIsAFailure) {
  vantor::test::resetServerSettings("ResyncRequestNoDb",
                                    "host=127.0.0.1 port=1 dbname=x connect_timeout=2");
  std::string failure;
  EXPECT_EQ(VANTOR_Sincronizar_Controladoras(2, 0, &failure), 1);
  EXPECT_NE(failure.find("port 1"), std::string::npos) << failure;  // libpq's reason
}

}  // namespace
