// The row steps of the synchronisation pass against the test PostgreSQL and
// the hub simulator: media row record, card-number encoding, media write,
// user removal.
#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <future>
#include <string>

#include "hub-sdk/kordex_sdk.h"
#include "support/test_support.h"
#include "utils/cBD.h"
#include "vantor-server/server/vantor_server.h"
#include "vantor-server/support/server_test_support.h"
#include "vantor-server/support/sinc_fixture.h"
#include "vantor-server/sync/sinc_steps.h"
#include "zavt/midia_cripto.h"
#include "zavt/zavt_vantor.h"

namespace {

using vantor::test::LogCapture;
using vantor::test::SincTest;
using vantor::test::waitFor;

std::string enc(uint32_t v) { return std::to_string(static_cast<int32_t>(MIDIA_Cripto(v))); }

class SincStepsTest : public SincTest {
 protected:
  // Loads the first row of the media-write query and writes it.
  int writeFirstMedium(tpMIDIA_SINC* record = nullptr) {
    tpMIDIA_SINC local;
    tpMIDIA_SINC& r = record != nullptr ? *record : local;
    cBD db(server_->config->ConnInfo().c_str(), "test");
    pg_result* result = nullptr;
    const int rows = db.exec2(kSincMediaWriteQuery.c_str(), &result);
    EXPECT_GT(rows, 0) << db.GetError();
    if (rows <= 0) return -1;
    int ret = VANTOR_MIDIA_Load_SINC_MODE(server_.get(), &r, &db, result, 0);
    cBD::resClear(&result);
    if (ret != 0) return 100 + ret;
    return SincData_MediaAdd(server_.get(), &db, &r, &server_->syncPass.sdkMedia);
  }
  int deleteUsers() {
    cBD db(server_->config->ConnInfo().c_str(), "test");
    return SincData_Check_Delete_User(server_.get(), &db);
  }
};

TEST_F(SincStepsTest, CardRowIsEncodedSentAsRawRecordAndMarkedWithTheNote) {
  putHubUser(5);
  addUser(1, 1, "1", 5);
  addCard(10, 1, "0", 1234);
  sql("UPDATE tblmidias SET grupos='0;1;0;4' WHERE id=10");

  NsCripto(server_.get());
  EXPECT_EQ(value("SELECT ns32_0 FROM tblmidias WHERE id=10"), "0");
  const std::string e0 = value("SELECT ns32_0c FROM tblmidias WHERE id=10");
  EXPECT_EQ(e0, enc(1234));
  EXPECT_EQ(MIDIA_DeCripto(static_cast<uint32_t>(std::stol(e0))), 1234u);
  EXPECT_EQ(value("SELECT ns26c FROM tblmidias WHERE id=10"), enc(1234 & 0xFFFFFF));

  tpMIDIA_SINC r;
  ASSERT_EQ(writeFirstMedium(&r), 0);
  EXPECT_STREQ(server_->syncPass.sdkMedia.data, "RAW;1;1234;0");
  EXPECT_STREQ(server_->syncPass.sdkMedia.groups, "0;0;3;0;0;0;0;0;0;0;0;0;0;0;0;0;0;0;0;");
  EXPECT_STREQ(server_->syncPass.sdkMedia.desc, "mid=10");
  EXPECT_EQ(server_->syncPass.sdkMedia.media_type, KORDEX_SDK_MEDIA_RAW);

  const auto media = hub_->records().allMedia();
  ASSERT_EQ(media.size(), 1u);
  EXPECT_EQ(media[0].ownerId, 5u);
  EXPECT_EQ(media[0].hubType, 1);
  EXPECT_EQ(media[0].first, 1234u);
  EXPECT_EQ(media[0].second, 0u);
  EXPECT_EQ(media[0].description, "mid=10");
  EXPECT_EQ(value("SELECT sinc FROM tblmidias WHERE id=10"), "1");
  EXPECT_EQ(value("SELECT id_controladora FROM tblmidias WHERE id=10"),
            std::to_string(media[0].id));
  EXPECT_EQ(value("SELECT sinc_error LIKE 'SINC SET IN [663] %' FROM tblmidias WHERE id=10"), "t");
  EXPECT_EQ(value("SELECT sinc_option FROM tblmidias WHERE id=10"), "0");
}

TEST_F(SincStepsTest, MediaRowRecordReadsFlagsGroupsDescriptionAndNumbers) {
  addUser(1, 1, "1", 5);
  struct Case {
    std::string set;
    uint8_t enabled;
    std::string description;
    uint32_t number0;
  };
  const Case cases[] = {
      {"habilitado=2, mpid=12, mveicid=3", 0, "mpid=12", 77},
      {"habilitado=NULL, mpid=0, mveicid=8", 1, "mveicid=8", 77},
      {"habilitado=1, mpid=0, mveicid=0", 1, "mid=10", 99},
  };
  addCard(10, 1, "0", 99);
  for (const Case& c : cases) {
    const std::string e0 = c.number0 == 99 ? "NULL" : enc(77);
    sql("UPDATE tblmidias SET ns32_0c=" + e0 + ", grupos='0;5;7', " + c.set + " WHERE id=10");
    cBD db(server_->config->ConnInfo().c_str(), "test");
    pg_result* result = nullptr;
    ASSERT_EQ(db.exec2(kSincMediaWriteQuery.c_str(), &result), 1);
    tpMIDIA_SINC r;
    ASSERT_EQ(VANTOR_MIDIA_Load_SINC_MODE(server_.get(), &r, &db, result, 0), 0);
    cBD::resClear(&result);
    EXPECT_EQ(r.enabled, c.enabled) << c.set;
    EXPECT_STREQ(r.description, c.description.c_str()) << c.set;
    EXPECT_EQ(r.number0, c.number0) << c.set;
    EXPECT_EQ(r.groups[0], 0);
    EXPECT_EQ(r.groups[1], 5);
    EXPECT_EQ(r.groups[2], 7);
    EXPECT_EQ(r.groups[3], 0);
    EXPECT_EQ(r.ownerHubId, 5u);
  }
}

TEST_F(SincStepsTest, NsCriptoFillsTheShortFormAndLeavesEncodedRowsAlone) {
  addUser(1, 1, "1", 5);
  addCard(10, 1, "0", 0x12345678);
  addCard(11, 1, "0", 0);
  addCard(12, 1, "0", 0);
  sql("UPDATE tblmidias SET ns32_0c=" + enc(0xABCDEF01) + ", ns32_1c=" + enc(0) +
      ", ns26c=NULL WHERE id=11");
  sql("UPDATE tblmidias SET ns32_0c=" + enc(4242) + ", ns32_1c=" + enc(0) + ", ns26c=7 WHERE id=12");
  NsCripto(server_.get());
  EXPECT_EQ(value("SELECT concat_ws(',',ns32_0,ns32_1,ns32_0c,ns32_1c,ns26c) FROM tblmidias WHERE id=10"),
            "0,0," + enc(0x12345678) + "," + enc(0) + "," + enc(0x345678));
  EXPECT_EQ(value("SELECT ns26c FROM tblmidias WHERE id=11"), enc(0xCDEF01));
  EXPECT_EQ(value("SELECT ns26c FROM tblmidias WHERE id=12"), "7");
}

// A client writes new clear numbers while the encoding of the old ones is
// under way: the new numbers are not wiped by the old encoding.
TEST_F(SincStepsTest, NsCriptoKeepsClearNumbersWrittenWhileItRuns) {
  addUser(1, 1, "1", 5);
  addCard(10, 1, "0", 1111);
  PGconn* client = PQconnectdb(db_->c_str());
  ASSERT_EQ(PQstatus(client), CONNECTION_OK);
  PQclear(PQexec(client, "BEGIN"));
  PQclear(PQexec(client, "UPDATE tblmidias SET ns32_0=2222 WHERE id=10"));

  auto run = std::async(std::launch::async, [&] { NsCripto(server_.get()); });
  // NsCripto's update waits for the client's row lock.
  EXPECT_TRUE(waitFor([&] {
    return value("SELECT count(*) FROM pg_stat_activity WHERE wait_event_type='Lock' AND "
                 "query LIKE 'update tblmidias set ns32_0=0%'") == "1";
  }));
  PQclear(PQexec(client, "COMMIT"));
  run.get();
  PQfinish(client);
  EXPECT_EQ(value("SELECT ns32_0 FROM tblmidias WHERE id=10"), "2222");
  NsCripto(server_.get());
  EXPECT_EQ(value("SELECT ns32_0c FROM tblmidias WHERE id=10"), enc(2222));
}

// Each of the encoding's writes refused by the database: the rows keep
// their numbers for a later run, and the operator reads why once however
// often the tick runs it, and once when it works again.
TEST_F(SincStepsTest, AnEncodingTheDatabaseRefusesIsLoggedOnceWithItsReason) {
  sql("CREATE FUNCTION no_encoding() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
      "RAISE EXCEPTION 'encoding refused here'; END $$;"
      "CREATE TRIGGER no_encoding BEFORE UPDATE ON tblmidias FOR EACH ROW EXECUTE FUNCTION "
      "no_encoding();");
  addUser(1, 1, "1", 5);
  const struct {
    const char* name;
    const char* row;  // the medium's numbers
    const char* numbers;
  } cases[] = {
      {"clear numbers", "ns32_0=1234, ns32_0c=NULL, ns26c=NULL", "1234/-/-"},
      {"the 24-bit form", "ns32_0=0, ns32_0c=77, ns26c=NULL", "0/77/-"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sql("DELETE FROM tblmidias");
    addCard(10, 1, "0", 0);
    sql("ALTER TABLE tblmidias DISABLE TRIGGER no_encoding;"
        "UPDATE tblmidias SET " + std::string(c.row) + " WHERE id=10;"
        "ALTER TABLE tblmidias ENABLE TRIGGER no_encoding");
    LogCapture log;
    NsCripto(server_.get());
    NsCripto(server_.get());
    EXPECT_EQ(log.count("clienteid: 7 NsCripto: ", spdlog::level::warn), 1u)
        << ::testing::PrintToString(log.lines());
    EXPECT_TRUE(log.contains("encoding refused here", spdlog::level::warn));
    EXPECT_EQ(value("SELECT ns32_0 || '/' || COALESCE(ns32_0c::text, '-') || '/' || "
                    "COALESCE(ns26c::text, '-') FROM tblmidias WHERE id=10"),
              c.numbers);

    sql("ALTER TABLE tblmidias DISABLE TRIGGER no_encoding");
    NsCripto(server_.get());
    EXPECT_TRUE(log.contains("clienteid: 7 NsCripto: funciona de novo", spdlog::level::info));
    EXPECT_NE(value("SELECT ns26c FROM tblmidias WHERE id=10"), "");
    sql("ALTER TABLE tblmidias ENABLE TRIGGER no_encoding");
  }
}

TEST_F(SincStepsTest, UserInSixIsRemovedFromTheHubAndItsLiveMediaGoToTwo) {
  putHubUser(70);
  addUser(1, 1, "6", 70);
  sql("UPDATE tblusuarios SET sinc_option=3, sinc_error='x' WHERE id=1");
  addCard(10, 1, "1", 5, 300);
  addCard(11, 1, "D", 6, 0);
  addCard(12, 1, "7", 7, 0);
  addCard(13, 1, "E", 8, 0);
  addUser(2, 1, "2", 0);
  sql("UPDATE tblusuarios SET data_edicao=now()-interval '1 day' WHERE id=2");
  addCard(20, 2, "0", 9);
  addUser(3, 3, "2", 0);  // a user of any other type is removed too

  ASSERT_EQ(deleteUsers(), 0);
  EXPECT_FALSE(hub_->records().user(70).has_value());
  EXPECT_EQ(value("SELECT concat_ws(',',sinc,id_controladora,sinc_option,sinc_error) FROM "
                  "tblusuarios WHERE id=1"),
            "7,0,0,");
  EXPECT_EQ(value("SELECT string_agg(sinc,',' ORDER BY id) FROM tblmidias WHERE user_id=1"),
            "2,D,7,E");
  EXPECT_EQ(value("SELECT concat_ws(',',sinc,id_controladora) FROM tblusuarios WHERE id=2"), "D,0");
  EXPECT_EQ(value("SELECT log_operacoes ~ E'\\n[^\\n]+\\nDeletado$' AND data_delete IS NOT NULL "
                  "FROM tblusuarios WHERE id=2"),
            "t");
  EXPECT_EQ(value("SELECT sinc FROM tblmidias WHERE id=20"), "2");
  EXPECT_EQ(value("SELECT sinc FROM tblusuarios WHERE id=3"), "D");
}

TEST_F(SincStepsTest, RefusedRemovalKeepsTheCodeAndStops) {
  putHubUser(70);
  addUser(1, 1, "6", 70);
  hubsim::FaultRule rule;
  rule.kind = hubsim::FaultKind::drop;
  rule.match.group = 'U';
  rule.match.command = '2';
  hub_->addRule(rule);
  LogCapture log;
  EXPECT_EQ(deleteUsers(), 1);
  EXPECT_EQ(value("SELECT sinc FROM tblusuarios WHERE id=1"), "6");
  const std::string reason = "DELETANDO USUÁRIO: user.id=1 idcontroladora=70";
  EXPECT_NE(std::string(server_->syncPass.syncText).find(reason), std::string::npos)
      << server_->syncPass.syncText;
  // A revocation not done is told to the operator: the hub that did not
  // take it in the log, with the client id, and the revocation in the
  // record the status routes serve.
  EXPECT_TRUE(log.contains("clienteid: 7 controladora: ", spdlog::level::err));
  EXPECT_EQ(server_->sinc.Get("line"), 906);
  EXPECT_EQ(server_->sinc.Get("desc").get<std::string>().rfind(reason, 0), 0u);
}

TEST_F(SincStepsTest, OwnerMissingOnTheHubSendsTheOwnerAgain) {
  addUser(1, 1, "1", 9);  // the hub does not hold user 9
  addCard(10, 1, "0", 1234);
  NsCripto(server_.get());
  EXPECT_EQ(writeFirstMedium(), 1);
  EXPECT_EQ(value("SELECT sinc FROM tblusuarios WHERE id=1"), "0");
  EXPECT_EQ(value("SELECT sinc FROM tblmidias WHERE id=10"), "0");
  EXPECT_TRUE(hub_->records().allMedia().empty());
}

TEST_F(SincStepsTest, TooShortMediaDataMarksTheRowRefusedWithItsReason) {
  putHubUser(5);
  addUser(1, 1, "1", 5);
  addCard(10, 1, "0", 0, 0, 5);  // a template medium without a template
  NsCripto(server_.get());
  LogCapture log;
  EXPECT_EQ(writeFirstMedium(), kSincRowRefused);
  EXPECT_TRUE(log.contains("clienteid: 7 SincData_MediaAdd: midia 10 recusada: ",
                           spdlog::level::warn));
  EXPECT_EQ(server_->sinc.Get("line"), 552);
  // Refused, the medium gives back the hub id it had been given.
  EXPECT_EQ(value("SELECT concat_ws(',',sinc,id_controladora) FROM tblmidias WHERE id=10"), "E,0");
  EXPECT_EQ(value("SELECT log_operacoes_sys LIKE 'Marcado como erro em %. Erro: %' FROM tblmidias "
                  "WHERE id=10"),
            "t");
  EXPECT_NE(value("SELECT sinc_error FROM tblmidias WHERE id=10"), "");
}

// A template longer than its column allows marks the row instead of
// ending the process.
TEST_F(SincStepsTest, OverLongTemplateMarksTheRowRefused) {
  putHubUser(5);
  addUser(1, 1, "1", 5);
  sql("ALTER TABLE tblmidias ALTER COLUMN template TYPE text");
  addCard(10, 1, "0", 0, 0, 5);
  sql("UPDATE tblmidias SET template=repeat('AB ', 900) WHERE id=10");
  NsCripto(server_.get());
  EXPECT_EQ(writeFirstMedium(), 100 + kSincRowTooLong);
  EXPECT_EQ(value("SELECT sinc FROM tblmidias WHERE id=10"), "E");
  EXPECT_EQ(value("SELECT sinc_error FROM tblmidias WHERE id=10"), "Template longo demais (template)");
  EXPECT_TRUE(hub_->records().allMedia().empty());
}

// The hub id is stored before the counter is erased; a refused erase
// leaves the row to be sent again to the same id, never a second record.
TEST_F(SincStepsTest, RefusedCounterEraseKeepsTheIdAndRewritesInPlace) {
  putHubUser(5);
  addUser(1, 1, "1", 5);
  addCard(10, 1, "0", 1234);
  NsCripto(server_.get());
  hubsim::FaultRule rule;
  rule.kind = hubsim::FaultKind::drop;
  rule.match.group = 'E';
  rule.match.command = '1';
  rule.match.selector = 2;
  const uint64_t ruleId = hub_->addRule(rule);

  EXPECT_EQ(writeFirstMedium(), 1);
  hub_->removeRule(ruleId);
  ASSERT_EQ(hub_->records().allMedia().size(), 1u);
  const uint32_t id = hub_->records().allMedia()[0].id;
  EXPECT_EQ(value("SELECT concat_ws(',',sinc,id_controladora) FROM tblmidias WHERE id=10"),
            "0," + std::to_string(id));

  EXPECT_EQ(writeFirstMedium(), 0);
  ASSERT_EQ(hub_->records().allMedia().size(), 1u);
  EXPECT_EQ(hub_->records().allMedia()[0].id, id);
  EXPECT_EQ(value("SELECT sinc_error LIKE 'SINC SET IN [697] %' FROM tblmidias WHERE id=10"), "t");
}

// A new medium holds its hub id before the write: a mark that fails after
// the hub made the record leaves the row pointing at it, the next write is
// in place, and the failure is logged. A record the row already held is
// never removed.
TEST_F(SincStepsTest, FailedMarkLeavesTheRowHoldingItsRecord) {
  putHubUser(5);
  addUser(1, 1, "1", 5);
  addCard(10, 1, "0", 1234);
  NsCripto(server_.get());
  sql("CREATE FUNCTION refuse_mark() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
      "IF NEW.sinc='1' THEN RAISE EXCEPTION 'mark refused'; END IF; RETURN NEW; END $$;"
      "CREATE TRIGGER refuse_mark BEFORE UPDATE ON tblmidias FOR EACH ROW EXECUTE FUNCTION "
      "refuse_mark();");
  {
    LogCapture log;
    EXPECT_EQ(writeFirstMedium(), 1);
    EXPECT_TRUE(log.contains("clienteid: 7 SincData: midia 10: ", spdlog::level::err));
  }
  ASSERT_EQ(hub_->records().allMedia().size(), 1u);
  const uint32_t id = hub_->records().allMedia()[0].id;
  EXPECT_EQ(value("SELECT concat_ws(',',sinc,id_controladora) FROM tblmidias WHERE id=10"),
            "0," + std::to_string(id));

  // In place: the record stays on the hub, the step still reports failure.
  sql("UPDATE tblmidias SET ns32_0c=" + enc(4321) + " WHERE id=10");
  EXPECT_EQ(writeFirstMedium(), 1);
  ASSERT_EQ(hub_->records().allMedia().size(), 1u);
  ASSERT_TRUE(hub_->records().media(id).has_value());
  EXPECT_EQ(hub_->records().media(id)->first, 4321u);
  EXPECT_EQ(value("SELECT sinc FROM tblmidias WHERE id=10"), "0");

  sql("DROP TRIGGER refuse_mark ON tblmidias");
  EXPECT_EQ(writeFirstMedium(), 0);
  EXPECT_EQ(hub_->records().allMedia().size(), 1u);
  EXPECT_EQ(value("SELECT concat_ws(',',sinc,id_controladora) FROM tblmidias WHERE id=10"),
            "1," + std::to_string(id));
}

// A revocation written while the hub command runs is never overwritten by
// '1'; the row holds the id of the record made for it, which the removal
// of the next pass takes off the hub.
TEST_F(SincStepsTest, RevocationDuringASlowHubWriteWins) {
  putHubUser(5);
  addUser(1, 1, "1", 5);
  addCard(10, 1, "0", 1234);
  NsCripto(server_.get());
  const uint64_t ruleId = holdHubCommand('M', '1');

  auto write = std::async(std::launch::async, [&] { return writeFirstMedium(); });
  ASSERT_TRUE(waitUntilHeld(ruleId));
  sql("UPDATE tblmidias SET sinc='2' WHERE id=10");
  hub_->removeRule(ruleId);
  EXPECT_EQ(write.get(), kSincRowChanged);
  ASSERT_EQ(hub_->records().allMedia().size(), 1u);
  const uint32_t id = hub_->records().allMedia()[0].id;
  EXPECT_EQ(value("SELECT concat_ws(',',sinc,id_controladora) FROM tblmidias WHERE id=10"),
            "2," + std::to_string(id));
  ASSERT_TRUE(settle());
  EXPECT_EQ(value("SELECT concat_ws(',',sinc,id_controladora) FROM tblmidias WHERE id=10"), "D,0");
  EXPECT_TRUE(hub_->records().allMedia().empty());
}

}  // namespace
