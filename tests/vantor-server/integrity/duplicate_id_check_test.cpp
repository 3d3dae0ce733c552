// The duplicate hub-id check against the test PostgreSQL and the hub
// simulator: the repairs, the erase of the hub records they take from the
// rows, and what a hub that does not confirm leaves behind.
#include "vantor-server/integrity/duplicate_id_check.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include "hub-sdk/kordex_media_commands.h"
#include "hub-sdk/kordex_sdk_options.h"
#include "platform/media_types.h"
#include "support/free_port.h"
#include "support/pg_test.h"
#include "support/sync_invariant.h"
#include "support/test_support.h"
#include "support/test_thread.h"
#include "utils/cBD.h"
#include "vantor-server/server/vantor_server.h"
#include "vantor-server/support/server_test_support.h"
#include "vantor-server/support/sinc_fixture.h"
#include "zavt/midia_cripto.h"

namespace {

using vantor::test::LogCapture;
using vantor::test::StatusJournal;

// A face template the hub takes (a byte count of 200, then the bytes).
const std::string kTemplate = "00C8" + std::string(400, 'A');

class DuplicateCheckTest : public vantor::test::SincTest {
 public:
  // A medium whose number the synchronisation has moved into the encoded
  // column (`number` 0: NULL there). `edited` is an SQL value.
  void addMedium(int id, int userId, int tipo, const std::string& sinc, uint32_t number, int hubId,
                 const std::string& edited = "NOW()") {
    auto encoded = [&](uint32_t n) {
      return number == 0 ? std::string("NULL")
                         : std::to_string(static_cast<int32_t>(MIDIA_Cripto(n)));
    };
    sql("INSERT INTO tblmidias (id, user_id, tipo, sinc, ns32_0, ns32_1, ns32_0c, ns32_1c, "
        "id_controladora, grupos, data_edicao, template1) VALUES (" +
        std::to_string(id) + "," + std::to_string(userId) + "," + std::to_string(tipo) + ",'" +
        sinc + "',0,0," + encoded(number) + "," + encoded(0) + "," + std::to_string(hubId) +
        ",'0;1'," + edited + ",'" + kTemplate + "')");
  }

  int check() { return VANTOR_checkMidia_Duplicated_IdController(server_.get()); }

  // "sinc/hub id" of a row.
  std::string medium(int id) {
    return value("SELECT COALESCE(sinc,'null')||'/'||id_controladora FROM tblmidias WHERE id=" +
                 std::to_string(id));
  }
  std::string user(int id) {
    return value("SELECT COALESCE(sinc,'null')||'/'||id_controladora FROM tblusuarios WHERE id=" +
                 std::to_string(id));
  }
  // Every row of both tables, for "nothing changed".
  std::string allRows() {
    return value(
        "SELECT string_agg(r, ' ') FROM (SELECT 'u'||id||':'||COALESCE(sinc,'')||':'||"
        "id_controladora||':'||COALESCE(log_operacoes_sys,'') r FROM tblusuarios UNION "
        "ALL SELECT 'm'||id||':'||COALESCE(sinc,'')||':'||id_controladora||':'||"
        "COALESCE(ns32_0c::text,'')||':'||COALESCE(log_operacoes_sys,'')||':'||"
        "COALESCE(sinc_error,'') FROM tblmidias ORDER BY 1) t");
  }

  std::vector<uint32_t> hubUsers() {
    std::vector<uint32_t> out;
    for (const auto& u : hub_->records().users()) out.push_back(u.id);
    return out;
  }
  std::vector<uint32_t> hubMedia() {
    std::vector<uint32_t> out;
    for (const auto& m : hub_->records().allMedia()) out.push_back(m.id);
    return out;
  }

  uint64_t hubDown() {
    hubsim::FaultRule rule;
    rule.kind = hubsim::FaultKind::down;
    return hub_->addRule(rule);
  }

