// The visitor checks against the test PostgreSQL, and what the
// synchronisation makes of their marks on the hub simulator.
#include <gtest/gtest.h>

#include <string>

#include "vantor-server/server/vantor_server.h"
#include "vantor-server/support/server_test_support.h"
#include "vantor-server/support/sinc_fixture.h"

namespace {

using vantor::test::StatusJournal;

class VisitorCheckTest : public vantor::test::SincTest {
 public:
  // A user row last edited at `edited` (an SQL value).
  void addEditedUser(int id, int tipo, const std::string& sinc, int hubId,
                     const std::string& edited) {
    addUser(id, tipo, sinc, hubId);
    sql("UPDATE tblusuarios SET data_edicao=" + edited + " WHERE id=" + std::to_string(id));
  }
  // `sinc` is an SQL value ("'1'", "NULL").
  void addMedium(int id, int userId, const std::string& sinc) {
    sql("INSERT INTO tblmidias (id, user_id, tipo, sinc) VALUES (" + std::to_string(id) + "," +
        std::to_string(userId) + ",1," + sinc + ")");
  }
  std::string sincOf(const std::string& table, int id) {
    return value("SELECT CASE WHEN t.id IS NULL THEN 'gone' ELSE COALESCE(t.sinc,'null') END "
                 "FROM (SELECT 1) one LEFT JOIN " +
                 table + " t ON t.id=" + std::to_string(id));
  }
  int count(const std::string& query) { return std::stoi(value("SELECT count(*) FROM " + query)); }
  void addBadge(int id, int mediaType, const std::string& description,
                const std::string& hubDescription, long long word) {
    sql("INSERT INTO tblcrachas (id, tipo_midia, descricao, descricao_kordex, ns32_0, "
        "codedescgerado) VALUES (" +
        std::to_string(id) + "," + std::to_string(mediaType) + ",'" + description + "','" +
        hubDescription + "'," + std::to_string(word) + ",0)");
  }
};

TEST_F(VisitorCheckTest, VisitsOpenMoreThanTenDaysAreClosedAHundredARun) {
  // 101 visits entered 10 days and a minute ago, one 9 days ago, one old
  // one already closed.
  sql("INSERT INTO tblvisitas (saida_status, data_entrada) SELECT 0, NOW() - INTERVAL '10 days' - "
      "INTERVAL '1 minute' FROM generate_series(1, 101)");
  sql("INSERT INTO tblvisitas (saida_status, data_entrada) VALUES (0, NOW() - INTERVAL '9 days'), "
      "(1, NOW() - INTERVAL '20 days')");
  StatusJournal journal(*server_);
  // A visit is closed by an update of its own.
  const auto lender = lentConnection();

  server_->VANTOR_checkVisitantes_BaixaAutomaticaVisita(lender.get());

  EXPECT_EQ(count("tblvisitas WHERE saida_status=6 AND data_saida > NOW() - INTERVAL '1 hour' AND "
                  "saida_obs='BAIXADO AUTOMATICAMENTE PELO SISTEMA. Pois constava à mais de 10 "
                  "dias dentro do local sem dar baixa'"),
            100);
  EXPECT_EQ(count("tblvisitas WHERE saida_status=0 AND data_entrada < NOW() - INTERVAL '10 days'"),
            1);
  EXPECT_EQ(count("tblvisitas WHERE saida_status=0 AND data_entrada > NOW() - INTERVAL '10 days'"),
            1);
  EXPECT_EQ(count("tblvisitas WHERE saida_status=1"), 1);
  EXPECT_EQ(journal.records(), std::vector<std::string>{"task:381"});
  EXPECT_EQ(server_->task.Get("desc"), "Verificando visitantes baixa automática [377]");

  server_->VANTOR_checkVisitantes_BaixaAutomaticaVisita(lender.get());
  EXPECT_EQ(count("tblvisitas WHERE saida_status=6"), 101);
}

TEST_F(VisitorCheckTest, VisitorsOfEndedVisitsAreMarkedForTheHubAndRemovedMediaDeleted) {
  const std::string sixDaysAgo = "NOW() - INTERVAL '6 days'";
  addEditedUser(1, 2, "1", 0, sixDaysAgo);  // visit over
  addMedium(11, 1, "'1'");                  // marked for removal
  addMedium(12, 1, "NULL");                 // no code: never matched
  addMedium(13, 1, "'D'");                  // removed once: marked again
  addEditedUser(2, 2, "1", 0, "NOW()");     // visit going on
  addMedium(21, 2, "'D'");                  // removed from the hub: deleted
  addMedium(22, 2, "'1'");
  addEditedUser(3, 1, "1", 0, sixDaysAgo);  // a person, not a visitor
  addMedium(31, 3, "'D'");
  addMedium(32, 3, "'1'");
  addEditedUser(4, 2, "1", 44, "NOW() - INTERVAL '1 hour'");    // on a hub, no media
  addEditedUser(5, 2, "1", 45, "NOW() - INTERVAL '9 minutes'");  // still being registered
  addEditedUser(6, 1, "1", 46, "NOW() - INTERVAL '1 hour'");     // a person without media
  StatusJournal journal(*server_);
  vantor::test::LogCapture log;

  server_->VANTOR_checkVisitantes();

  EXPECT_EQ(log.countAtLeast("clienteid", spdlog::level::warn), 0u)
      << ::testing::PrintToString(log.lines());
  EXPECT_EQ(sincOf("tblmidias", 11), "2");
  EXPECT_EQ(sincOf("tblmidias", 12), "null");
  EXPECT_EQ(sincOf("tblmidias", 13), "2");
  EXPECT_EQ(sincOf("tblmidias", 21), "gone");
  EXPECT_EQ(sincOf("tblmidias", 22), "1");
  EXPECT_EQ(sincOf("tblmidias", 31), "D");
  EXPECT_EQ(sincOf("tblmidias", 32), "1");
  EXPECT_EQ(sincOf("tblusuarios", 4), "6");
  EXPECT_EQ(sincOf("tblusuarios", 5), "1");
  EXPECT_EQ(sincOf("tblusuarios", 6), "1");
  EXPECT_EQ(journal.records(),
            (std::vector<std::string>{"task:431", "task:462", "task:502", "task:553"}));
}

TEST_F(VisitorCheckTest, BadgeDescriptionsGetTheHubDescriptionAndTheWiegandCode) {
  // 1234567 is 0x12D687: facility 0x12 (18), card 0xD687 (54919).
  addBadge(1, 4, "Visitante 1, bloco A", "CRACHA 7", 1234567);
  addBadge(2, 7, "Visitante 2, cracha 8 w26: 018.54919", "CRACHA 8", 1234567);  // both there
  addBadge(3, 4, "Visitante 3", "", 65537);  // no hub description: only the code
  addBadge(4, 1, "Controle, bloco B", "CTRL", 1234567);  // not a card
  // A description too long for the additions: its update fails, the others
  // are completed, and the check still ends.
  addBadge(5, 4, std::string(250, 'x'), "CRACHA 9", 1);

  server_->VANTOR_checkVisitantes();

  auto badge = [&](int id) {
    return value("SELECT descricao||'|'||COALESCE(codedescgerado::text,'null') FROM tblcrachas "
                 "WHERE id=" +
                 std::to_string(id));
  };
  EXPECT_EQ(badge(1), "Visitante 1. bloco A CRACHA 7 W26: 018.54919|1");
  EXPECT_EQ(badge(2), "Visitante 2, cracha 8 w26: 018.54919|1");
  EXPECT_EQ(badge(3), "Visitante 3 W26: 001.00001|1");
  EXPECT_EQ(badge(4), "Controle, bloco B|0");
  EXPECT_EQ(badge(5), std::string(250, 'x') + "|0");
}

// A removed visitor medium whose delete keeps removing nothing (here a
// trigger turns it away) ends the step instead of selecting it forever.
TEST_F(VisitorCheckTest, ADeleteThatRemovesNothingEndsTheStep) {
  addEditedUser(2, 2, "1", 0, "NOW()");
  addMedium(21, 2, "'D'");
  addMedium(23, 2, "'D'");
  sql("CREATE FUNCTION keep_21() RETURNS trigger AS $$ BEGIN IF OLD.id=21 THEN RETURN NULL; END "
      "IF; RETURN OLD; END $$ LANGUAGE plpgsql; CREATE TRIGGER keep_21 BEFORE DELETE ON tblmidias "
      "FOR EACH ROW EXECUTE PROCEDURE keep_21()");

  server_->VANTOR_checkVisitantes();

  EXPECT_EQ(sincOf("tblmidias", 21), "D");
  EXPECT_EQ(sincOf("tblmidias", 23), "gone");
}

// An orphan medium a hub holds and a visitor left on the hub without media:
// the checks mark both, the synchronisation takes both off the hub, and the
// next check deletes the orphan's row. A check that could not work (its
// database connection refused or timed out) says so in the log: the test
// shows that line, and the marks are looked at before any pass, so that a
// failure says which of the checks and the passes did not do its part.
TEST_F(VisitorCheckTest, TheMarksOfTheChecksTakeBothOffTheHub) {
  addCard(57, 0, "1", 4242, 57);
  putHubMedia(57, 0);
  addEditedUser(5, 2, "1", 5, "NOW() - INTERVAL '1 hour'");
  putHubUser(5, "Pessoa");
  vantor::test::LogCapture log;
  const auto checkFailures = [&] {
    return log.countAtLeast("checkOrphanMedia", spdlog::level::warn) +
           log.countAtLeast("VANTOR_checkVisitantes", spdlog::level::warn);
  };

  server_->checkOrphanMedia();
  server_->VANTOR_checkVisitantes();
  ASSERT_EQ(checkFailures(), 0u) << ::testing::PrintToString(log.lines());
  EXPECT_EQ(sincOf("tblmidias", 57), "2");
  ASSERT_EQ(sincOf("tblusuarios", 5), "6");
  ASSERT_TRUE(settle());

  EXPECT_TRUE(hub_->records().users().empty());
  EXPECT_TRUE(hub_->records().allMedia().empty());
  expectInvariant();
  EXPECT_EQ(sincOf("tblusuarios", 5), "7");
  server_->checkOrphanMedia();
  EXPECT_EQ(checkFailures(), 0u) << ::testing::PrintToString(log.lines());
  EXPECT_EQ(sincOf("tblmidias", 57), "gone");
}

}  // namespace
