// The periodic checks on a connection their caller lends: their work is
// done on it, and it stays open and the same.
#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <functional>
#include <string>

#include "utils/cBD.h"
#include "vantor-server/server/vantor_server.h"
#include "vantor-server/support/server_test_support.h"
#include "vantor-server/support/sinc_fixture.h"

namespace {

class LentConnectionTest : public vantor::test::SincTest {};

// Inside the lender's open transaction nothing a check changes shows to
// another connection until the lender commits: every statement ran on it.
TEST_F(LentConnectionTest, EveryCheckWorksOnTheLentConnectionAndLeavesItOpen) {
  // Each check with one row it changes.
  sql("CREATE SCHEMA audit; CREATE TABLE audit.logged_actions (id serial, action_tstamp "
      "timestamp with time zone); CREATE TABLE public.cloud_log (id serial, dt timestamp)");
  sql("INSERT INTO tbltasks_log (dt_inicio) VALUES (NOW() - INTERVAL '31 days')");
  addCard(1, 0, "1", 1, 0);  // an orphan on no hub
  sql("INSERT INTO tblvisitas (id, saida_status, data_entrada) VALUES (1, 0, NOW() - INTERVAL '11 "
      "days')");
  addUser(2, 2, "1", 2);
  sql("UPDATE tblusuarios SET data_edicao = NOW() - INTERVAL '1 hour' WHERE id=2");
  sql("INSERT INTO tblvantors (id, tipo, localvantor, midia_tipo, midia_ns32_0, id_midia_bd) "
      "VALUES (1, 1, 'Botoeira', 16, 5, 0)");
  const struct {
    const char* name;
    std::function<void(cBD*)> run;
    const char* changed;  // a query that gives 1 once the check's work is seen
  } checks[] = {
      {"logs", [&](cBD* l) { server_->VANTOR_checkOldSystemLogs(l); },
       "SELECT count(*)=0 FROM tbltasks_log"},
      {"orphans", [&](cBD* l) { server_->checkOrphanMedia(l); },
       "SELECT count(*)=0 FROM tblmidias WHERE id=1"},
      {"visits", [&](cBD* l) { server_->VANTOR_checkVisitantes_BaixaAutomaticaVisita(l); },
       "SELECT saida_status=6 FROM tblvisitas WHERE id=1"},
      {"visitors", [&](cBD* l) { server_->VANTOR_checkVisitantes(l); },
       "SELECT sinc='6' FROM tblusuarios WHERE id=2"},
      {"facial", [&](cBD* l) { server_->CheckVantorFacialMidiaId(l); },
       "SELECT id_midia_bd=5 FROM tblvantors WHERE id=1"},
      {"buttons", [&](cBD* l) { server_->CheckVantorBotEvents(l); },
       "SELECT tipo=29 FROM tblvantors WHERE id=1"},
      {"dates", [&](cBD* l) { server_->CheckVantorInvalidDateEvents(l); }, nullptr},
      {"idle", [&](cBD* l) { server_->Database_CloseIdleConnections(l); }, nullptr},
  };
  cBD lender(db_->c_str(), "LentConnectionTest");
  ASSERT_EQ(lender.exec2("SELECT 1"), 1) << lender.GetError();
  const int pid = PQbackendPID(lender.Connect(0, 2));
  vantor::test::LogCapture log;
  for (const auto& c : checks) {
    ASSERT_EQ(lender.exec2("BEGIN"), 0) << c.name << ": " << lender.GetError();
    c.run(&lender);
    if (c.changed != nullptr) {
      EXPECT_EQ(value(c.changed), "f") << c.name << ": seen before the lender committed";
    }
    ASSERT_EQ(lender.exec2("COMMIT"), 0) << c.name << ": " << lender.GetError();
    if (c.changed != nullptr) {
      EXPECT_EQ(value(c.changed), "t") << c.name;
    }
    EXPECT_EQ(PQbackendPID(lender.Connect(0, 2)), pid) << c.name;
    EXPECT_EQ(lender.BD_ExecCountQuery("SELECT 42"), 42) << c.name;
  }
  // No check failed on the way.
  EXPECT_EQ(log.countAtLeast("clienteid", spdlog::level::warn), 0u)
      << ::testing::PrintToString(log.lines());
}

}  // namespace