  // Two users sharing hub id 7, both on the hub.
  void usersSharingSeven() {
    addUser(1, 1, "1", 7, "Ana");
    addUser(2, 1, "1", 7, "Bia");
    putHubUser(7, "Ana");
  }
};

// Three cards sharing a number (the one never edited stays), a second set
// whose kept card belongs to a person leaving the hub, two users sharing hub
// id 7 (one with a card the hub files under 7) and two fingerprints sharing
// hub id 9. Every hub record a repair takes from the rows leaves the hub;
// the next passes send what stays, and the hub and the rows agree.
TEST_F(DuplicateCheckTest, RepairsTheRowsErasesTheirHubRecordsAndTheNextPassesAgree) {
  usersSharingSeven();
  addUser(3, 1, "1", 3, "Caio");
  addUser(4, 1, "6", 4, "Duda");
  putHubUser(3, "Caio");
  putHubUser(4, "Duda");
  addMedium(21, 1, TIPO_MIDIA_HCS, "1", 5001, 21);
  putHubMedia(21, 7);
  // Type 4, number 4242: never edited, older, newer.
  addMedium(31, 3, TIPO_MIDIA_W26, "1", 4242, 31, "NULL");
  addMedium(32, 3, TIPO_MIDIA_W26, "1", 4242, 32, "'2024-01-01'");
  addMedium(33, 3, TIPO_MIDIA_W26, "1", 4242, 33, "'2024-06-01'");
  // The same number on another type is another credential.
  addMedium(34, 3, TIPO_MIDIA_HCS, "0", 4242, 0);
  // Type 7, number 777: the newer belongs to a person being removed.
  addMedium(41, 4, TIPO_MIDIA_W34, "1", 777, 41, "'2024-06-01'");
  addMedium(42, 3, TIPO_MIDIA_W34, "1", 777, 42, "'2024-01-01'");
  addMedium(51, 3, TIPO_MIDIA_BIO2, "1", 1, 9);
  addMedium(52, 3, TIPO_MIDIA_BIO2, "1", 2, 9);
  for (uint32_t id : {31, 32, 33, 42, 9}) putHubMedia(id, 3);
  putHubMedia(41, 4);
  StatusJournal journal(*server_);
  LogCapture log;

  ASSERT_EQ(check(), 0);

  const struct {
    int id;
    const char* state;  // sinc/hub id
    const char* note;   // start of sinc_error
  } media[] = {
      {21, "0/21", ""},  // erased with its owner's record: sent again under its id
      {31, "0/0", "MIDIA NS DUPLICADO, REGRAVANDO: "},
      {32, "D/0", "MIDIA NS DUPLICADO, REMOVIDA PELO SISTEMA AUTOMATICAMENTE: "},
      {33, "D/0", "MIDIA NS DUPLICADO, REMOVIDA PELO SISTEMA AUTOMATICAMENTE: "},
      {34, "0/0", ""},
      {41, "D/0", "MIDIA NS DUPLICADO, REGRAVANDO: "},  // its owner is leaving: not sent
      {42, "D/0", "MIDIA NS DUPLICADO, REMOVIDA PELO SISTEMA AUTOMATICAMENTE: "},
      {51, "0/0", ""},
      {52, "0/0", ""},
  };
  for (const auto& m : media) {
    SCOPED_TRACE("medium " + std::to_string(m.id));
    EXPECT_EQ(medium(m.id), m.state);
    const std::string id = std::to_string(m.id);
    EXPECT_EQ(value("SELECT position('" + std::string(m.note) +
                    "' in COALESCE(sinc_error,'')) = 1 FROM tblmidias WHERE id=" + id),
              "t");
    // One log entry per repaired row.
    EXPECT_EQ(value("SELECT length(COALESCE(log_operacoes_sys,'')) - "
                    "length(replace(COALESCE(log_operacoes_sys,''), E'\\n', '')) FROM tblmidias "
                    "WHERE id=" +
                    id),
              m.id == 34 ? "0" : "1");
  }
  EXPECT_EQ(value("SELECT ns32_0c||'/'||ns32_1c FROM tblmidias WHERE id=51"), "0/0");
  EXPECT_EQ(user(1), "0/0");
  EXPECT_EQ(user(2), "0/0");
  EXPECT_EQ(user(3), "1/3");
  EXPECT_EQ(user(4), "6/4");
  EXPECT_EQ(value("SELECT log_operacoes_sys LIKE 'VANTOR_checkMidia_Duplicated_IdController_01 % "
                  "%\n' FROM tblusuarios WHERE id=1"),
            "t");

  // The hub keeps only what rows still hold; the rest waits for the pass.
  EXPECT_EQ(hubUsers(), (std::vector<uint32_t>{3, 4}));
  EXPECT_TRUE(hubMedia().empty());
  for (const auto& finding : vantor::test::SyncInvariantViolations(db_->conn(), hub_->records()))
    EXPECT_TRUE(finding.find("held back") != std::string::npos ||
                finding.find("is '6'") != std::string::npos)
        << finding;
  EXPECT_TRUE(log.contains("registro de midia 9 apagado no cKordex", spdlog::level::info));
  EXPECT_TRUE(log.contains("registro de usuario 7 apagado no cKordex", spdlog::level::info));

  EXPECT_EQ(server_->task.Get("ret"), 3);
  EXPECT_EQ(server_->task.Get("desc"), "Verificando banco de dados duplicated ids [midias 1248]");
  bool namedType = false;
  for (const auto& w : journal.writes())
    namedType |=
        w.desc() == "Verificando banco de dados duplicated ids [midias 546] [4 RFID WIEGAND]";
  EXPECT_TRUE(namedType);
  EXPECT_EQ(server_->integrity.duplicateCheckRunning.load(), 0);

  ASSERT_TRUE(settle());
  expectInvariant();
  EXPECT_EQ(medium(31).substr(0, 2), "1/");
  EXPECT_EQ(medium(51).substr(0, 2), "1/");
  EXPECT_EQ(user(1).substr(0, 2), "1/");
}

// A hub that does not answer leaves every group as it was, whichever repair
// meets it first; the outage is told once, on the hub's road, while the hub
// stays away, and its end once.
TEST_F(DuplicateCheckTest, AHubThatDoesNotAnswerLeavesTheRowsAsTheyWere) {
  const struct {
    const char* name;
    void (*fill)(DuplicateCheckTest&);
  } cases[] = {
      {"users", [](DuplicateCheckTest& t) { t.usersSharingSeven(); }},
      {"fingerprints",
       [](DuplicateCheckTest& t) {
         t.addUser(3, 1, "1", 3);
         t.addMedium(51, 3, TIPO_MIDIA_BIO2, "1", 1, 9);
         t.addMedium(52, 3, TIPO_MIDIA_BIO2, "1", 2, 9);
       }},
      {"numbers",
       [](DuplicateCheckTest& t) {
         t.addUser(3, 1, "1", 3);
         t.addMedium(31, 3, TIPO_MIDIA_BARCODE, "1", 4242, 31);
         t.addMedium(32, 3, TIPO_MIDIA_BARCODE, "1", 4242, 32);
       }},
      {"shared media id",
       [](DuplicateCheckTest& t) {
         t.addUser(3, 1, "1", 3);
         t.addMedium(31, 3, TIPO_MIDIA_HCS, "1", 100, 5);
         t.addMedium(32, 3, TIPO_MIDIA_HCS, "1", 200, 5);
       }},
  };
  const uint64_t down = hubDown();
  LogCapture log;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sql("DELETE FROM tblmidias; DELETE FROM tblusuarios");
    c.fill(*this);
    const std::string before = allRows();

    EXPECT_EQ(check(), 40);
    EXPECT_EQ(allRows(), before);
    EXPECT_EQ(server_->task.Get("ret"), 40);
    EXPECT_NE(server_->task.Get("err").get<std::string>().find("nao apagado no cKordex"),
              std::string::npos);
    EXPECT_EQ(server_->integrity.duplicateCheckRunning.load(), 0);
  }
  // One hub outage, whichever record each run met first: told once on the
  // hub's road (the SDK words a user's and a medium's unanswered delete
  // apart), each record at debug.
  EXPECT_EQ(log.countAtLeast("", spdlog::level::warn), 1u)
      << ::testing::PrintToString(log.linesAtLeast(spdlog::level::warn));
  EXPECT_EQ(log.count("clienteid: 7 controladora: ", spdlog::level::err), 1u);
  EXPECT_TRUE(log.contains("clienteid: 7 VANTOR_checkMidia_Duplicated", spdlog::level::debug));
  EXPECT_TRUE(log.contains("nao apagado no cKordex", spdlog::level::debug));

