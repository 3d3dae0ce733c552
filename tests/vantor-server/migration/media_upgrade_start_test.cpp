// The media-table upgrade on the road the server runs it: the start-up
// sequence of a new server object (a restart) over an installation whose
// credentials the synchronisation has put on the hub simulator, then the
// passes, ending where the hub holds exactly what the rows say.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "hub-sdk/kordex_media_commands.h"
#include "hub-sdk/kordex_sdk.h"
#include "hub-sdk/kordex_sdk_options.h"
#include "support/manual_clock.h"
#include "support/scoped_state.h"
#include "support/sync_invariant.h"
#include "utils/cBD.h"
#include "vantor-server/server/cadences.h"
#include "vantor-server/server/vantor_server.h"
#include "vantor-server/support/sinc_fixture.h"

namespace {

class MediaUpgradeStartTest : public vantor::test::SincTest {
 protected:
  void SetUp() override {
    SincTest::SetUp();
    eventPort_.emplace(options_kordex_sdk.port_event, hub_->eventPort());
    // The start gives the server the media buffers of its own.
    KORDEX_SDK_MEDIA_DataFree(&server_->syncPass.sdkMedia);
  }

  // The start of the server as the process runs it: the start on the main
  // thread, then the start-up sequence on the slot's worker, again after a
  // pass pause until it goes through (the task tables wait a few seconds).
  void start() {
    server_->SincStart();
    for (int attempt = 0; attempt < 20 && server_->startupSteps.pendingStartup.load() != 0;
         ++attempt) {
      server_->Sinc_CheckAndExecute();
      if (server_->startupSteps.pendingStartup.load() != 0)
        clock_.advanceMs(vantor::cadence::kWorkerPassPauseMs);
    }
    ASSERT_EQ(server_->startupSteps.pendingStartup.load(), 0)
        << server_->sinc.ToJson() << "\n" << server_->task.ToJson();
  }
  // The server stopped and started again: a new server object, whose media
  // upgrade is pending once more.
  void restart() {
    KORDEX_SDK_MEDIA_DataFree(&server_->syncPass.sdkMedia);
    server_ = std::make_unique<cVantorServer>(kClientId);
    KORDEX_SDK_SetTimeOutSec(server_->config->HubHandle(), 30);
    start();
  }
  // First start of the installation the test seeded, synchronised.
  void startAndSettle() {
    start();
    ASSERT_TRUE(settle());
    expectInvariant();
  }

  // A medium of unit `unit` named `nome` (SQL: a literal or NULL), to be
  // sent, with groups "0;1" and an empty plate unless given (SQL: a literal
  // or NULL).
  void card(int id, int unit, const std::string& nome, const std::string& grupos = "0;1",
            int tipo = 1, const std::string& plate = "''") {
    addCard(id, unit, "0", static_cast<uint32_t>(7000000 + id), 0, tipo);
    sql("UPDATE tblmidias SET nome=" + nome + ", grupos='" + grupos + "', veic_placa=" + plate +
        " WHERE id=" + std::to_string(id));
  }
  std::string of(int id, const std::string& columns) {
    return value("SELECT " + columns + " FROM tblmidias WHERE id=" + std::to_string(id));
  }
  // The hub's record of the medium the row points to.
  std::optional<hubsim::HubMedia> onHub(int id) {
    const std::string hubId = of(id, "id_controladora");
    if (hubId.empty() || hubId == "0") return std::nullopt;
    return hub_->records().media(static_cast<uint32_t>(std::stoul(hubId)));
  }
  std::string descriptionOnHub(int id) {
    const auto m = onHub(id);
    return m ? m->description : "(not on the hub)";
  }

