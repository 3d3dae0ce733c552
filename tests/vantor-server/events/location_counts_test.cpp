// The monthly per-location counts: rebuilt at most once a day, and again
// after a failed rebuild or when the table went missing.
#include <gtest/gtest.h>

#include <ctime>
#include <memory>
#include <string>

#include "support/manual_clock.h"
#include "utils/cBD.h"
#include "vantor-server/server/vantor_server.h"
#include "vantor-server/support/event_test_support.h"
#include "vantor-server/support/server_test_support.h"

namespace {

using vantor::test::EventTest;
using vantor::test::ManualClock;
using vantor::test::StatusJournal;

constexpr std::time_t kJune10Noon = 1718020800;  // 2024-06-10 12:00:00 UTC
constexpr std::time_t kOneDay = 24 * 60 * 60;

class LocationCounts : public EventTest {
 protected:
  // The configuration table, as the start-up maintenance makes it.
  void SetUp() override {
    EventTest::SetUp();
    if (HasFatalFailure()) return;
    cBD db(db_->c_str(), "LocationCounts");
    ASSERT_EQ(db.CheckTableConfig(), 0) << db.GetError();
  }
  std::string stamp() {
    return value(
        "SELECT TRIM(value) FROM tblconfig WHERE section='tblvantors' AND key='localvantor'");
  }
  bool tableExists() { return value("SELECT to_regclass('tbllocalvantor') IS NOT NULL") == "t"; }
  void addEvents(const std::string& at, const std::string& location, int count) {
    for (int i = 0; i < count; ++i)
      sql("INSERT INTO tblvantors (datahora, localvantor, tipo) VALUES ('" + at + "', '" +
          location + "', 11)");
  }
  static int rebuilds(const StatusJournal& journal) {
    int n = 0;
    for (const auto& w : journal.writes())
      if (w.channel == "hist" && w.func() == "VANTOR_tbllocalvantors" && w.ret() == 3 &&
          w.desc() == "CRIANDO TABELA DE LOCAIS DE VANTOR")
        ++n;
    return n;
  }

  ManualClock clock_{kJune10Noon};
};

TEST_F(LocationCounts, RebuiltOnceADay) {
  sql("INSERT INTO tblconfig (key, section, value) "
      "VALUES ('localvantor', 'tblvantors', '2024-06-09 23:00:00')");
  {
    StatusJournal journal(*server_);
    // The stored stamp is of yesterday: rebuilt.
    EXPECT_EQ(server_->VANTOR_tbllocalvantors(0), 0);
    EXPECT_EQ(rebuilds(journal), 1);
    EXPECT_EQ(stamp(), "2024-06-10 12:00:00");
    // Today's stamp is read and the table found.
    EXPECT_EQ(server_->VANTOR_tbllocalvantors(0), 0);
    EXPECT_EQ(rebuilds(journal), 1);
    // From now on the server knows: the database is not asked, so a table
    // dropped meanwhile stays missing.
    sql("DROP TABLE tbllocalvantor");
    EXPECT_EQ(server_->VANTOR_tbllocalvantors(0), 0);
    EXPECT_EQ(rebuilds(journal), 1);
    EXPECT_FALSE(tableExists());
    // Forced: rebuilt whatever the stamp says.
    EXPECT_EQ(server_->VANTOR_tbllocalvantors(1), 0);
    EXPECT_EQ(rebuilds(journal), 2);
    EXPECT_TRUE(tableExists());
  }

  // A fresh server object with today's stamp stored finds the table gone and
  // rebuilds it.
  sql("DROP TABLE tbllocalvantor");
  server_ = std::make_unique<cVantorServer>(kClientId);
  StatusJournal journal(*server_);
  EXPECT_EQ(server_->VANTOR_tbllocalvantors(0), 0);
  EXPECT_EQ(rebuilds(journal), 1);
  EXPECT_TRUE(tableExists());

  // The next day is another day.
  clock_.setWallClock(kJune10Noon + kOneDay);
  EXPECT_EQ(server_->VANTOR_tbllocalvantors(0), 0);
  EXPECT_EQ(rebuilds(journal), 2);
  EXPECT_EQ(stamp(), "2024-06-11 12:00:00");
}

TEST_F(LocationCounts, OneRowPerYearMonthAndLocation) {
  addEvents("2024-03-05 10:00:00", "Portaria", 3);
  addEvents("2024-04-30 23:59:59", "Portaria", 2);
  addEvents("2024-04-01 00:00:00", "Garagem", 1);
  addEvents("2023-04-15 08:00:00", "Portaria", 1);
  ASSERT_EQ(server_->VANTOR_tbllocalvantors(1), 0);
  EXPECT_EQ(value("SELECT string_agg(concat_ws(' ', localvantor, yy, mm, count), ', ' "
                  "ORDER BY localvantor, yy, mm) FROM tbllocalvantor"),
            "Garagem 2024 4 1, Portaria 2023 4 1, Portaria 2024 3 3, Portaria 2024 4 2");
}

// A rebuild that fails leaves the stamp at zero: the next call, the same
// day, rebuilds again.
TEST_F(LocationCounts, AFailedRebuildIsTriedAgain) {
  addEvents("2024-03-05 10:00:00", "Portaria", 2);
  sql("ALTER TABLE tblvantors RENAME TO tblvantors_fora");
  EXPECT_EQ(server_->VANTOR_tbllocalvantors(0), 1);
  EXPECT_EQ(stamp(), "0000-00-00 00:00:00");

  sql("ALTER TABLE tblvantors_fora RENAME TO tblvantors");
  EXPECT_EQ(server_->VANTOR_tbllocalvantors(0), 0);
  EXPECT_EQ(stamp(), "2024-06-10 12:00:00");
  EXPECT_EQ(value("SELECT sum(count) FROM tbllocalvantor"), "2");
}

// The day of a rebuild that the configuration table refuses: the counts
// stand, the operator reads why in one line, and the next call rebuilds
// again.
TEST_F(LocationCounts, ADayTheTableRefusesIsLoggedAndTheNextCallRebuilds) {
  addEvents("2024-03-05 10:00:00", "Portaria", 2);
  sql("CREATE FUNCTION no_stamp() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
      "IF NEW.key='localvantor' AND NEW.value NOT LIKE '0000%' THEN "
      "RAISE EXCEPTION 'stamp refused here'; END IF; RETURN NEW; END $$;"
      "CREATE TRIGGER no_stamp BEFORE INSERT OR UPDATE ON tblconfig FOR EACH ROW EXECUTE "
      "FUNCTION no_stamp();");
  StatusJournal journal(*server_);
  vantor::test::LogCapture log;
  EXPECT_EQ(server_->VANTOR_tbllocalvantors(0), 0);
  EXPECT_EQ(value("SELECT sum(count) FROM tbllocalvantor"), "2");
  EXPECT_EQ(log.count("clienteid: 9 tbllocalvantor refeita, mas o dia não foi gravado: ",
                      spdlog::level::warn),
            1u)
      << ::testing::PrintToString(log.lines());
  EXPECT_TRUE(log.contains("stamp refused here", spdlog::level::warn));
  EXPECT_EQ(stamp(), "0000-00-00 00:00:00");

  sql("DROP TRIGGER no_stamp ON tblconfig");
  EXPECT_EQ(server_->VANTOR_tbllocalvantors(0), 0);
  EXPECT_EQ(rebuilds(journal), 2);
  EXPECT_EQ(stamp(), "2024-06-10 12:00:00");
}

}  // namespace