  // Back: the last group is repaired, and the operator is told.
  ASSERT_TRUE(hub_->removeRule(down));
  EXPECT_EQ(check(), 0);
  EXPECT_EQ(medium(31), "0/5");
  EXPECT_EQ(medium(32), "0/0");
  EXPECT_EQ(log.count("clienteid: 7 controladora: responde de novo", spdlog::level::info), 1u);
}

// A hub that answers "not found" for a record it does not hold has nothing
// left to revoke: the repairs go on.
TEST_F(DuplicateCheckTest, AnIdTheHubDoesNotHoldCountsAsErased) {
  hubsim::AccessCommandOptions strict;
  strict.strictDelete = true;
  hubsim::InstallAccessCommands(*hub_, strict);
  usersSharingSeven();
  hub_->records().clearUsersAndMedia();
  addUser(3, 1, "1", 3);
  addMedium(31, 3, TIPO_MIDIA_W26, "1", 4242, 31);
  addMedium(32, 3, TIPO_MIDIA_W26, "1", 4242, 32, "'2024-01-01'");
  addMedium(51, 3, TIPO_MIDIA_BIO2, "1", 1, 9);
  addMedium(52, 3, TIPO_MIDIA_BIO2, "1", 2, 9);

  EXPECT_EQ(check(), 0);
  EXPECT_EQ(user(1), "0/0");
  EXPECT_EQ(medium(31), "0/0");
  EXPECT_EQ(medium(32), "D/0");
  EXPECT_EQ(medium(51), "0/0");
}