  vantor::test::ManualClock clock_;
  std::optional<vantor::test::ScopedValue<int32_t>> eventPort_;
};

// A card revoked and off the hub ('7'), and one the hub refused ('E'), whose
// person an older client unlinked and renamed: the restart links them to the
// new person, and they stay where they were; the live card goes out under
// that person.
TEST_F(MediaUpgradeStartTest, ACardOffTheHubStaysOffWhenTheUpgradeRelinksIt) {
  addUser(1, 1, "0", 0, "Ana");
  card(11, 1, "'Ana'");
  card(12, 1, "'Ana'");
  startAndSettle();
  card(13, 1, "'Ana'");
  sql("UPDATE tblmidias SET sinc='E', mpid=" + of(11, "mpid") + " WHERE id=13");
  sql("UPDATE tblmidias SET sinc='6', data_edicao=now() WHERE id=12");
  ASSERT_TRUE(settle());
  ASSERT_EQ(of(12, "sinc || '/' || id_controladora"), "7/0");
  ASSERT_EQ(hub_->records().allMedia().size(), 1u);

  sql("UPDATE tblmidias SET mpid=0, nome='Ana Maria' WHERE user_id=1");
  restart();
  ASSERT_TRUE(settle());

  const std::string person = value("SELECT id FROM tblpessoas WHERE nome='ANA MARIA'");
  ASSERT_FALSE(person.empty());
  EXPECT_EQ(of(12, "sinc || '/' || mpid"), "7/" + person);
  EXPECT_EQ(of(13, "sinc || '/' || mpid"), "E/" + person);
  EXPECT_EQ(hub_->records().allMedia().size(), 1u);
  EXPECT_EQ(descriptionOnHub(11), "mpid=" + person);
  expectInvariant();
}

// A card on the hub under its person, which an older client turned into a
// vehicle's (no person, a plate): the restart links it to the vehicle, and
// the hub files it under the vehicle.
TEST_F(MediaUpgradeStartTest, ACardRelinkedToAVehicleIsFiledOnTheHubUnderIt) {
  addUser(2, 1, "0", 0, "Bia");
  card(21, 2, "'Bia'");
  card(22, 2, "'Bia'");
  startAndSettle();
  ASSERT_EQ(descriptionOnHub(21), "mpid=" + of(21, "mpid"));

  sql("UPDATE tblmidias SET mpid=0, veic_placa='abc-1234', veic_marca='fiat', veic_modelo='uno', "
      "veic_cor='azul' WHERE id=21");
  restart();
  ASSERT_TRUE(settle());

  const std::string vehicle = value("SELECT id FROM tblveiculos WHERE placa='ABC1234'");
  ASSERT_FALSE(vehicle.empty());
  EXPECT_EQ(of(21, "sinc || '/' || mveicid || '/' || COALESCE(mpid, 0)"), "1/" + vehicle + "/0");
  EXPECT_EQ(descriptionOnHub(21), "mveicid=" + vehicle);
  EXPECT_EQ(descriptionOnHub(22), "mpid=" + of(22, "mpid"));
  expectInvariant();
}

// Two persons whose cards the hub holds with groups of their own: when the
// consolidation runs again (an older client set the version back), each
// person's merged groups reach every one of its cards on the hub.
TEST_F(MediaUpgradeStartTest, TheGroupsTheConsolidationMergesReachTheHub) {
  addUser(3, 1, "0", 0, "Caio");
  addUser(4, 1, "0", 0, "Duda");
  card(31, 3, "'Caio'");
  card(32, 3, "'Caio'");
  card(41, 4, "'Duda'");
  card(42, 4, "'Duda'");
  startAndSettle();
  sql("UPDATE tblmidias SET grupos='0;2', sinc='5', data_edicao=now() WHERE id IN (31, 41);"
      "UPDATE tblmidias SET grupos='0;5', sinc='5', data_edicao=now() WHERE id IN (32, 42)");
  ASSERT_TRUE(settle());
  ASSERT_TRUE(onHub(31) && onHub(42));
  ASSERT_EQ(onHub(31)->groups, vantor::test::HubGroupsOf("0;2"));
  ASSERT_EQ(onHub(42)->groups, vantor::test::HubGroupsOf("0;5"));

  sql("UPDATE tblmidias SET versao=5");
  restart();
  ASSERT_TRUE(settle());

  EXPECT_EQ(value("SELECT string_agg(id || ':' || grupos || '/' || sinc, ' ' ORDER BY id) FROM "
                  "tblmidias"),
            "31:0;2;5/1 32:0;2;5/1 41:0;2;5/1 42:0;2;5/1");
  for (int id : {31, 32, 41, 42}) {
    const auto m = onHub(id);
    ASSERT_TRUE(m) << id;
    EXPECT_EQ(m->groups, vantor::test::HubGroupsOf("0;2;5")) << id;
  }
  expectInvariant();
}

// Rows older clients left without a plate (null) or without a type text
// (null): the start links each card to its person, whom the hub then files
// it under, and gives the Wiegand media their detailed type.
TEST_F(MediaUpgradeStartTest, NullPlatesAndTypeTextsCountAsEmpty) {
  addUser(5, 1, "0", 0, "Eva");
  sql("UPDATE tblusuarios SET sobrenome='Pessoa' WHERE id=5");
  card(51, 5, "'Eva'", "0;1", 1, "NULL");
  card(52, 5, "'Eva'", "0;1", 4, "NULL");
  card(53, 5, "NULL", "0;1", 7, "NULL");
  ASSERT_EQ(value("SELECT COUNT(*) FROM tblmidias WHERE veic_placa IS NULL AND tipo_desc IS NULL "
                  "AND tipodet IS NULL"),
            "3");

  startAndSettle();

  const std::string eva = value("SELECT id FROM tblpessoas WHERE uid=5 AND nome='EVA'");
  const std::string unit = value("SELECT id FROM tblpessoas WHERE uid=5 AND nome='EVA PESSOA'");
  ASSERT_FALSE(eva.empty());
  ASSERT_FALSE(unit.empty());
  EXPECT_EQ(value("SELECT string_agg(id || ':' || mpid || '/' || COALESCE(tipodet::text, 'null'), "
                  "' ' ORDER BY id) FROM tblmidias"),
            "51:" + eva + "/20 52:" + eva + "/42 53:" + unit + "/53");
  EXPECT_EQ(descriptionOnHub(51), "mpid=" + eva);
  EXPECT_EQ(descriptionOnHub(52), "mpid=" + eva);
  EXPECT_EQ(descriptionOnHub(53), "mpid=" + unit);
}

// In the test cluster's database (LATIN1, collated "C") the database's own
// upper case leaves accented letters small: names are upper-cased as the
// clients do it, so two spellings of one name are one person on the hub.
TEST_F(MediaUpgradeStartTest, AccentedNamesAreUpperCasedAsTheClientsDo) {
  sql("INSERT INTO tblusuarios (id, tipo, nome, sobrenome, sinc) VALUES "
      "(6, 1, 'José', 'Conceição', '0')");
  card(61, 6, "'João Lima'");
  card(62, 6, "'JOÃO LIMA'");
  card(63, 6, "NULL");

  startAndSettle();

  EXPECT_EQ(value("SELECT string_agg(nome, ', ' ORDER BY nome) FROM tblpessoas WHERE uid=6"),
            "JOSÉ CONCEIÇÃO, JOÃO LIMA");
  EXPECT_EQ(value("SELECT string_agg(id || ':' || nome || '/' || p, ' ' ORDER BY id) FROM "
                  "(SELECT m.id, m.nome, p.nome AS p FROM tblmidias m JOIN tblpessoas p ON "
                  "p.id=m.mpid) t"),
            "61:JOÃO LIMA/JOÃO LIMA 62:JOÃO LIMA/JOÃO LIMA 63:JOSÉ CONCEIÇÃO/JOSÉ CONCEIÇÃO");
  EXPECT_EQ(descriptionOnHub(61), descriptionOnHub(62));
  EXPECT_NE(descriptionOnHub(61), descriptionOnHub(63));
}

}  // namespace
