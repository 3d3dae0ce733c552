// Who a credential opens doors as: after resynchronisations, restarts, lost
// replies and a killed process, no medium is filed on the hub under another
// person, no revoked or removed credential comes back, and the hub holds no
// record the database does not know. One table of scenarios, each ending
// with the passes settled and the database-and-hub invariant holding.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>

#include "hub-sdk/kordex_sdk.h"
#include "hub_access_commands.h"
#include "support/child_process.h"
#include "support/sync_invariant.h"
#include "support/test_support.h"
#include "vantor-server/server/vantor_server.h"
#include "vantor-server/support/server_test_support.h"
#include "vantor-server/support/sinc_fixture.h"
#include "zavt/settings.h"
#include "zavt/timer_service.h"
#include "zavt/zavt_vantor.h"

namespace {

using vantor::test::SincTest;

class SincIdentityTest : public SincTest {
 public:
  // A person on the hub as an earlier pass left it: row '1' with hub id
  // `hubId`, one card on the hub as medium `hubMediaId`.
  void personOnHub(int id, int hubId, const std::string& name, int cardId, int hubMediaId,
                   int tipo = 1, const std::string& sinc = "1") {
    addUser(id, tipo, sinc, hubId, name);
    putHubUser(static_cast<uint32_t>(hubId), name);
    cardOnHub(cardId, id, hubId, hubMediaId);
  }
  // A card of person `ownerId` (hub id `ownerHubId`) on the hub as medium
  // `hubMediaId`, its row '1'.
  void cardOnHub(int cardId, int ownerId, int ownerHubId, int hubMediaId) {
    addCard(cardId, ownerId, "1", static_cast<uint32_t>(1000 + cardId), hubMediaId);
    sql("UPDATE tblmidias SET user_id_ct=" + std::to_string(ownerHubId) +
        " WHERE id=" + std::to_string(cardId));
    hubsim::HubMedia m;
    m.id = static_cast<uint32_t>(hubMediaId);
    m.ownerId = static_cast<uint32_t>(ownerHubId);
    m.hubType = 1;
    m.enabled = 1;
    m.first = static_cast<uint32_t>(1000 + cardId);
    m.description = "mid=" + std::to_string(cardId);
    m.groups = vantor::test::HubGroupsOf("0;1");
    hub_->records().putMedia(m);
  }
  // A person's edit the hub refuses (a name of 60 characters), sent by one
  // pass: the row keeps its code and notes why.
  void refusedRename(int id) {
    sql("UPDATE tblusuarios SET nome=repeat('N',60), sinc='5', data_edicao=now() WHERE id=" +
        std::to_string(id));
    pass();
    ASSERT_EQ(value("SELECT left(sinc_error,10) FROM tblusuarios WHERE id=" + std::to_string(id)),
              "RECUSADO [");
  }
  // Media writes the hub refused so far.
  int refusedMediaWrites() {
    int n = 0;
    for (const hubsim::JournalEntry& e : hub_->journal().entries())
      if (e.packet.valid && e.packet.group == 'M' && e.packet.command == '1' && e.reply.valid &&
          e.reply.selector != hubsim::kStatusOk)
        ++n;
    return n;
  }
  // A resynchronisation request of `code` ('3' full, '8' partial), run.
  void resync(char code) {
    sql(std::string("INSERT INTO tblusuarios (id, tipo, nome, sinc, vagas) VALUES (9000, 1, "
                    "'marca', '") +
        code + "', 63)");
    ASSERT_EQ(server_->tkSincBdCommand_CheckResinc(), 0);
  }
  // The start-up of a new process over the same database: users removed
  // from the hub or waiting to be sent again go back to the queue.
  void restart() { server_->Task_Check_SincData_4_OR_7(); }
  // The name the hub holds under the hub id of user `id`.
  std::string nameOnHub(int id) {
    const std::string hubId =
        value("SELECT id_controladora FROM tblusuarios WHERE id=" + std::to_string(id));
    const auto user = hub_->records().user(static_cast<uint32_t>(std::stoul(hubId)));
    return user && !user->fields().empty() ? user->fields()[0] : "(not on the hub)";
  }
  // The medium's row: "code,hub id".
  std::string mediumState(int id) {
    return value("SELECT concat_ws(',',sinc,id_controladora) FROM tblmidias WHERE id=" +
                 std::to_string(id));
  }
  void timeOutSec(unsigned seconds) {
    KORDEX_SDK_SetTimeOutSec(server_->config->HubHandle(), seconds);
  }
  // Media writes are applied by the hub at once and answered only after the
  // SDK has given up, `times` times.
  uint64_t loseReplies(char group, int times) {
    hubsim::FaultRule rule;
    rule.kind = hubsim::FaultKind::late;
    rule.ms = 1500;
    rule.times = times;
    rule.match.group = group;
    rule.match.command = '1';
    return hub_->addRule(rule);
  }
  hubsim::HubSimulator& hub() { return *hub_; }
  cVantorServer& server() { return *server_; }
  const std::string& conn() const { return db_->conn(); }
};

struct Scenario {
  const char* name;
  // Seeds the rows and the hub, and lets what the scenario is about happen.
  std::function<void(SincIdentityTest&)> run;
  // What the scenario must end with beside the invariant, after the passes
  // have settled.
  std::function<void(SincIdentityTest&)> check;
};

void PrintTo(const Scenario& s, std::ostream* os) { *os << s.name; }

class SincIdentityScenarioTest : public SincIdentityTest,
                                 public ::testing::WithParamInterface<Scenario> {};

TEST_P(SincIdentityScenarioTest, EndsWithEveryCredentialUnderItsOwnPerson) {
  GetParam().run(*this);
  if (HasFatalFailure()) return;
  timeOutSec(30);
  ASSERT_TRUE(settle());
  expectInvariant();
  GetParam().check(*this);
}

// Lost replies: a new card whose writes the hub applies but answers late,
// `times` passes in a row.
void LoseMediaWrites(SincIdentityTest& t, int times) {
  t.personOnHub(1, 1, "Ana", 10, 1);
  t.addCard(11, 1, "0", 2222);
  const uint64_t rule = t.loseReplies('M', times);
  t.timeOutSec(1);
  for (int i = 0; i < times; ++i) t.pass();
  t.hub().removeRule(rule);
}

// After the lost replies the card is on the hub once, and revoking it
// leaves nothing of it there.
void RevokeLeavesNothing(SincIdentityTest& t) {
  EXPECT_EQ(t.hub().records().allMedia().size(), 2u);
  t.sql("UPDATE tblmidias SET sinc='2' WHERE id=11");
  ASSERT_TRUE(t.settle());
  EXPECT_EQ(t.hub().records().allMedia().size(), 1u);
  t.expectInvariant();
}

INSTANTIATE_TEST_SUITE_P(
    Scenarios, SincIdentityScenarioTest,
    ::testing::Values(
        // A partial resynchronisation keeps the rows' hub ids while the hub
        // forgets its records: a new person and a refused one (released by
        // the mode) must not take the kept id of a person not rewritten yet.
        Scenario{"PartialResyncWithNewAndRefusedRowsBesideKeptIds",
                 [](SincIdentityTest& t) {
                   t.personOnHub(1003, 1, "Kept One", 30, 1);
                   t.personOnHub(1004, 2, "Kept Two", 31, 2);
                   t.addUser(50, 1, "0", 0, "New Fifty");
                   t.addCard(40, 50, "0", 5050);
                   t.addUser(60, 1, "0", 0, "Refused Sixty");
                   t.addCard(41, 60, "0", 6060);
                   t.sql("UPDATE tblusuarios SET sinc_error='RECUSADO ['||COALESCE(data_edicao::"
                         "text,'')||'] antes' WHERE id=60");
                   t.resync('8');
                 },
                 [](SincIdentityTest& t) {
                   EXPECT_EQ(t.nameOnHub(50), "New Fifty");
                   EXPECT_EQ(t.nameOnHub(60), "Refused Sixty");
                   EXPECT_EQ(t.nameOnHub(1003), "Kept One");
                   EXPECT_EQ(t.nameOnHub(1004), "Kept Two");
                 }},
        // A full resynchronisation with a person being deleted: its cards
        // must not reach the hub under the hub id it held, which the refill
        // hands to somebody else.
        Scenario{"FullResyncWithAPersonBeingDeleted",
                 [](SincIdentityTest& t) {
                   t.personOnHub(1, 1, "Ana", 10, 1);
                   t.personOnHub(2, 2, "Bia", 11, 2);
                   t.personOnHub(5, 3, "Leaving", 12, 3);
                   t.sql("UPDATE tblusuarios SET sinc='2' WHERE id=5");
                   t.addUser(6, 1, "0", 0, "Newcomer");
                   t.addCard(13, 6, "0", 6000);
                   t.resync('3');
                 },
                 [](SincIdentityTest& t) {
                   EXPECT_EQ(t.value("SELECT concat_ws(',',sinc,id_controladora) FROM "
                                     "tblusuarios WHERE id=5"),
                             "D,0");
                   EXPECT_EQ(t.mediumState(12), "D,0");
                   EXPECT_EQ(t.hub().records().allMedia().size(), 3u);
                 }},
        // A full resynchronisation with a user of another type on the hub:
        // it goes back to the queue with its card, not to '1' without an id.
        Scenario{"FullResyncWithAUserOfTypeThree",
                 [](SincIdentityTest& t) {
                   t.personOnHub(1, 1, "Ana", 10, 1);
                   t.personOnHub(7, 4, "Tipo Tres", 14, 4, 3);
                   t.resync('3');
                 },
                 [](SincIdentityTest& t) {
                   EXPECT_EQ(t.value("SELECT sinc FROM tblusuarios WHERE id=7"), "1");
                   EXPECT_EQ(t.nameOnHub(7), "Tipo Tres");
                   EXPECT_EQ(t.value("SELECT sinc FROM tblmidias WHERE id=14"), "1");
                 }},
        // A full resynchronisation while a person waits to be removed from
        // the hub, then a restart: the person may come back (the start-up
        // sends users removed from the hub again), its cards never.
        Scenario{"FullResyncWithAPersonBeingRemovedThenRestart",
                 [](SincIdentityTest& t) {
                   t.personOnHub(1, 1, "Ana", 10, 1);
                   t.personOnHub(8, 5, "Removed", 15, 5);
                   t.sql("UPDATE tblusuarios SET sinc='6' WHERE id=8");
                   t.resync('3');
                   ASSERT_TRUE(t.settle());
                   t.restart();
                 },
                 [](SincIdentityTest& t) {
                   EXPECT_EQ(t.mediumState(15), "D,0");
                   EXPECT_EQ(t.hub().records().allMedia().size(), 1u);
                 }},
        // The same without a resynchronisation: removed by the pass, then a
        // restart.
        Scenario{"PersonRemovedFromTheHubThenRestart",
                 [](SincIdentityTest& t) {
                   t.personOnHub(1, 1, "Ana", 10, 1);
                   t.personOnHub(8, 5, "Removed", 15, 5);
                   t.sql("UPDATE tblusuarios SET sinc='6' WHERE id=8");
                   ASSERT_TRUE(t.settle());
                   t.restart();
                 },
                 [](SincIdentityTest& t) {
                   EXPECT_EQ(t.mediumState(15), "D,0");
                   EXPECT_EQ(t.hub().records().allMedia().size(), 1u);
                 }},
        Scenario{"MediaReplyLostOnce", [](SincIdentityTest& t) { LoseMediaWrites(t, 1); },
                 RevokeLeavesNothing},
        Scenario{"MediaReplyLostThreeTimes", [](SincIdentityTest& t) { LoseMediaWrites(t, 3); },
                 RevokeLeavesNothing},
        // A new person whose write the hub applies but answers late.
        Scenario{"UserReplyLostOnce",
                 [](SincIdentityTest& t) {
                   t.addUser(1, 1, "0", 0, "Late Answer");
                   t.addCard(10, 1, "0", 1111);
                   const uint64_t rule = t.loseReplies('U', 1);
                   t.timeOutSec(1);
                   t.pass();
                   t.hub().removeRule(rule);
                 },
                 [](SincIdentityTest& t) {
                   EXPECT_EQ(t.hub().records().users().size(), 1u);
                   EXPECT_EQ(t.nameOnHub(1), "Late Answer");
                 }},
        // The process is killed while the hub holds one of its media writes,
        // which the hub then applies; a new process takes over.
        Scenario{"ProcessKilledDuringAHeldWriteThenRestart",
                 [](SincIdentityTest& t) {
                   t.personOnHub(1, 1, "Ana", 10, 1);
                   for (int i = 0; i < 3; ++i) t.addCard(20 + i, 1, "0", 100 + i);
                   const uint64_t rule = t.holdHubCommand('M', '1');
                   vantor::test::ChildProcess child;
                   std::string error;
                   ASSERT_TRUE(vantor::test::startTestBody(
                       child, "SincIdentityChildProcess.DISABLED_RunsPassesUntilKilled",
                       {"VANTOR_SINC_CHILD_DB=" + t.conn(),
                        "VANTOR_SINC_CHILD_HUB=" + t.hub().hubAddress(),
                        "VANTOR_SINC_CHILD_CA=" + t.hub().caFile()},
                       &error))
                       << error;
                   ASSERT_TRUE(t.waitUntilHeld(rule)) << child.out() << child.err();
                   ::kill(child.pid(), SIGKILL);
                   child.wait();
                   // The held write goes on inside the hub although its
                   // sender is gone.
                   t.hub().removeRule(rule);
                   ASSERT_TRUE(vantor::test::waitFor(
                       [&] { return t.hub().records().allMedia().size() == 2; }));
                   t.restart();
                 },
                 [](SincIdentityTest& t) {
                   EXPECT_EQ(t.value("SELECT count(*) FROM tblmidias WHERE sinc='1'"), "4");
                   EXPECT_EQ(t.hub().records().allMedia().size(), 4u);
                 }},
        // A person without a name is renamed by the pass and then sent.
        Scenario{"PersonWithoutAName",
                 [](SincIdentityTest& t) {
                   t.addUser(17, 1, "0", 0, "");
                   t.addCard(10, 17, "0", 1717);
                   t.pass();
                 },
                 [](SincIdentityTest& t) {
                   EXPECT_EQ(t.value("SELECT concat_ws(',',sinc,sinc_error) FROM tblusuarios "
                                     "WHERE id=17"),
                             "1,");
                   EXPECT_EQ(t.nameOnHub(17), "USUARIO SEM NOME. GERADO AUTOM. 17");
                   EXPECT_EQ(t.value("SELECT sinc FROM tblmidias WHERE id=10"), "1");
                 }},
        // The hub refuses the rewrite of a card it holds: its old record
        // leaves the hub with the refusal, so neither the removal of its
        // person nor the next person to get that person's hub id finds it
        // there.
        Scenario{"RefusedRewriteOfACardOnTheHub",
                 [](SincIdentityTest& t) {
                   for (int id = 501; id <= 505; ++id) {
                     t.addUser(id, 1, "0", 0, "Pessoa " + std::to_string(id));
                     t.addCard(id * 10 + 1, id, "0", static_cast<uint32_t>(id));
                   }
                   ASSERT_TRUE(t.settle());
                   const std::string hubId = t.value("SELECT id_controladora FROM tblmidias WHERE id=5011");
                   hubsim::FaultRule refusal;
                   refusal.kind = hubsim::FaultKind::status;
                   refusal.status = hubsim::kStatusRefused;
                   refusal.text = "INVALID MEDIA TYPE";
                   refusal.times = 1;
                   refusal.match.group = 'M';
                   refusal.match.command = '1';
                   refusal.match.id = std::stoi(hubId);
                   t.hub().addRule(refusal);
                   t.sql("UPDATE tblmidias SET tipo=11, sinc='5' WHERE id=5011");
                   ASSERT_TRUE(t.settle());
                   t.expectInvariant();
                   EXPECT_EQ(t.mediumState(5011), "E,0");
                   t.sql("UPDATE tblusuarios SET sinc='2' WHERE id=501");
                   ASSERT_TRUE(t.settle());
                   t.addUser(506, 1, "0", 0, "Recem Chegado");
                   t.addCard(5061, 506, "0", 506);
                 },
                 [](SincIdentityTest& t) {
                   EXPECT_EQ(t.value("SELECT concat_ws(',',sinc,id_controladora) FROM tblmidias "
                                     "WHERE id=5011"),
                             "E,0");
                   EXPECT_NE(t.value("SELECT sinc_error FROM tblmidias WHERE id=5011"), "");
                   EXPECT_EQ(t.hub().records().allMedia().size(), 5u);
                   EXPECT_EQ(t.nameOnHub(506), "Recem Chegado");
                 }},
        // A card moved to a person who has left the hub (deleted, or removed
        // and kept) leaves the hub by its own id, like that person's other
        // cards; one not on the hub yet never goes.
        Scenario{"CardMovedToAPersonWhoLeftTheHub",
                 [](SincIdentityTest& t) {
                   t.personOnHub(702, 2, "Sete Zero Dois", 7021, 3);
                   t.personOnHub(704, 4, "Sete Zero Quatro", 7041, 4);
                   t.addUser(701, 1, "D", 0, "Deletado");
                   t.addUser(703, 1, "7", 0, "Removido");
                   t.addCard(7022, 701, "0", 7022);
                   t.sql("UPDATE tblmidias SET user_id=701, sinc='5' WHERE id=7021;"
                         "UPDATE tblmidias SET user_id=703, sinc='5' WHERE id=7041;"
                         "UPDATE tblusuarios SET sinc='2' WHERE id=702");
                   ASSERT_TRUE(t.settle());
                   t.addUser(705, 1, "0", 0, "Novo");
                   t.addCard(7051, 705, "0", 7051);
                 },
                 [](SincIdentityTest& t) {
                   for (int card : {7021, 7022, 7041}) EXPECT_EQ(t.mediumState(card), "D,0") << card;
                   EXPECT_EQ(t.hub().records().allMedia().size(), 1u);
                   EXPECT_EQ(t.nameOnHub(705), "Novo");
                 }},
        // A person whose rename the hub refused stays on the hub under the
        // old name; a card disabled and one regrouped still reach it.
        Scenario{"CardChangesOfAPersonWhoseRenameWasRefused",
                 [](SincIdentityTest& t) {
                   t.personOnHub(601, 1, "Seis Zero Um", 6011, 1);
                   t.cardOnHub(6012, 601, 1, 2);
                   t.refusedRename(601);
                   t.sql("UPDATE tblmidias SET habilitado=2, sinc='5' WHERE id=6011;"
                         "UPDATE tblmidias SET grupos='0;3', sinc='5' WHERE id=6012");
                 },
                 [](SincIdentityTest& t) {
                   EXPECT_EQ(t.nameOnHub(601), "Seis Zero Um");
                   EXPECT_EQ(t.value("SELECT string_agg(sinc,',' ORDER BY id) FROM tblmidias"),
                             "1,1");
                   const auto disabled = t.hub().records().media(1);
                   const auto regrouped = t.hub().records().media(2);
                   ASSERT_TRUE(disabled && regrouped);
                   EXPECT_EQ(disabled->enabled, 0);
                   EXPECT_EQ(regrouped->groups[1], 3);
                 }},
        // The same person after a partial resynchronisation: the hub forgot
        // them, so their card is refused once for its missing owner, who
        // gives up the hub id; the card then waits for the person's next
        // edit instead of being sent and refused on every pass.
        Scenario{"RefusedPersonThenPartialResync",
                 [](SincIdentityTest& t) {
                   t.personOnHub(601, 1, "Seis Zero Um", 6011, 1);
                   t.personOnHub(602, 2, "Seis Zero Dois", 6021, 2);
                   t.refusedRename(601);
                   t.resync('8');
                 },
                 [](SincIdentityTest& t) {
                   EXPECT_EQ(t.value("SELECT concat_ws(',',sinc,id_controladora,left(sinc_error,9)) "
                                     "FROM tblusuarios WHERE id=601"),
                             "5,0,RECUSADO ");
                   EXPECT_EQ(t.mediumState(6011), "0,1");
                   EXPECT_EQ(t.refusedMediaWrites(), 1);
                   EXPECT_EQ(t.nameOnHub(602), "Seis Zero Dois");
                   EXPECT_EQ(t.hub().records().allMedia().size(), 1u);
                 }},
        // Persons of every type the writes send are removed too.
        Scenario{"PersonsOfTypeThreeRemoved",
                 [](SincIdentityTest& t) {
                   t.personOnHub(1, 1, "Ana", 10, 1);
                   t.personOnHub(31, 3, "Tres Sai", 311, 3, 3, "2");
                   t.personOnHub(32, 4, "Tres Fica", 321, 4, 3, "6");
                 },
                 [](SincIdentityTest& t) {
                   EXPECT_EQ(t.value("SELECT string_agg(concat_ws(',',sinc,id_controladora),' ' "
                                     "ORDER BY id) FROM tblusuarios WHERE id IN (31,32)"),
                             "D,0 7,0");
                   EXPECT_EQ(t.mediumState(311), "D,0");
                   EXPECT_EQ(t.mediumState(321), "D,0");
                   EXPECT_EQ(t.hub().records().users().size(), 1u);
                   EXPECT_EQ(t.hub().records().allMedia().size(), 1u);
                 }},
        // A partial resynchronisation sends persons of every type again, so
        // no card goes out under an owner the hub has forgotten.
        Scenario{"PartialResyncWithPersonsOfTypeThree",
                 [](SincIdentityTest& t) {
                   t.personOnHub(1, 1, "Ana", 10, 1);
                   t.personOnHub(33, 3, "Tres A", 331, 3, 3);
                   t.personOnHub(34, 4, "Tres B", 341, 4, 3);
                   t.resync('8');
                 },
                 [](SincIdentityTest& t) {
                   EXPECT_EQ(t.refusedMediaWrites(), 0);
                   EXPECT_EQ(t.nameOnHub(33), "Tres A");
                   EXPECT_EQ(t.nameOnHub(34), "Tres B");
                   EXPECT_EQ(t.hub().records().allMedia().size(), 3u);
                 }},
        // The validity check on expired cards that are being revoked: it
        // leaves them to their removal instead of sending them again.
        Scenario{"ExpiredCardsBeingRevoked",
                 [](SincIdentityTest& t) {
                   t.personOnHub(1, 1, "Ana", 10, 1);
                   t.cardOnHub(11, 1, 1, 2);
                   t.personOnHub(2, 2, "Bia", 12, 3);
                   t.sql("UPDATE tblmidias SET sinc='6' WHERE id=11;"
                         "UPDATE tblusuarios SET sinc='2' WHERE id=2;"
                         "UPDATE tblmidias SET enb_validade=1, data_validade=now()-interval '1 "
                         "day' WHERE id IN (11,12)");
                   t.server().VANTOR_checkMidiaValidade();
                   EXPECT_EQ(t.value("SELECT string_agg(concat_ws(',',sinc,habilitado),' ' ORDER "
                                     "BY id) FROM tblmidias WHERE id IN (11,12)"),
                             "6,1 1,1");
                 },
                 [](SincIdentityTest& t) {
                   EXPECT_EQ(t.mediumState(11), "7,0");
                   EXPECT_EQ(t.mediumState(12), "D,0");
                   EXPECT_EQ(t.hub().records().allMedia().size(), 1u);
                 }},
        // Templates whose text is not hex digits, or whose length disagrees
        // with their header, are refused and never sent.
        Scenario{"TemplatesThatAreNotHex",
                 [](SincIdentityTest& t) {
                   t.personOnHub(1, 1, "Ana", 10, 1);
                   // A face template's header (200 bytes) and its first 199 bytes.
                   std::string bytes199 = "00C8";
                   for (int i = 0; i < 199; ++i) bytes199 += "CD";
                   std::string fingerprint;
                   for (int i = 0; i < 511; ++i) fingerprint += "AB ";
                   fingerprint += "ZZ";
                   t.addCard(11, 1, "0", 0, 0, 12);
                   t.addCard(12, 1, "0", 0, 0, 12);
                   t.addCard(13, 1, "0", 0, 0, 5);
                   t.addCard(14, 1, "0", 0, 0, 12);
                   t.sql("UPDATE tblmidias SET template1='" + bytes199 + "éD' WHERE id=11;"
                         "UPDATE tblmidias SET template1='" + bytes199 + "GD' WHERE id=12;"
                         "UPDATE tblmidias SET template='" + fingerprint + "' WHERE id=13;"
                         "UPDATE tblmidias SET template1='" + bytes199 + "DD' WHERE id=14");
                 },
                 [](SincIdentityTest& t) {
                   for (int card : {11, 12, 13}) {
                     EXPECT_EQ(t.mediumState(card), "E,0") << card;
                     EXPECT_NE(t.value("SELECT sinc_error FROM tblmidias WHERE id=" +
                                       std::to_string(card)),
                               "")
                         << card;
                   }
                   // A well-formed template beside them is sent.
                   EXPECT_EQ(t.value("SELECT sinc FROM tblmidias WHERE id=14"), "1");
                   EXPECT_EQ(t.hub().records().allMedia().size(), 2u);
                 }},
        // A medium of a type the hub does not take is refused, not marked as
        // on the hub.
        Scenario{"MediumOfATypeTheHubDoesNotTake",
                 [](SincIdentityTest& t) {
                   t.personOnHub(1, 1, "Ana", 10, 1);
                   t.addCard(11, 1, "0", 99, 0, 9);
                 },
                 [](SincIdentityTest& t) {
                   EXPECT_EQ(t.value("SELECT concat_ws(',',sinc,sinc_error) FROM tblmidias "
                                     "WHERE id=11"),
                             "E,KORDEX_ERR_MEDIA_INVALID_TYPE [541]");
                 }}),
    [](const ::testing::TestParamInfo<Scenario>& info) { return std::string(info.param.name); });

// Not a test of its own: the process the scenario above starts and kills.
TEST(SincIdentityChildProcess, DISABLED_RunsPassesUntilKilled) {
  const char* conn = std::getenv("VANTOR_SINC_CHILD_DB");
  ASSERT_NE(conn, nullptr) << "started by ProcessKilledDuringAHeldWriteThenRestart only";
  vantor::test::setTimeZone("UTC");
  ASSERT_TRUE(HAL_Timer_StartTick());
  vantor::test::resetServerSettings("sinc-child", conn);
  vantor::Settings::instance().set("hub_address", std::getenv("VANTOR_SINC_CHILD_HUB"));
  vantor::Settings::instance().set("hub_ca_file", std::getenv("VANTOR_SINC_CHILD_CA"));
  cVantorServer server(7);
  KORDEX_SDK_MEDIA_DataAlloc(&server.syncPass.sdkMedia);
  for (int i = 0; i < 1000; ++i) server.SincData();  // killed long before
}

}  // namespace