// Media whose encoded number is not there yet form no set: nothing changes
// and the check does not fail.
TEST_F(DuplicateCheckTest, MediaWithoutAnEncodedNumberAreLeftAlone) {
  addUser(3, 1, "1", 3);
  addMedium(31, 3, TIPO_MIDIA_W26, "1", 0, 31);
  addMedium(32, 3, TIPO_MIDIA_W26, "1", 0, 32);
  addMedium(33, 3, TIPO_MIDIA_W26, "1", 0, 33);
  const std::string before = allRows();

  EXPECT_EQ(check(), 0);
  EXPECT_EQ(allRows(), before);
  EXPECT_EQ(server_->task.Get("desc"), "Verificando banco de dados duplicated ids [midias 1248]");
}

// Media of any type that share a hub id: the one edited first keeps it,
// unless its owner has left the hub; rows that are not live, or whose number
// is still in clear, are not part of a group.
TEST_F(DuplicateCheckTest, OfMediaSharingAHubIdTheFirstEditedKeepsIt) {
  addUser(3, 1, "1", 3);
  addUser(5, 1, "2", 5);  // being deleted
  // Hub id 5: edited later, first, never.
  addMedium(61, 3, TIPO_MIDIA_HCS, "1", 100, 5, "'2024-03-01'");
  addMedium(62, 3, TIPO_MIDIA_HCS, "1", 200, 5, "'2024-01-01'");
  addMedium(63, 3, TIPO_MIDIA_HCS, "1", 300, 5, "NULL");
  sql("INSERT INTO tblmidias (id, user_id, tipo, sinc, ns32_0, id_controladora) VALUES "
      "(64, 3, 1, NULL, 0, 5), (65, 3, 1, '0', 123, 5)");
  // Hub id 9: one fingerprint (no group of its own) and a card edited first.
  addMedium(71, 3, TIPO_MIDIA_BIO2, "1", 1, 9, "'2024-03-01'");
  addMedium(72, 3, TIPO_MIDIA_HCS, "1", 400, 9, "'2024-01-01'");
  // Hub id 15: the first edited belongs to a person being deleted.
  addMedium(81, 5, TIPO_MIDIA_HCS, "1", 500, 15, "'2024-01-01'");
  addMedium(82, 3, TIPO_MIDIA_HCS, "1", 600, 15, "'2024-03-01'");
  for (uint32_t id : {5, 9, 15}) putHubMedia(id, 3);

  ASSERT_EQ(check(), 0);
  const std::pair<int, const char*> expected[] = {
      {61, "0/0"}, {62, "0/5"}, {63, "0/0"}, {64, "null/5"},
      {65, "0/5"}, {71, "0/0"}, {72, "0/9"},  // the fingerprint's number stays: it had no group
      {81, "D/0"}, {82, "0/0"},
  };
  for (const auto& [id, state] : expected) EXPECT_EQ(medium(id), state) << "medium " << id;
  EXPECT_EQ(value("SELECT ns32_0c FROM tblmidias WHERE id=71"),
            std::to_string(static_cast<int32_t>(MIDIA_Cripto(1))));
  EXPECT_TRUE(hubMedia().empty());
}

