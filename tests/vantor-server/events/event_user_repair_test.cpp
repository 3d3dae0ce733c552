// The repair of recent events' user ids: an event whose credential now
// belongs to another user, and still holds the codes the event recorded,
// gets that user and an audit row; anything else stays as it is.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "support/log_capture.h"
#include "support/manual_clock.h"
#include "utils/cBD.h"
#include "vantor-server/server/vantor_server.h"
#include "vantor-server/support/event_test_support.h"
#include "vantor-server/support/server_test_support.h"
#include "zavt/midia_cripto.h"

namespace {

using vantor::test::EventTest;
using vantor::test::LogCapture;
using vantor::test::ManualClock;
using vantor::test::StatusJournal;

constexpr std::time_t kRepairRunAt = 1718020800;  // 2024-06-10 12:00:00 UTC
constexpr int kOldUser = 5;
constexpr int kNewUser = 7;
constexpr int kCardType = 1;

int coded(uint32_t raw) { return static_cast<int>(MIDIA_Cripto(raw)); }

// What a stored event recorded of its credential.
struct Recorded {
  int coded0 = 0;
  int coded1 = 0;
  int raw0 = 0;
  int raw1 = 0;
  std::string typed;
};

class EventUserRepair : public EventTest {
 protected:
  void addMedium(int id, int owner, int coded0, int coded1, const std::string& typed = "") {
    sql("INSERT INTO tblmidias (id, user_id, tipo, ns32_0c, ns32_1c, digitado, sinc) VALUES (" +
        std::to_string(id) + "," + std::to_string(owner) + "," + std::to_string(kCardType) + "," +
        std::to_string(coded0) + "," + std::to_string(coded1) + ",'" + typed + "','1')");
  }
  void addEvent(int id, int medium, const std::string& at, const Recorded& r) {
    sql("INSERT INTO tblvantors (id, tipo, id_user_bd, id_midia_bd, midia_tipo, midia_ns32_0c, "
        "midia_ns32_1c, midia_ns32_0, midia_ns32_1, m_digitado, datahora) VALUES (" +
        std::to_string(id) + ",11," + std::to_string(kOldUser) + "," + std::to_string(medium) +
        "," + std::to_string(kCardType) + "," + std::to_string(r.coded0) + "," +
        std::to_string(r.coded1) + "," + std::to_string(r.raw0) + "," + std::to_string(r.raw1) +
        ",'" + r.typed + "','" + at + "')");
  }
  void addMetadata(int eventId, int64_t version) {
    sql("INSERT INTO tblvantorsm (aid, data_version) VALUES (" + std::to_string(eventId) + "," +
        std::to_string(version) + ")");
  }
  std::string user(int eventId) {
    return value("SELECT id_user_bd FROM tblvantors WHERE id=" + std::to_string(eventId));
  }
  std::string auditRows(int eventId) {
    return value("SELECT count(*) FROM tblvantorsm WHERE aid=" + std::to_string(eventId) +
                 " AND data_version=20230523");
  }
  void run(cBD* lender = nullptr) { server_->SincHistorico_Process_Check_InvalidData(lender); }

