// What each periodic check does when the database refuses one of its
// statements (a trigger of the site's, a view that shadows a catalogue):
// the check is told once with the database's reason however often the task
// runner runs it, the row it was changing stays whole, and once the cause is
// gone the next run does the work and says the check works again.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "support/ntp_responder.h"
#include "support/scoped_state.h"
#include "utils/cBD.h"
#include "vantor-server/server/vantor_server.h"
#include "vantor-server/support/server_test_support.h"
#include "vantor-server/support/sinc_fixture.h"

namespace {

using vantor::test::LogCapture;

class CheckFailureTest : public vantor::test::SincTest {};

constexpr const char* kReason = "refused by the site";

// A trigger function that refuses whatever statement fires it.
constexpr const char* kRefuse =
    "CREATE FUNCTION refuse() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
    "RAISE EXCEPTION 'refused by the site'; END $$;";

std::string refusing(const char* when, const char* table) {
  return std::string("CREATE TRIGGER refuse ") + when + " ON " + table +
         " FOR EACH ROW EXECUTE FUNCTION refuse()";
}

TEST_F(CheckFailureTest, ARefusedStatementIsToldOnceAndLeavesItsRowWhole) {
  vantor::test::NtpResponder ntp(0);
  const vantor::test::ScopedSetting ntpServer("ntp_server", ntp.address());
  const vantor::test::ScopedSetting ntpTimeout("ntp_timeout_ms", "5000");
  sql(kRefuse);
  // One row for each check to change.
  sql("INSERT INTO tbltasks_log (dt_inicio) VALUES (NOW() - INTERVAL '31 days')");
  addCard(1, 0, "1", 1, 0);  // an orphan on no hub, with its template photo
  sql("INSERT INTO tblfotos (id) VALUES (77); UPDATE tblmidias SET template1foto=77 WHERE id=1");
  sql("INSERT INTO tblvisitas (id, saida_status, data_entrada) VALUES (1, 0, NOW() - INTERVAL '11 "
      "days')");
  addUser(2, 2, "1", 2);  // a visitor on the hub without media
  sql("UPDATE tblusuarios SET data_edicao = NOW() - INTERVAL '1 hour' WHERE id=2");
  sql("INSERT INTO tblvantors (id, tipo, localvantor, midia_tipo, midia_ns32_0, id_midia_bd, nome) "
      "VALUES (1, 1, 'Portaria', 16, 5, 0, 'Ana'), (2, 1, 'Botoeira', 4, 6, 0, 'Ana'), "
      "(3, 1, 'Portaria', 4, 7, 0, 'Ana')");
  sql("UPDATE tblvantors SET datahora='2004-01-01' WHERE id=3");

  cBD lender(db_->c_str(), "CheckFailureTest");
  ASSERT_EQ(lender.exec2("SELECT 1"), 1) << lender.GetError();
  const struct {
    const char* road;  // the check's name in the log
    std::string cause;
    std::string mend;
    std::function<void()> run;
    const char* row;  // the row the check changes, as a query
    const char* before;
    const char* after;
  } checks[] = {
      {"VANTOR_checkOldSystemLogs", refusing("BEFORE DELETE", "tbltasks_log"),
       "DROP TRIGGER refuse ON tbltasks_log",
       [&] { server_->VANTOR_checkOldSystemLogs(&lender); },
       "SELECT count(*) FROM tbltasks_log", "1", "0"},
      // The medium and its photo go in one request: neither goes alone.
      {"checkOrphanMedia", refusing("BEFORE DELETE", "tblfotos"), "DROP TRIGGER refuse ON tblfotos",
       [&] { server_->checkOrphanMedia(&lender); },
       "SELECT (SELECT count(*) FROM tblmidias WHERE id=1) || '/' || "
       "(SELECT count(*) FROM tblfotos WHERE id=77)",
       "1/1", "0/0"},
      {"VANTOR_checkVisitantes_BaixaAutomaticaVisita", refusing("BEFORE UPDATE", "tblvisitas"),
       "DROP TRIGGER refuse ON tblvisitas",
       [&] { server_->VANTOR_checkVisitantes_BaixaAutomaticaVisita(&lender); },
       "SELECT saida_status FROM tblvisitas WHERE id=1", "0", "6"},
      {"VANTOR_checkVisitantes", refusing("BEFORE UPDATE", "tblusuarios"),
       "DROP TRIGGER refuse ON tblusuarios", [&] { server_->VANTOR_checkVisitantes(&lender); },
       "SELECT sinc FROM tblusuarios WHERE id=2", "1", "6"},
      {"CheckVantorFacialMidiaId", refusing("BEFORE UPDATE", "tblvantors"),
       "DROP TRIGGER refuse ON tblvantors", [&] { server_->CheckVantorFacialMidiaId(&lender); },
       "SELECT id_midia_bd FROM tblvantors WHERE id=1", "0", "5"},
      // The event is rewritten in one statement: its type and its texts
      // change together.
      {"CheckVantorBotEvents", refusing("BEFORE UPDATE", "tblvantors"),
       "DROP TRIGGER refuse ON tblvantors", [&] { server_->CheckVantorBotEvents(&lender); },
       "SELECT tipo || '/' || nome || '/' || midia_ns32_0 FROM tblvantors WHERE id=2", "1/Ana/6",
       "29//0"},
      {"CheckVantorInvalidDateEvents", refusing("BEFORE DELETE", "tblvantors"),
       "DROP TRIGGER refuse ON tblvantors",
       [&] { server_->CheckVantorInvalidDateEvents(&lender); },
       "SELECT count(*) FROM tblvantors WHERE id=3", "1", "0"},
      // The connections are looked up in a view of the site's that the
      // server's search path finds before the catalogue's.
      {"Database_CloseIdleConnections",
       "CREATE FUNCTION refused_activity() RETURNS SETOF pg_catalog.pg_stat_activity "
       "LANGUAGE plpgsql AS $$ BEGIN RAISE EXCEPTION 'refused by the site'; END $$;"
       "CREATE VIEW public.pg_stat_activity AS SELECT * FROM refused_activity()",
       "DROP VIEW public.pg_stat_activity",
       [&] {
         EXPECT_GE(lender.exec2("SET search_path TO public, pg_catalog"), 0) << lender.GetError();
         server_->Database_CloseIdleConnections(&lender);
         EXPECT_GE(lender.exec2("RESET search_path"), 0) << lender.GetError();
       },
       nullptr, nullptr, nullptr},
  };
  for (const auto& c : checks) {
    SCOPED_TRACE(c.road);
    const std::string line = std::string("clienteid: 7 ") + c.road + ": ";
    sql(c.cause);
    LogCapture log;
    c.run();
    c.run();
    EXPECT_EQ(log.count(line, spdlog::level::warn), 1u) << ::testing::PrintToString(log.lines());
    EXPECT_TRUE(log.contains(kReason, spdlog::level::warn));
    if (c.row != nullptr) {
      EXPECT_EQ(value(c.row), c.before);
    }

    sql(c.mend);
    c.run();
    EXPECT_TRUE(log.contains(line + "funciona de novo", spdlog::level::info));
    if (c.row != nullptr) {
      EXPECT_EQ(value(c.row), c.after);
    }
  }
}

}  // namespace