// A database without duplicates: the progress records in their order,
// deleted rows give their hub ids back (in batches), nothing else changes.
TEST_F(DuplicateCheckTest, ADatabaseWithoutDuplicatesOnlyGivesBackTheIdsOfDeletedRows) {
  addUser(3, 1, "1", 3);
  addUser(5, 1, "D", 5);
  sql("INSERT INTO tblmidias (id, user_id, tipo, sinc, id_controladora) SELECT g, 3, 1, 'D', g "
      "FROM generate_series(1000, 1119) g");
  addMedium(31, 3, TIPO_MIDIA_W26, "1", 4242, 31);
  StatusJournal journal(*server_);

  EXPECT_EQ(check(), 0);
  EXPECT_EQ(value("SELECT count(*) FROM tblmidias WHERE sinc='D' AND id_controladora=0"), "120");
  EXPECT_EQ(user(5), "D/0");
  EXPECT_EQ(user(3), "1/3");
  EXPECT_EQ(medium(31), "1/31");

  std::vector<std::string> descs;
  for (const auto& w : journal.writes())
    if (w.channel == "task") descs.push_back(std::to_string(w.ret()) + " " + w.desc());
  const std::string prefix = "3 Verificando banco de dados duplicated ids ";
  const std::vector<std::string> expected = {
      prefix + "[midias]...",
      prefix + "[usuarios]...",
      prefix + "[usuarios 905]...",
      prefix + "[midias 955]...",
      prefix + "[midias 546] [4 RFID WIEGAND]",
      prefix + "[midias 546] [7 RFID WIEGAND]",
      prefix + "[midias 546] [1 CONTROLE REMOTO]",
      prefix + "[midias 546] [0 CONTROLE REMOTO HT6P20]",
      prefix + "[midias 546] [11 CÓDIGO DE BARRAS]",
      prefix + "[midias 546] [8 SENHA]",
      prefix + "[midias 546] [17 LEITOR DE PLACA]",
      prefix + "[midias 1131]",
      prefix + "[midias 1248]",
  };
  EXPECT_EQ(descs, expected);
}

TEST(DuplicateCheck, AnUnreachableDatabaseEndsTheRunWithItsRecord) {
  vantor::test::resetServerSettings(
      "duplicate_check_down",
      "host=127.0.0.1 port=" + std::to_string(vantor::test::unusedTcpPort()) +
          " dbname=nada user=zavusr connect_timeout=5");
  cVantorServer server(74);
  LogCapture log;

  EXPECT_EQ(VANTOR_checkMidia_Duplicated_IdController(&server), 40);
  EXPECT_EQ(server.task.Get("ret"), 40);
  EXPECT_EQ(server.task.Get("desc"), "Verificando banco de dados duplicated ids. ERRO");
  EXPECT_TRUE(server.startupSteps.watchRetry.isRunning());
  EXPECT_EQ(server.integrity.duplicateCheckRunning.load(), 0);
  EXPECT_TRUE(log.contains("clienteid: 74", spdlog::level::err));
}

