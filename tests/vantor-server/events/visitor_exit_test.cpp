// The visitor side of a stored access event: the visit and badge it moves,
// and on the visitor's exit the revocation of what was issued up to the
// exit, which the synchronisation pass then carries out on the hub.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "support/history_envelope.h"
#include "support/test_support.h"
#include "utils/cBD.h"
#include "vantor-server/events/event_record.h"
#include "vantor-server/server/vantor_server.h"
#include "vantor-server/support/event_test_support.h"
#include "vantor-server/support/server_test_support.h"
#include "vantor-server/support/sinc_fixture.h"

namespace {

using vantor::test::SincTest;

constexpr char kExit[] = "2024-05-01 10:00:00";
constexpr char kBefore[] = "2024-01-01 00:00:00";
constexpr char kAfter[] = "2024-06-01 00:00:00";

class VisitorEvent : public SincTest {
 protected:
  void SetUp() override {
    SincTest::SetUp();
    if (db_) pass_ = std::make_unique<cBD>(db_->c_str(), "VisitorEvent");
  }
  void TearDown() override {
    pass_.reset();
    SincTest::TearDown();
  }

  // An event of visitor `userId` with credential `credentialId` (type
  // `mediaType`, number `number`); returns the visit it was filed under.
  int visitorEvent(int type, int userId, int credentialId, uint32_t number,
                   const std::string& when, int mediaType = 1, int* result = nullptr,
                   std::string* reason = nullptr) {
    tpEVTSalvarBd e;
    e.tipo = type;
    e.tipo_usuario = 2;
    e.id_user_bd = userId;
    e.id_midia_bd = credentialId;
    e.midia_tipo = mediaType;
    e.midia_ns32_0 = static_cast<int32_t>(number);
    e.datahora = when;
    e.localvantor = "Portaria";
    int visit = -1;
    const int r = server_->ProcessInformationVisitor(pass_.get(), &e, &visit, reason);
    if (result != nullptr) *result = r;
    return visit;
  }
  std::string sinc(const std::string& table, int id) {
    return value("SELECT sinc FROM " + table + " WHERE id=" + std::to_string(id));
  }
  // Visitor 50 on the hub with badge 60 (number 5001, issued before the
  // exit), in visit 70, whose badge record is 80.
  void visitorOnTheHub() {
    addUser(50, 2, "0", 0, "Visitante A");
    addCard(60, 50, "0", 5001);
    ASSERT_TRUE(settle());
    sql(std::string("UPDATE tblmidias SET data_criacao='") + kBefore + "' WHERE id=60");
    sql("INSERT INTO tblvisitas (id, id_user) VALUES (70, 50)");
    sql("INSERT INTO tblcrachas (id, visita_id, tipo_midia, ns32_0, ns32_1) VALUES (80, 70, 1, "
        "5001, 0)");
  }
  // The database refuses the updates of `table` (those whose row meets
  // `condition`) until allowUpdates.
  void refuseUpdates(const std::string& table, const std::string& condition = "true") {
    sql("CREATE FUNCTION recusa() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN IF " + condition +
        " THEN RAISE EXCEPTION 'recusado em " + table + "'; END IF; RETURN NEW; END $$;"
        "CREATE TRIGGER recusa BEFORE UPDATE ON " + table +
        " FOR EACH ROW EXECUTE PROCEDURE recusa()");
  }
  void allowUpdates(const std::string& table) {
    sql("DROP TRIGGER recusa ON " + table + "; DROP FUNCTION recusa()");
  }
  // The exit of visitor 50 with badge 60 as a hub writes it, in an envelope
  // of the uploaded folder: the visitor (user 50, kind 2) in the person
  // block, the badge by its numbers and its hub number. Its path.
  std::string putExitEnvelope() {
    const std::string hubNumber =
        std::to_string(std::stoi(value("SELECT id_controladora FROM tblmidias WHERE id=60")) - 1);
    const std::string line = vantor::test::csvLine(
        {"12", std::string("\"") + kExit + "\"", "0", "0",
         "\"" + vantor::test::personBlock({"Visitante", "A", "", "", "", "", "", "", "", "", "",
                                           "", "", "0", "0", "50", "2"}) + "\"",
         "x", "\"Crachá\"", "\"Leitor 1\"", "\"Portaria\"", "\"Cartão\"", "aux", "1", "0",
         "5001", hubNumber, "49", "md5"});
    std::string bytes;
    EXPECT_TRUE(vantor::test::csvEventsFile({line}, bytes));
    const std::string envelope = server_->Path_Uploaded() + "/saida.json";
    EXPECT_TRUE(vantor::test::writeEnvelope(
        envelope,
        vantor::test::historyEnvelope(kClientId, {vantor::test::envelopeFile("CSV", bytes)})));
    return envelope;
  }
  // The import, again and again until the envelope left the folder (a
  // failure waits before its next try).
  bool importUntilDone(const std::string& envelope) {
    return vantor::test::waitFor([&] {
      server_->SincHistorico_Process_Master_UploadedData();
      return !std::filesystem::exists(envelope);
    });
  }