  ManualClock clock_{kRepairRunAt};
  // The card's numbers as the event recorded them, and as the medium keeps them.
  const Recorded card_{coded(1234), coded(0), 0, 0, ""};
};

TEST_F(EventUserRepair, ARepairedEventGetsTheOwnerAndAnAuditRow) {
  addMedium(30, kNewUser, card_.coded0, card_.coded1);
  addEvent(100, 30, "2024-06-01 08:00:00", card_);
  StatusJournal journal(*server_);
  run();
  EXPECT_EQ(user(100), "7");
  EXPECT_EQ(value("SELECT data_log FROM tblvantorsm WHERE aid=100 AND data_version=20230523"),
            R"({"dt": "2024-06-10 12:00:00", "id_user_bd_new": 7, "id_user_bd_old": 5, )"
            R"("log": "uid alterado"})");
  std::vector<std::string> records;
  for (const auto& w : journal.writes())
    if (w.channel == "tasklong") records.push_back(std::to_string(w.ret()) + " " + w.desc());
  EXPECT_EQ(records, (std::vector<std::string>{"3 Verificando consistência dos dados [281]",
                                               "3 Verificando consistência dos dados [427]"}));

  // Repaired, it is no longer a candidate.
  run();
  EXPECT_EQ(auditRows(100), "1");
}

// Which events are looked at: recent ones (from December 2021), with a
// credential that still exists, whose metadata do not carry the data
// version yet.
TEST_F(EventUserRepair, OnlyRecentEventsWithoutTheDataVersionAreLookedAt) {
  addMedium(30, kNewUser, card_.coded0, card_.coded1);
  addEvent(1, 30, "2021-11-30 23:59:59", card_);
  addEvent(2, 30, "2021-12-01 00:00:00", card_);
  addEvent(3, 30, "2024-01-01 10:00:00", card_);
  addMetadata(3, 20230523);
  addEvent(4, 30, "2024-01-01 10:00:00", card_);
  addMetadata(4, 20230101);
  addEvent(5, 0, "2024-01-01 10:00:00", card_);
  addEvent(6, 99, "2024-01-01 10:00:00", card_);  // its medium row is gone
  run();
  EXPECT_EQ(user(1), "5");
  EXPECT_EQ(user(2), "7");
  EXPECT_EQ(user(3), "5");
  EXPECT_EQ(user(4), "7");
  EXPECT_EQ(user(5), "5");
  EXPECT_EQ(user(6), "5");
}

// The medium must still hold what the event recorded.
TEST_F(EventUserRepair, TheMediumMustStillMatchWhatTheEventRecorded) {
  struct Case {
    const char* what;
    int mediumCoded0, mediumCoded1;
    std::string mediumTyped;
    Recorded recorded;
    int owner;
    const char* expected;
  };
  const int c1234 = coded(1234);
  const int c0 = coded(0);
  const std::vector<Case> cases = {
      {"the coded numbers", c1234, c0, "", {c1234, c0, 0, 0, ""}, kNewUser, "7"},
      {"the coding of the raw numbers", c1234, c0, "", {0, 0, 1234, 0, ""}, kNewUser, "7"},
      {"the typed code", 11, 12, "4321", {21, 22, 0, 0, "4321"}, kNewUser, "7"},
      {"another card now", 11, 12, "1111", {c1234, c0, 1234, 0, "2222"}, kNewUser, "5"},
      {"two empty typed codes", 11, 12, "", {21, 22, 5, 6, ""}, kNewUser, "5"},
      {"a medium of nobody", c1234, c0, "", {c1234, c0, 0, 0, ""}, 0, "5"},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    addMedium(30 + static_cast<int>(i), c.owner, c.mediumCoded0, c.mediumCoded1, c.mediumTyped);
    addEvent(100 + static_cast<int>(i), 30 + static_cast<int>(i), "2024-06-01 08:00:00",
             c.recorded);
  }
  LogCapture log;
  run();
  for (size_t i = 0; i < cases.size(); ++i)
    EXPECT_EQ(user(100 + static_cast<int>(i)), cases[i].expected) << cases[i].what;
  EXPECT_TRUE(log.contains("clienteid: 9 erro uid<1", spdlog::level::err)) << log.text();
  // An event left as it is gets no audit row: the next run looks at it again.
  EXPECT_EQ(value("SELECT count(*) FROM tblvantorsm"), "3");
}

TEST_F(EventUserRepair, AtMostAHundredARunNewestFirst) {
  addMedium(30, kNewUser, card_.coded0, card_.coded1);
  for (int i = 0; i < 101; ++i) {
    char at[32];
    std::snprintf(at, sizeof at, "2024-06-01 %02d:%02d:00", 8 + i / 60, i % 60);
    addEvent(1 + i, 30, at, card_);
  }
  run();
  EXPECT_EQ(value("SELECT count(*) FROM tblvantors WHERE id_user_bd=7"), "100");
  EXPECT_EQ(user(1), "5");  // the oldest waits for the next run
  run();
  EXPECT_EQ(user(1), "7");
}

// A repair the database refuses leaves neither its audit row nor the new
// user behind, and ends the run with a failure record.
TEST_F(EventUserRepair, AFailedRepairChangesNothing) {
  addMedium(30, kNewUser, card_.coded0, card_.coded1);
  addEvent(100, 30, "2024-06-01 08:00:00", card_);
  sql("ALTER TABLE tblvantorsm ADD CONSTRAINT sem_reparos CHECK (data_log NOT LIKE '%uid%')");
  LogCapture log;
  run();
  EXPECT_EQ(user(100), "5");
  EXPECT_EQ(value("SELECT count(*) FROM tblvantorsm"), "0");
  EXPECT_EQ(server_->tasklong.Get("ret"), 1);
  EXPECT_EQ(server_->tasklong.Get("desc"), "Verificando consistência dos dados. Erro [418]");
  EXPECT_TRUE(log.contains("clienteid: 9 ERRO: ", spdlog::level::err)) << log.text();
}

TEST_F(EventUserRepair, AFailedCandidateQueryIsReported) {
  sql("ALTER TABLE tblvantorsm RENAME TO tblvantorsm_fora");
  LogCapture log;
  run();
  EXPECT_EQ(server_->tasklong.Get("ret"), 1);
  EXPECT_EQ(server_->tasklong.Get("desc"), "Verificando consistência dos dados. Erro [310]");
  EXPECT_TRUE(log.contains("tblvantorsm", spdlog::level::err)) << log.text();
}

TEST_F(EventUserRepair, ALentConnectionIsUsedAndLeftOpen) {
  addMedium(30, kNewUser, card_.coded0, card_.coded1);
  addEvent(100, 30, "2024-06-01 08:00:00", card_);
  cBD lender(db_->c_str(), "lender");
  run(&lender);
  EXPECT_EQ(user(100), "7");
  EXPECT_TRUE(lender.ConnectionUsable());
}

}  // namespace