// One run at a time: a second run waits for the first, which a media delete
// holds on the hub; meanwhile the synchronisation tick stays out.
TEST_F(DuplicateCheckTest, ASecondRunWaitsForTheFirstAndTheTickStaysOut) {
  addUser(3, 1, "1", 3);
  addMedium(31, 3, TIPO_MIDIA_W26, "1", 4242, 31);
  addMedium(32, 3, TIPO_MIDIA_W26, "1", 4242, 32, "'2024-01-01'");
  putHubMedia(31, 3);
  putHubMedia(32, 3);
  server_->startupSteps.pendingStartup = 0;
  server_->startupSteps.pendingOneTimeTasks = 0;
  const uint64_t held = holdHubCommand('M', '2');
  StatusJournal journal(*server_);

  std::atomic<int> first{-1};
  std::atomic<int> second{-1};
  // Ended early, the test lets the held command through: both checks end.
  const auto letThrough = [&] { hub_->removeRule(held); };
  vantor::test::TestThread a([&] { first = check(); }, letThrough);
  ASSERT_TRUE(waitUntilHeld(held));
  vantor::test::TestThread b([&] { second = check(); }, letThrough);
  EXPECT_TRUE(
      vantor::test::waitFor([&] { return server_->integrity.duplicateCheckRunning.load() == 2; }));

  const size_t before = journal.writes().size();
  EXPECT_EQ(server_->tkSincBdCommand(), 0);
  const auto writes = journal.writes();
  ASSERT_GT(writes.size(), before);
  for (size_t i = before; i < writes.size(); ++i)
    EXPECT_EQ(writes[i].channel + ":" + std::to_string(writes[i].line()), "sinc:1145");

  hub_->removeRule(held);
  a.join();
  b.join();
  EXPECT_EQ(first.load(), 0);
  EXPECT_EQ(second.load(), 0);
  EXPECT_EQ(server_->integrity.duplicateCheckRunning.load(), 0);
  // The second run began after the first had ended.
  const auto records = journal.records();
  const auto firstEnd = std::find(records.begin(), records.end(), "task:1248");
  ASSERT_NE(firstEnd, records.end());
  EXPECT_EQ(std::count(records.begin(), firstEnd, "task:862"), 1);
  EXPECT_EQ(std::count(firstEnd, records.end(), "task:862"), 1);
  EXPECT_EQ(medium(31), "0/0");
  EXPECT_EQ(medium(32), "D/0");
}

// The task runner's form works on the connection it lends: inside the
// lender's transaction, which it leaves open.
TEST_F(DuplicateCheckTest, TheLentConnectionCarriesTheWorkAndStaysOpen) {
  usersSharingSeven();
  cBD lender(db_->conn().c_str(), "DuplicateCheckTest");
  ASSERT_EQ(lender.exec2("BEGIN"), 0) << lender.GetError();

  EXPECT_EQ(VANTOR_checkMidia_Duplicated_IdController(server_.get(), &lender), 0);
  EXPECT_EQ(user(1), "1/7");  // not committed yet
  ASSERT_EQ(lender.exec2("COMMIT"), 0) << lender.GetError();
  EXPECT_EQ(user(1), "0/0");
  EXPECT_EQ(lender.BD_ExecCountQuery("SELECT 42"), 42);
  EXPECT_TRUE(hubUsers().empty());
}

// With duplicates present, the start-up waits for the hub, and reaches the
// start of synchronisation once the hub answers.
TEST_F(DuplicateCheckTest, TheStartUpWaitsForTheHubWhileDuplicatesArePresent) {
  usersSharingSeven();
  options_kordex_sdk.port_event = hub_->eventPort();
  const uint64_t down = hubDown();
  // The task tables' step is not what this test is about (it waits 5 s).
  server_->startupSteps.pendingTaskTables = kPendingDone;

  server_->Sinc_CheckAndExecute();
  EXPECT_EQ(server_->startupSteps.pendingStartup.load(), 3);
  EXPECT_EQ(server_->task.Get("ret"), 40);
  EXPECT_EQ(user(1), "1/7");

  hub_->removeRule(down);
  // The start of synchronisation gives the media record buffers of its own.
  KORDEX_SDK_MEDIA_DataFree(&server_->syncPass.sdkMedia);
  server_->Sinc_CheckAndExecute();
  EXPECT_EQ(server_->startupSteps.pendingStartup.load(), 0);
  EXPECT_EQ(user(1), "0/0");
  EXPECT_TRUE(hubUsers().empty());
}

}  // namespace