  std::unique_ptr<cBD> pass_;
};

TEST_F(VisitorEvent, AnExitRevokesOnlyWhatWasIssuedUpToItAndTheHubFollows) {
  // Three visitors on the hub: one badge issued before the exit; a late
  // exit whose only badge was issued after it (the visitor came back); an
  // old badge and a new one.
  addUser(50, 2, "0", 0, "Visitante A");
  addCard(60, 50, "0", 5001);
  addUser(51, 2, "0", 0, "Visitante B");
  addCard(61, 51, "0", 5002);
  addUser(52, 2, "0", 0, "Visitante C");
  addCard(62, 52, "0", 5003);
  addCard(63, 52, "0", 5004);
  ASSERT_TRUE(settle());
  ASSERT_EQ(value("SELECT string_agg(sinc, '' ORDER BY id) FROM tblmidias"), "1111");
  sql(std::string("UPDATE tblmidias SET data_criacao='") + kBefore + "' WHERE id IN (60, 62)");
  sql(std::string("UPDATE tblmidias SET data_criacao='") + kAfter + "' WHERE id IN (61, 63)");
  sql("INSERT INTO tblvisitas (id, id_user) VALUES (70, 50)");
  sql("INSERT INTO tblcrachas (id, visita_id, tipo_midia, ns32_0, ns32_1) VALUES (80, 70, 1, "
      "5001, 0)");

  EXPECT_EQ(visitorEvent(12, 50, 60, 5001, kExit), 70);
  EXPECT_EQ(sinc("tblmidias", 60), "2");
  EXPECT_EQ(sinc("tblusuarios", 50), "6");
  EXPECT_EQ(value("SELECT concat_ws('|', status, saida_status, data_status, data_saida, "
                  "saida_local, midia_ns32l, midia_tipo) FROM tblvisitas"),
            "12|12|2024-05-01 10:00:00|2024-05-01 10:00:00|Portaria|5001|1");
  EXPECT_EQ(value("SELECT concat_ws('|', status, data_status) FROM tblcrachas"),
            "12|2024-05-01 10:00:00");

  EXPECT_EQ(visitorEvent(12, 51, 61, 5002, kExit), 0);
  EXPECT_EQ(sinc("tblmidias", 61), "1") << "the returning visitor's badge stays";
  EXPECT_EQ(sinc("tblusuarios", 51), "1");

  visitorEvent(12, 52, 62, 5003, kExit);
  EXPECT_EQ(sinc("tblmidias", 62), "2");
  EXPECT_EQ(sinc("tblmidias", 63), "1");
  EXPECT_EQ(sinc("tblusuarios", 52), "1");

  ASSERT_TRUE(settle());
  expectInvariant();
  EXPECT_EQ(value("SELECT string_agg(id::text, ',' ORDER BY id) FROM tblmidias WHERE sinc='1' "
                  "AND id_controladora > 0"),
            "61,63");
  EXPECT_NE(sinc("tblusuarios", 50), "1");
}

// An exit the database fails is reported (40 with the database's reason)
// and changes nothing, whichever of its writes failed; done again once the
// database takes it, it revokes the badge and the visitor, and once the hub
// has let them go, the same exit read again revokes nothing more.
TEST_F(VisitorEvent, AFailedExitChangesNothingAndARepeatedOneRevokesNothingMore) {
  ASSERT_NO_FATAL_FAILURE(visitorOnTheHub());
  const auto state = [&] {
    return value("SELECT concat_ws('|', coalesce((SELECT sinc FROM tblmidias WHERE id=60), "
                 "'gone'), (SELECT sinc FROM tblusuarios WHERE id=50), (SELECT coalesce(status, "
                 "0) FROM tblvisitas), (SELECT coalesce(status, 0) FROM tblcrachas))");
  };
  ASSERT_EQ(state(), "1|1|0|0");
  for (const char* table : {"tblmidias", "tblcrachas", "tblvisitas", "tblusuarios"}) {
    SCOPED_TRACE(table);
    refuseUpdates(table);
    int result = 0;
    std::string reason;
    visitorEvent(12, 50, 60, 5001, kExit, 1, &result, &reason);
    EXPECT_EQ(result, 40);
    EXPECT_NE(reason.find(std::string("recusado em ") + table), std::string::npos) << reason;
    EXPECT_EQ(state(), "1|1|0|0");
    allowUpdates(table);
  }

  int result = -1;
  EXPECT_EQ(visitorEvent(12, 50, 60, 5001, kExit, 1, &result), 70);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(state(), "2|6|12|12");
  // The hub let the badge and the visitor go: the badge's row is deleted,
  // the visitor is removed ('7').
  ASSERT_TRUE(settle());
  expectInvariant();
  EXPECT_EQ(state(), "gone|7|12|12");

  EXPECT_EQ(visitorEvent(12, 50, 60, 5001, kExit, 1, &result), 70);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(state(), "gone|7|12|12");
  EXPECT_TRUE(settle());
  expectInvariant();
}

// A visitor's exit from a hub's history whose revocation or badge update
// the database fails is not stored: its envelope stays, and the log says
// why at error, with the event's date and card. Once the database takes
// it, the next try stores the event once, revokes the badge, and the hub
// lets it go; the occupancy the failed tries moved already takes the event
// once.
TEST_F(VisitorEvent, AnExitTheDatabaseFailsIsDoneAgainFromItsEnvelope) {
  ASSERT_NO_FATAL_FAILURE(visitorOnTheHub());
  const std::string envelope = putExitEnvelope();
  const auto import = [&] { server_->SincHistorico_Process_Master_UploadedData(); };
  const auto events = [&] { return value("SELECT count(*) FROM tblvantors"); };

  struct Fault {
    const char* table;
    const char* condition;  // when the trigger refuses the update
  };
  const Fault faults[] = {{"tblmidias", "NEW.sinc = '2'"}, {"tblcrachas", "true"}};
  for (const Fault& f : faults) {
    SCOPED_TRACE(f.table);
    refuseUpdates(f.table, f.condition);
    vantor::test::LogCapture log;
    // The first try, or the first after the wait of the failure before.
    ASSERT_TRUE(vantor::test::waitFor([&] {
      import();
      return log.contains(std::string("recusado em ") + f.table, spdlog::level::err);
    }));
    EXPECT_TRUE(std::filesystem::exists(envelope));
    EXPECT_EQ(events(), "0");
    EXPECT_TRUE(log.contains("clienteid: 7 saida.json fica em ", spdlog::level::err));
    EXPECT_TRUE(log.contains("evento de 2024-05-01 10:00:00, cartão 0/5001 (tipo 1) não gravado: ",
                             spdlog::level::err));
    EXPECT_EQ(sinc("tblmidias", 60), "1");
    EXPECT_EQ(sinc("tblusuarios", 50), "1");
    allowUpdates(f.table);
  }

  ASSERT_TRUE(importUntilDone(envelope));
  EXPECT_EQ(events(), "1");
  EXPECT_EQ(value("SELECT visita_id FROM tblvantors"), "70");
  EXPECT_EQ(sinc("tblmidias", 60), "2");
  EXPECT_EQ(sinc("tblusuarios", 50), "6");
  EXPECT_EQ(value("SELECT concat_ws('|', count(*), min(inout), min(evtout)) FROM tbllotacao"),
            "1|2|12");
  ASSERT_TRUE(settle());
  expectInvariant();
  EXPECT_EQ(value("SELECT count(*) FROM tblmidias WHERE id=60"), "0");
}

// A visitor's exit whose row the database refuses once (a trigger) leaves
// nothing behind: its credential is not revoked, so the synchronisation
// leaves it on the hub, and the next try finds it as the first did. The
// row is then stored with the credential, its copies and the visit, and
// each side effect happens once.
TEST_F(VisitorEvent, AnExitWhoseRowIsRefusedOnceIsStoredWithItsCredentialAndVisit) {
  ASSERT_NO_FATAL_FAILURE(visitorOnTheHub());
  sql("CREATE SEQUENCE recusa_uma_vez;"
      "CREATE FUNCTION recusa_uma_vez() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN IF "
      "nextval('recusa_uma_vez') = 1 THEN RAISE EXCEPTION 'linha recusada uma vez'; END IF; "
      "RETURN NEW; END $$;"
      "CREATE TRIGGER recusa_uma_vez BEFORE INSERT ON tblvantors FOR EACH ROW EXECUTE "
      "PROCEDURE recusa_uma_vez()");
  sql("UPDATE tblmidias SET descricao='Crachá A' WHERE id=60");
  const std::string envelope = putExitEnvelope();
  const auto world = [&] {
    return value("SELECT concat_ws('|', (SELECT concat(sinc, '/', coalesce(status, 0)) FROM "
                 "tblmidias WHERE id=60), (SELECT sinc FROM tblusuarios WHERE id=50), "
                 "(SELECT coalesce(status, 0) FROM tblvisitas), (SELECT coalesce(status, 0) FROM "
                 "tblcrachas), (SELECT count(*) FROM tbllotacao), (SELECT count(*) FROM "
                 "tblvantors))");
  };
  {
    vantor::test::LogCapture log;
    server_->SincHistorico_Process_Master_UploadedData();
    EXPECT_TRUE(log.contains("linha recusada uma vez", spdlog::level::err));
  }
  EXPECT_TRUE(std::filesystem::exists(envelope));
  EXPECT_EQ(world(), "1/0|1|0|0|0|0");
  // The synchronisation finds nothing to take off the hub.
  ASSERT_TRUE(settle());
  EXPECT_EQ(world(), "1/0|1|0|0|0|0");

  ASSERT_TRUE(importUntilDone(envelope));
  EXPECT_EQ(value("SELECT concat_ws('|', id_midia_bd, visita_id, id_user_bd, m_descricao) FROM "
                  "tblvantors"),
            "60|70|50|Crachá A");
  EXPECT_EQ(world(), "2/12|6|12|12|1|1");
  EXPECT_EQ(value("SELECT concat_ws('|', inout, evtout, to_char(dhout, 'YYYY-MM-DD HH24:MI:SS')) "
                  "FROM tbllotacao"),
            std::string("2|12|") + kExit);
  ASSERT_TRUE(settle());
  expectInvariant();
  EXPECT_EQ(value("SELECT count(*) FROM tblmidias WHERE id=60"), "0");
}

TEST_F(VisitorEvent, TheBadgeIsFoundByItsNumberAndTheVisitByTheBadge) {
  sql("INSERT INTO tblcrachas (id, visita_id, tipo_midia, ns32_0, ns32_1, data_status) VALUES "
      "(81, 91, 7, 28036591, 0, '2024-05-01 10:00:00'),"  // 0x1ABCDEF, a same-second status
      "(82, 92, 4, 11259375, 0, NULL),"                   // 0xABCDEF
      "(83, 93, 4, 1193046, 0, NULL),"                    // 0x123456
      "(84, 94, 1, 777, 5, NULL)");
  struct Case {
    const char* name;
    int type;
    int mediaType;
    uint32_t number;
    int userKind;
    int visit;
  };
  const Case cases[] = {
      {"type 7, the same number stored as 7", 11, 7, 28036591, 2, 91},
      {"type 7, its low 24 bits stored as 4", 11, 7, 0x2ABCDEF, 2, 92},
      {"type 4, a type 7 number with those low 24 bits", 11, 4, 11259375, 2, 91},
      {"type 4, stored as 4", 1, 4, 1193046, 2, 93},
      {"other types need all three numbers", 11, 1, 777, 2, 0},
      {"an event type that moves no visit", 30, 7, 28036591, 2, 0},
      {"not a visitor", 11, 7, 28036591, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tpEVTSalvarBd e;
    e.tipo = c.type;
    e.tipo_usuario = c.userKind;
    e.midia_tipo = c.mediaType;
    e.midia_ns32_0 = static_cast<int32_t>(c.number);
    e.datahora = "2024-05-01 10:00:00";
    int visit = -1;
    server_->ProcessInformationVisitor(pass_.get(), &e, &visit);
    EXPECT_EQ(visit, c.visit);
  }
  // The badge took the event of the same second as its stored status.
  EXPECT_EQ(value("SELECT status FROM tblcrachas WHERE id=81"), "11");
  EXPECT_EQ(value("SELECT status FROM tblcrachas WHERE id=83"), "1");
}

}  // namespace
