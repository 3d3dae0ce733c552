// The purge of old log rows and the removal of media whose user row is gone,
// against the test PostgreSQL.
#include <gtest/gtest.h>

#include <string>

#include "support/log_capture.h"
#include "vantor-server/server/vantor_server.h"
#include "vantor-server/schema/schema_steps.h"
#include "vantor-server/support/sinc_fixture.h"
#include "vantor-server/sync/sinc_hub_ids.h"

namespace {

class HousekeepingTest : public vantor::test::SincTest {
 public:
  // A digest of every row of `table`, to tell that nothing in it changed.
  std::string rowsOf(const std::string& table) {
    return value("SELECT COALESCE(md5(string_agg(t::text, '|' ORDER BY t::text)), 'vazia') FROM " +
                 table + " t");
  }
  bool exists(const std::string& table, int id) {
    return value("SELECT count(*) FROM " + table + " WHERE id=" + std::to_string(id)) == "1";
  }
  std::string sincOf(int medium) {
    return value("SELECT COALESCE(sinc,'null') FROM tblmidias WHERE id=" + std::to_string(medium));
  }
  void addMedium(int id, int userId, int tipo, const std::string& sinc, int hubId,
                 int template1 = 0, int template2 = 0, int template3 = 0, int photo = 0) {
    sql("INSERT INTO tblmidias (id, user_id, tipo, sinc, id_controladora, template1foto, "
        "template2foto, template3foto, foto_id) VALUES (" +
        std::to_string(id) + "," + std::to_string(userId) + "," + std::to_string(tipo) + ",'" +
        sinc + "'," + std::to_string(hubId) + "," + std::to_string(template1) + "," +
        std::to_string(template2) + "," + std::to_string(template3) + "," + std::to_string(photo) +
        ")");
  }
  void addPhotos(std::initializer_list<int> ids) {
    for (int id : ids) sql("INSERT INTO tblfotos (id, user_id) VALUES (" + std::to_string(id) + ",0)");
  }
};

// Each table loses its rows one minute past its age and keeps those one
// minute short of it; the tables the purge does not name keep every row.
TEST_F(HousekeepingTest, EachLogTableIsPurgedAtItsAgeAndNothingElseIsTouched) {
  // Tables of other programs of the suite, in their smallest form.
  sql("CREATE SCHEMA audit; CREATE TABLE audit.logged_actions (id serial, action_tstamp "
      "timestamp with time zone); CREATE TABLE public.cloud_log (id serial, dt timestamp)");
  const struct {
    const char* table;
    const char* column;
    int days;
  } purged[] = {
      {"audit.logged_actions", "action_tstamp", 30}, {"public.cloud_log", "dt", 30},
      {"public.zavt_logs", "datahora", 180},         {"public.tblstats", "data", 180},
      {"public.tbltasks_log", "dt_inicio", 30},
  };
  for (const auto& p : purged) {
    const std::string age = "NOW() - INTERVAL '" + std::to_string(p.days) + " days'";
    sql(std::string("INSERT INTO ") + p.table + " (" + p.column + ") VALUES (" + age +
        " - INTERVAL '1 minute'), (" + age + " + INTERVAL '1 minute'), (NOW())");
  }
  // Old rows of tables that are not purged.
  addUser(1, 1, "1", 0);
  sql("INSERT INTO tblvantors (id, datahora) VALUES (1, NOW() - INTERVAL '400 days')");
  sql("INSERT INTO tbltasks (descricao, data_criacao) VALUES ('velha', NOW() - INTERVAL '400 "
      "days')");
  const char* untouched[] = {"tblusuarios", "tblmidias", "tblvantors", "tbltasks", "tblstats_tp"};
  std::vector<std::string> before;
  for (const char* t : untouched) before.push_back(rowsOf(t));

  server_->VANTOR_checkOldSystemLogs();

  for (const auto& p : purged) {
    const std::string age = "NOW() - INTERVAL '" + std::to_string(p.days) + " days'";
    EXPECT_EQ(value(std::string("SELECT count(*) FROM ") + p.table), "2") << p.table;
    EXPECT_EQ(value(std::string("SELECT count(*) FROM ") + p.table + " WHERE " + p.column +
                    " <= " + age),
              "0")
        << p.table;
  }
  for (size_t i = 0; i < std::size(untouched); ++i)
    EXPECT_EQ(rowsOf(untouched[i]), before[i]) << untouched[i];
}

// Without the audit trail and the cloud log the other tables are still
// purged.
TEST_F(HousekeepingTest, MissingTablesOfOtherProgramsDoNotStopThePurge) {
  sql("INSERT INTO tbltasks_log (dt_inicio) VALUES (NOW() - INTERVAL '31 days')");
  server_->VANTOR_checkOldSystemLogs();
  EXPECT_EQ(value("SELECT count(*) FROM tbltasks_log"), "0");
}

TEST_F(HousekeepingTest, OrphanMediaLeaveTheHubBeforeTheirRowsGo) {
  addUser(1, 1, "1", 1);
  addPhotos({11, 12, 13, 14, 21, 31, 41});
  addMedium(1, 0, 4, "1", 57, 11, 0, 12, 13);  // may be on a hub: marked, row kept
  addMedium(2, 0, 4, "1", 0, 21);               // on no hub: deleted with its photo
  addMedium(3, 99, 255, "1", 58, 31);           // registration only: deleted
  addMedium(4, 1, 255, "2", 0);                 // registration only, to delete: removed
  addMedium(5, 1, 4, "1", 0, 41);               // has its user: left alone
  addMedium(6, 98, 1, "0", 60);                 // hub id, no template photos
  addMedium(7, 0, 4, "1", -3, 14);              // no hub record under a negative id

  server_->running.indexCheck = 1;
  const std::string media = rowsOf("tblmidias"), photos = rowsOf("tblfotos");
  EXPECT_EQ(server_->checkOrphanMedia(), 0);
  EXPECT_EQ(rowsOf("tblmidias"), media) << "the index check runs";
  EXPECT_EQ(rowsOf("tblfotos"), photos);
  server_->running.indexCheck = 0;

  EXPECT_EQ(server_->checkOrphanMedia(), 0);

  EXPECT_EQ(sincOf(1), "2");
  EXPECT_FALSE(exists("tblmidias", 2));
  EXPECT_FALSE(exists("tblmidias", 3));
  EXPECT_EQ(sincOf(4), "D");
  EXPECT_EQ(sincOf(5), "1");
  EXPECT_EQ(sincOf(6), "2");
  EXPECT_FALSE(exists("tblmidias", 7));
  // Template photos of removed media go; the medium's own photo and the
  // photos of media left alone stay.
  for (int gone : {11, 12, 14, 21, 31}) EXPECT_FALSE(exists("tblfotos", gone)) << gone;
  for (int kept : {13, 41}) EXPECT_TRUE(exists("tblfotos", kept)) << kept;
}

// The hub user record a gone person's media remember (user_id_ct) is erased
// once none of them holds a hub id any longer, and their rows go after it:
// while the hub does not answer, the record stays remembered (told once);
// a record whose media are still on the hub waits for them; an id a live
// row holds again is that row's, and only its memory goes.
TEST_F(HousekeepingTest, AGonePersonsHubRecordIsErasedOnceItsCardsHaveLeftTheHub) {
  addUser(3, 1, "1", 10);
  for (uint32_t id : {8, 9, 10}) putHubUser(id);
  putHubMedia(57, 9);
  addMedium(1, 2008, 4, "D", 0);   // off the hub; remembers hub user 8
  addMedium(2, 2009, 4, "1", 57);  // still on the hub under hub user 9
  addMedium(3, 2010, 4, "D", 0);   // remembers 10, which user 3 holds now
  sql("UPDATE tblmidias SET user_id_ct=7+id");
  hubsim::FaultRule down;
  down.kind = hubsim::FaultKind::down;
  const uint64_t downId = hub_->addRule(down);
  vantor::test::LogCapture log;

  for (int run = 0; run < 2; ++run) EXPECT_EQ(server_->checkOrphanMedia(), 0);
  EXPECT_EQ(log.count("clienteid: 7 checkOrphanMedia: registro de usuario 8 nao apagado no "
                      "cKordex",
                      spdlog::level::warn),
            1u)
      << log.text();
  EXPECT_TRUE(exists("tblmidias", 1));
  EXPECT_EQ(sincOf(2), "2");
  EXPECT_FALSE(exists("tblmidias", 3));

  hub_->removeRule(downId);
  EXPECT_EQ(server_->checkOrphanMedia(), 0);
  EXPECT_TRUE(log.contains("clienteid: 7 checkOrphanMedia: funciona de novo", spdlog::level::info));
  EXPECT_FALSE(hub_->records().user(8).has_value());
  EXPECT_FALSE(exists("tblmidias", 1));
  EXPECT_TRUE(hub_->records().user(9).has_value());
  EXPECT_TRUE(hub_->records().user(10).has_value());
  EXPECT_EQ(value("SELECT sinc||'/'||id_controladora||'/'||user_id_ct FROM tblmidias WHERE id=2"),
            "2/57/9");
}

// The orphaned rows of a deleted person, off the hub, as an earlier build
// left them, with the ids their writes in flight named in a column of
// their own: none, an empty list (as the suite's row copy leaves a NULL
// text), one that names hub user 7, whose bare record is on the hub, or one
// that names 8, which user 3 holds; and one with no hub id at all, filed
// under 6. Once
// this build's schema check has brought them in, one run of the check
// erases records 6 and 7 and deletes the rows; an id a live row holds
// again (8) is only forgotten.
TEST_F(HousekeepingTest, AnEarlierBuildsOrphanedRowsGoWhateverListOfWritesInFlightTheyKept) {
  addUser(3, 1, "1", 8);
  for (uint32_t id : {6, 7, 8}) putHubUser(id);
  sql("ALTER TABLE tblmidias ADD COLUMN user_ids_ct_in_flight text");
  addMedium(1, 2009, 4, "D", 0);
  addMedium(2, 2009, 4, "D", 0);
  addMedium(3, 2009, 4, "D", 0);
  addMedium(4, 2009, 4, "D", 0);
  addMedium(5, 2009, 4, "D", 0);
  sql("UPDATE tblmidias SET user_ids_ct_in_flight=CASE id WHEN 2 THEN '' WHEN 3 THEN '7' "
      "WHEN 4 THEN '8' END;"
      // No hub id at all, filed under 6, whose bare record is on the hub.
      "UPDATE tblmidias SET id_controladora=NULL, user_id_ct=6 WHERE id=5");
  ASSERT_EQ(CheckTable_tblmidias(server_.get()), 0) << server_->task.ToJson().dump();
  // A write in flight of a card row deleted outright: nothing remembers it.
  sql(std::string("INSERT INTO ") + kSincHubUsersInFlightTable + " VALUES (99, 5)");

  EXPECT_EQ(server_->checkOrphanMedia(), 0);
  for (int medium : {1, 2, 3, 4, 5}) EXPECT_FALSE(exists("tblmidias", medium)) << medium;
  EXPECT_FALSE(hub_->records().user(6).has_value());
  EXPECT_FALSE(hub_->records().user(7).has_value());
  EXPECT_TRUE(hub_->records().user(8).has_value());
  EXPECT_EQ(value(std::string("SELECT count(*) FROM ") + kSincHubUsersInFlightTable), "0");
}

}  // namespace
