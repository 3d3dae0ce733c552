// The media-table upgrade against the test PostgreSQL: media rows of several
// units linked to persons and vehicles and consolidated per person, the
// batches that always end, media of no unit, owners that left the hub, and
// the driver on a lent connection.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "support/manual_clock.h"
#include "support/pg_test.h"
#include "utils/cBD.h"
#include "utils/data_reader.h"
#include "vantor-server/migration/media_upgrade.h"
#include "vantor-server/server/vantor_server.h"
#include "vantor-server/support/schema_test_support.h"
#include "vantor-server/support/server_test_support.h"
#include "vantor-server/support/sinc_fixture.h"
#include "vantor-server/sync/sinc_steps.h"
#include "zavt/zavt_vantor.h"

namespace {

using vantor::test::LogCapture;
using vantor::test::PgContent;
using vantor::test::StatusJournal;

// An SQL literal of a test text, or NULL.
std::string upgradeLiteral(const char* text) {
  if (text == nullptr) return "NULL";
  std::string out = "'";
  for (const char* p = text; *p != '\0'; ++p)
    out += *p == '\'' ? std::string("''") : std::string(1, *p);
  return out + "'";
}

std::string legacyUnit(int id, const char* nome, const char* sobrenome, const char* sinc = "1") {
  return "INSERT INTO tblusuarios (id, tipo, nome, sobrenome, sinc) VALUES (" + std::to_string(id) +
         ",1," + upgradeLiteral(nome) + "," + upgradeLiteral(sobrenome) + "," +
         upgradeLiteral(sinc) + ");";
}

// A media row as an earlier version left it.
struct LegacyMedium {
  int id;
  int unit;
  const char* nome;
  const char* placa = "";  // '' is no plate; nullptr a null one
  int kind = 1;            // tipocadastro
  const char* sinc = "1";
  const char* grupos = nullptr;
  const char* obs = nullptr;
  const char* doc = nullptr;
  const char* descricao = nullptr;
  const char* vinculo = nullptr;
  const char* marca = nullptr;
  const char* modelo = nullptr;
  const char* cor = nullptr;
  int hubId = 0;
  int tipo = 1;
  int mveicid = 0;
  int veicplatefmtok = 0;
};

std::string legacyMedia(const std::vector<LegacyMedium>& media) {
  std::string sql;
  for (const LegacyMedium& m : media) {
    const std::vector<std::string> values = {
        std::to_string(m.id),       std::to_string(m.unit),   upgradeLiteral(m.nome),
        upgradeLiteral(m.placa),    std::to_string(m.kind),   upgradeLiteral(m.sinc),
        upgradeLiteral(m.grupos),   upgradeLiteral(m.obs),    upgradeLiteral(m.doc),
        upgradeLiteral(m.descricao), upgradeLiteral(m.vinculo), upgradeLiteral(m.marca),
        upgradeLiteral(m.modelo),   upgradeLiteral(m.cor),    std::to_string(m.hubId),
        std::to_string(m.tipo),     std::to_string(m.mveicid), std::to_string(m.veicplatefmtok)};
    std::string row;
    for (const std::string& v : values) row += (row.empty() ? "" : ",") + v;
    sql += "INSERT INTO tblmidias (id, user_id, nome, veic_placa, tipocadastro, sinc, grupos, obs, "
           "doc, descricao, vinculo, veic_marca, veic_modelo, veic_cor, id_controladora, tipo, "
           "mveicid, veicplatefmtok) VALUES (" +
           row + ");";
  }
  return sql;
}

// Units and media of several kinds: names in several spellings (two inner
// blanks, a tab inside or at the end, letter case, a quote, none), plates shared by two media and
// by two units, media of no unit, a unit that is gone, notes, documents and
// groups spread over a person's media.
std::string legacyFixture() {
  return legacyUnit(1, "Ana", "Lima") + legacyUnit(2, "Bia", "Souza") +
         legacyUnit(3, nullptr, "Reis") + legacyUnit(4, "Caio", "Dias") +
         legacyMedia({
             {.id = 11, .unit = 1, .nome = "Ana  Lima", .grupos = "0;5", .obs = "nota um",
              .doc = "rg 1", .descricao = "CARTAO", .vinculo = "filha"},
             {.id = 12, .unit = 1, .nome = " ana lima ", .sinc = "D", .grupos = "5;7",
              .obs = "nota\ndois", .doc = " rg  2 ", .descricao = "Biometria"},
             {.id = 13, .unit = 1, .nome = "ANA\tLIMA", .obs = "nota um", .doc = "RG 1",
              .descricao = "CARTAO"},
             {.id = 14, .unit = 1, .nome = "D'Avila"},
             {.id = 15, .unit = 1, .nome = nullptr},  // the unit's own person
             // One car with a tag and a remote; the tag names its holder in
             // mixed case, which no row without a plate carries exactly.
             {.id = 16, .unit = 1, .nome = "Ana Lima", .placa = "abc-1234", .marca = " fiat ",
              .modelo = "uno", .cor = "azul"},
             {.id = 17, .unit = 1, .nome = "ANA LIMA", .placa = "ABC1234", .kind = 4, .tipo = 2},
             {.id = 18, .unit = 1, .nome = nullptr, .placa = "XYZ9876", .kind = 3},
             {.id = 19, .unit = 1, .nome = "ana lima\t"},
             {.id = 21, .unit = 2, .nome = "Ana Lima"},
             {.id = 22, .unit = 2, .nome = "Bia", .placa = "abc1234", .kind = 5},
             {.id = 23, .unit = 2, .nome = "Caio", .placa = nullptr},  // no plate
             {.id = 31, .unit = 3, .nome = ""},
             {.id = 41, .unit = 4, .nome = "Dan", .grupos = "3"},
             {.id = 42, .unit = 4, .nome = "dan", .kind = 2, .grupos = "x;3;4"},
             // Media of no unit: only the one a hub holds stays, to be removed.
             {.id = 51, .unit = 0, .nome = "Sem"},
             {.id = 52, .unit = 0, .nome = "Sem", .hubId = 57},
             {.id = 53, .unit = 0, .nome = "Sem", .hubId = 58, .tipo = 255},
             {.id = 91, .unit = 9, .nome = nullptr},  // its unit is gone
         });
}

// The media rows as "id:person/vehicle nome sinc", a person as "uid/NAME",
// a vehicle as "uid/plate", generated names as "*".
constexpr const char* kLinksQuery =
    "SELECT string_agg(m.id || ':' || COALESCE(p.uid || '/' || "
    "regexp_replace(p.nome, 'SISTEMA: .*', 'SISTEMA: *'), '-') || '|' || "
    "COALESCE(v.uid || '/' || v.placa, '-') || ' ' || "
    "COALESCE(regexp_replace(m.nome, 'SISTEMA: .*', 'SISTEMA: *'), 'null') || ' ' || "
    "COALESCE(m.sinc, 'null'), ', ' ORDER BY m.id) FROM tblmidias m "
    "LEFT JOIN tblpessoas p ON p.id = m.mpid LEFT JOIN tblveiculos v ON v.id = m.mveicid "
    "WHERE m.tipo <> 255";

class MediaUpgradeTest : public vantor::test::SchemaTest {
 protected:
  void SetUp() override { start(PgContent::kTemplate); }

  // Pauses (between batches, after a failure) take no real time.
  vantor::test::ManualClock clock_;
};

TEST_F(MediaUpgradeTest, MediaAreLinkedToPersonsAndVehiclesAndEachPersonIsConsolidated) {
  sql(legacyFixture());

  ASSERT_EQ(server_->tblMidiasUpgrade(), 0) << server_->task.ToJson();
  EXPECT_EQ(server_->migration.pendingMediaUpgrade.load(), kPendingDone);

  // One person per name of a unit, whatever white space or letter case the
  // name had, its blanks kept; the unit's own name for rows without one.
  EXPECT_EQ(value("SELECT string_agg(uid || '/' || regexp_replace(nome, 'SISTEMA: .*', "
                  "'SISTEMA: *'), ', ' ORDER BY uid, nome) FROM tblpessoas"),
            "1/ANA LIMA, 1/D AVILA, 2/ANA LIMA, 2/CAIO, 3/NOME GERADO PELO SISTEMA: *, 4/DAN, "
            "9/NOME GERADO PELO SISTEMA: *");
  EXPECT_EQ(value("SELECT bool_and(nome ~ '^NOME GERADO PELO SISTEMA: "
                  "\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3}$') FROM tblpessoas "
                  "WHERE uid IN (3, 9)"),
            "t");
  // One vehicle per plate of a unit, with the first row's make, model and
  // colour.
  EXPECT_EQ(value("SELECT string_agg(uid || '/' || placa || '/' || marca || '/' || modelo || '/' "
                  "|| cor || '/' || tipocadastro, ', ' ORDER BY uid, placa) FROM tblveiculos"),
            "1/ABC1234/FIAT/UNO/AZUL/2, 1/XYZ9876////3, 2/ABC1234////5");
  // Linked rows go out again, unless deleted already; vehicle rows carry
  // the vehicle's name and their normalised kind. A null plate (23) is no
  // plate. The media of no unit are not linked; the one a hub holds is sent
  // off it.
  EXPECT_EQ(value(kLinksQuery),
            "11:1/ANA LIMA|- ANA LIMA 0, 12:1/ANA LIMA|- ANA LIMA D, 13:1/ANA LIMA|- ANA LIMA 0, "
            "14:1/D AVILA|- D AVILA 0, 15:1/ANA LIMA|- ANA LIMA 0, "
            "16:-|1/ABC1234 Ve?culo: ABC1234 FIAT UNO AZUL 0, "
            "17:-|1/ABC1234 Ve?culo: ABC1234    0, "
            "18:-|1/XYZ9876 Ve?culo: XYZ9876    0, 19:1/ANA LIMA|- ANA LIMA 0, "
            "21:2/ANA LIMA|- ANA LIMA 0, "
            "22:-|2/ABC1234 Ve?culo: ABC1234    0, 23:2/CAIO|- CAIO 0, "
            "31:3/NOME GERADO PELO SISTEMA: *|- NOME GERADO PELO SISTEMA: * 0, "
            "41:4/DAN|- DAN 0, 42:4/DAN|- DAN 0, 52:-|- Sem 2, "
            "91:9/NOME GERADO PELO SISTEMA: *|- NOME GERADO PELO SISTEMA: * 0");
  EXPECT_EQ(value("SELECT string_agg(id || '/' || tipocadastro || '/' || veicplatefmtok, ' ' "
                  "ORDER BY id) FROM tblmidias WHERE id IN (16, 17, 18, 22)"),
            "16/2/2 17/2/2 18/3/2 22/5/2");
  // The holders named on vehicle rows, kept as registration-only rows of a
  // person (linked by the next run); a row without a name, or whose name a
  // row without a plate carries, keeps no one.
  EXPECT_EQ(value("SELECT string_agg(user_id || '/' || nome || '/' || tipocadastro || '/' || "
                  "COALESCE(veic_placa, 'null') || '/' || COALESCE(mpid, 0), ', ' ORDER BY "
                  "user_id) FROM tblmidias WHERE tipo = 255"),
            "1/Ana Lima/1//0, 2/Bia/1//0");

  // Version 6: notes (a biometric medium's description left out, each note
  // once), documents and groups merged in the order first seen, into every
  // row of the person; the relationship of the last row, which has none, is
  // not written.
  EXPECT_EQ(value("SELECT string_agg(DISTINCT obsp || '|' || doc || '|' || grupos, ',') FROM "
                  "tblmidias WHERE id IN (11, 12, 13, 15, 19)"),
            "nota um M\u00EDdia: CARTAO\nnota dois|RG 1 RG 2|0;5;7");
  EXPECT_EQ(value("SELECT string_agg(COALESCE(vinculo, 'null'), ',' ORDER BY id) FROM tblmidias "
                  "WHERE id IN (11, 12)"),
            "filha,null");
  EXPECT_EQ(value("SELECT string_agg(COALESCE(obsp, 'null') || '|' || COALESCE(doc, 'null') || "
                  "'|' || grupos, ',' ORDER BY id) FROM tblmidias WHERE id IN (14, 41, 42)"),
            "null|null|,null|null|3;4,null|null|3;4");
  EXPECT_EQ(value("SELECT COUNT(*) FILTER (WHERE mpid > 0 AND versao IS DISTINCT FROM 6) || '/' || "
                  "COUNT(*) FILTER (WHERE COALESCE(mpid, 0) = 0 AND versao = 6) FROM tblmidias"),
            "0/0");

  // Done: a second call returns at once and writes nothing.
  StatusJournal journal(*server_);
  const std::string before = value(kLinksQuery);
  EXPECT_EQ(server_->tblMidiasUpgrade(), 0);
  EXPECT_TRUE(journal.writes().empty());
  EXPECT_EQ(value(kLinksQuery), before);
}

// The merged values are written to every row of a person: all of its rows
// are read first, so the groups of row 101 reach the first 100.
TEST_F(MediaUpgradeTest, APersonsRowsAreAllReadBeforeTheMergedValuesAreWritten) {
  std::vector<LegacyMedium> media;
  for (int id = 100; id < 201; ++id)
    media.push_back({.id = id, .unit = 1, .nome = "Ana", .grupos = id == 200 ? "1;9" : "1",
                     .doc = id == 200 ? "rg 200" : nullptr});
  sql(legacyUnit(1, "Ana", "Lima") + legacyMedia(media));

  ASSERT_EQ(server_->tblMidiasUpgrade(), 0) << server_->task.ToJson();
  EXPECT_EQ(value("SELECT COUNT(*) || ' ' || string_agg(DISTINCT grupos || '/' || doc || '/' || "
                  "versao, ',') FROM tblmidias"),
            "101 1;9/RG 200/6");
}

// A batch that links nothing (here a trigger of the site's keeps one name
// as it is) ends the step with a failure naming the group instead of
// selecting it again forever; the later steps wait for the next call.
TEST_F(MediaUpgradeTest, ABatchThatLinksNothingEndsTheStepWithAFailure) {
  sql(legacyUnit(1, "Ana", "Lima") +
      legacyMedia({{.id = 11, .unit = 1, .nome = "Ana"}, {.id = 12, .unit = 1, .nome = "Rui"}}) +
      "CREATE FUNCTION keep_rui() RETURNS trigger AS $$ BEGIN IF OLD.nome = 'Rui' THEN RETURN "
      "NULL; END IF; RETURN NEW; END $$ LANGUAGE plpgsql;"
      "CREATE TRIGGER keep_rui BEFORE UPDATE ON tblmidias FOR EACH ROW EXECUTE PROCEDURE "
      "keep_rui();");
  StatusJournal journal(*server_);
  LogCapture log;

  EXPECT_EQ(server_->tblMidiasUpgrade(), 40);
  EXPECT_EQ(server_->migration.pendingMediaUpgrade.load(), kPendingSet);
  EXPECT_EQ(server_->task.Get("ret"), 40);
  EXPECT_EQ(server_->task.Get("func"), "tblMidiasUpgrade_Criar_MPID");
  EXPECT_EQ(server_->task.Get("desc"), "Verificando cadastros, agrupando por nomes/pessoas");
  EXPECT_EQ(server_->task.Get("err"),
            "ERRO: tblMidiasUpgrade_Criar_MPID nenhuma m\u00EDdia ligada a pessoa, UID: [1] NOME: "
            "RUI");
  EXPECT_EQ(value("SELECT string_agg(id || ':' || COALESCE(mpid, 0)::text, ' ' ORDER BY id) FROM "
                  "tblmidias"),
            "11:" + value("SELECT id FROM tblpessoas WHERE nome = 'ANA'") + " 12:0");
  for (const auto& w : journal.writes())
    EXPECT_NE(w.func(), "tblMidiasUpgrade_Criar_MVeicID");  // the later steps did not run
  EXPECT_EQ(log.count("clienteid: 29 tblMidiasUpgrade: tblMidiasUpgrade_Criar_MPID: ", spdlog::level::err), 1u);

  // Each call fails the same way and finds the person it made; the
  // operator is told once.
  EXPECT_EQ(server_->tblMidiasUpgrade(), 40);
  EXPECT_EQ(value("SELECT COUNT(*) FROM tblpessoas"), "2");
  EXPECT_EQ(log.count("clienteid: 29 tblMidiasUpgrade: tblMidiasUpgrade_Criar_MPID: ", spdlog::level::err), 1u);

  // Mended, the next call goes through and says so.
  sql("DROP TRIGGER keep_rui ON tblmidias");
  EXPECT_EQ(server_->tblMidiasUpgrade(), 0);
  EXPECT_EQ(log.count("a atualizacao das midias terminou", spdlog::level::info), 1u);
}

// The vehicle steps on rows an earlier run or a client left: a plate with a
// trailing blank that no longer counts as normalised, a vehicle the step
// named getting another medium, and rows of a vehicle linked before the
// upgrade, partly on their way off the hub.
TEST_F(MediaUpgradeTest, VehicleRowsLeftHalfDoneAreLinkedAndNamed) {
  sql(legacyUnit(1, "Ana", "Lima") +
      "INSERT INTO tblveiculos (id, uid, placa) VALUES (500, 1, 'ABC1234');" +
      legacyMedia({
          // Named by an earlier run, and a new remote of the same car.
          {.id = 11, .unit = 1, .nome = "Ve?culo: ABC1234   ", .placa = "ABC1234", .kind = 2,
           .mveicid = 500, .veicplatefmtok = 2},
          {.id = 12, .unit = 1, .nome = "ANA", .placa = "ABC1234"},
          // Unlinked by a client after it was named: its plate keeps a
          // trailing blank.
          {.id = 13, .unit = 1, .nome = "ANA", .placa = "KKK1111 ", .veicplatefmtok = 2},
          // Linked before the upgrade, not named; one of its rows on its way
          // off the hub.
          {.id = 14, .unit = 1, .nome = "x", .placa = "p.q-r.s-t", .marca = "vw", .modelo = " gol ",
           .cor = "preto", .mveicid = 600},
          {.id = 15, .unit = 1, .nome = "y", .placa = "p.q-r.s-t", .sinc = "2", .marca = "vw",
           .modelo = " gol ", .cor = "preto", .mveicid = 600},
          {.id = 16, .unit = 1, .nome = "ANA"},
      }));

  ASSERT_EQ(server_->tblMidiasUpgrade(), 0) << server_->task.ToJson();
  // The rows linked now go to the hub again; the one an earlier run linked
  // stays as it is.
  EXPECT_EQ(value("SELECT string_agg(id || ':' || mveicid || ' ' || veic_placa || ' ' || nome || "
                  "' ' || sinc, ', ' ORDER BY id) FROM tblmidias WHERE tipo <> 255"),
            "11:500 ABC1234 Ve?culo: ABC1234    1, 12:500 ABC1234 Ve?culo: ABC1234    0, 13:" +
                value("SELECT id FROM tblveiculos WHERE placa = 'KKK1111'") +
                " KKK1111 Ve?culo: KKK1111    0, 14:600 P.QR.ST Ve?culo: PQRST VW GOL PRETO 0, "
                "15:600 P.QR.ST Ve?culo: PQRST VW GOL PRETO 2, 16:0  ANA 0");
  // No holder is kept: "ANA" has a row without a plate, and the named row
  // carries the vehicle's name, not a person's.
  EXPECT_EQ(value("SELECT COUNT(*) FROM tblmidias WHERE tipo = 255"), "0");
}

// A selection of the vehicle names that fails is a failure, not the end of
// the work: the upgrade would otherwise be done with vehicles never named.
TEST_F(MediaUpgradeTest, AFailingVehicleNamesSelectionIsAFailure) {
  sql("ALTER TABLE tblmidias RENAME COLUMN veicplatefmtok TO fmt");
  EXPECT_EQ(tblMidiasUpgrade_Veic_Formatar_Nome(server_.get()), 40);
  EXPECT_EQ(server_->task.Get("func"), "tblMidiasUpgrade_Veic_Formatar_Nome");
  EXPECT_EQ(server_->task.Get("desc"), "Ajustando nome de ve\uFFFDculos");
  EXPECT_NE(server_->task.Get("err").get<std::string>().find("veicplatefmtok"), std::string::npos);
}

// A statement of each step that the database refuses (a trigger of the
// site's): the step ends with 40 and the reason in its record, the operator
// is told once however often start-up calls the upgrade again, the rows the
// refused statement would have changed stay as they were, and once the
// cause is gone the upgrade ends as a run that never failed.
TEST_F(MediaUpgradeTest, AStatementARunRefusesIsToldOnceAndTheNextRunEndsTheSame) {
  // Besides the fixture: a vehicle linked before the upgrade, not named.
  const std::string rows =
      legacyFixture() +
      legacyMedia({{.id = 61, .unit = 4, .nome = "x", .placa = "p.q-r.s-t", .marca = "vw",
                    .mveicid = 600},
                   {.id = 62, .unit = 4, .nome = "y", .placa = "p.q-r.s-t", .marca = "vw",
                    .mveicid = 600}});
  // The media rows of the units as the steps leave them.
  const std::string rowsQuery = std::string(kLinksQuery) +
                                " AND m.user_id <> 0 UNION ALL SELECT string_agg(id || ':' || "
                                "COALESCE(versao, 0) || '/' || COALESCE(grupos, '') || '/' || "
                                "COALESCE(doc, '') || '/' || COALESCE(veicplatefmtok, 0), ', ' "
                                "ORDER BY id) FROM tblmidias";
  const auto fresh = [&] {
    // The rows the steps add get ids above the fixture's, run after run.
    sql("DELETE FROM tblmidias; DELETE FROM tblpessoas; DELETE FROM tblveiculos; "
        "DELETE FROM tblusuarios; SELECT setval(pg_get_serial_sequence('tblmidias', 'id'), "
        "1000, false);" +
        rows);
    server_->migration.pendingMediaUpgrade = kPendingSet;
  };
  fresh();
  ASSERT_EQ(server_->tblMidiasUpgrade(), 0) << server_->task.ToJson();
  const std::string clean = value(rowsQuery);

  using Step = int (*)(cVantorServer*, cBD*);
  const Step kSteps[] = {tblMidiasUpgrade_Criar_MPID, tblMidiasUpgrade_Criar_MVeicID,
                         tblMidiasUpgrade_Veic_Formatar_Nome, tblMidiasUpgrade_CheckVersion_6};
  sql("CREATE FUNCTION refuse() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
      "RAISE EXCEPTION 'refused by the site'; END $$;");
  const struct {
    const char* func;
    size_t stepsBefore;  // the steps that run through first
    const char* when;    // the media rows' changes the site refuses
  } cases[] = {
      {"tblMidiasUpgrade_Criar_MPID", 0, "NEW.mpid IS DISTINCT FROM OLD.mpid"},
      {"tblMidiasUpgrade_Criar_MVeicID", 1, "NEW.mveicid IS DISTINCT FROM OLD.mveicid"},
      {"tblMidiasUpgrade_Veic_Formatar_Nome", 2,
       "OLD.veicplatefmtok = 1 AND NEW.veicplatefmtok = 2 AND NEW.mveicid = OLD.mveicid"},
      {"tblMidiasUpgrade_CheckVersion_6", 3, "NEW.versao = 6"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.func);
    fresh();
    for (size_t s = 0; s < c.stepsBefore; ++s)
      ASSERT_EQ(kSteps[s](server_.get(), nullptr), 0) << server_->task.ToJson();
    const std::string before = value(rowsQuery);
    sql(std::string("CREATE TRIGGER refuse BEFORE UPDATE ON tblmidias FOR EACH ROW WHEN (") +
        c.when + ") EXECUTE FUNCTION refuse()");
    LogCapture log;

    EXPECT_EQ(kSteps[c.stepsBefore](server_.get(), nullptr), 40);
    EXPECT_EQ(server_->task.Get("func"), c.func);
    EXPECT_NE(server_->task.Get("err").get<std::string>().find("refused by the site"),
              std::string::npos)
        << server_->task.ToJson();
    EXPECT_EQ(value(rowsQuery), before);
    EXPECT_EQ(server_->tblMidiasUpgrade(), 40);
    EXPECT_EQ(log.count(std::string("clienteid: 29 tblMidiasUpgrade: ") + c.func, spdlog::level::err), 1u)
        << ::testing::PrintToString(log.lines());
    EXPECT_TRUE(log.contains("refused by the site", spdlog::level::err));

    sql("DROP TRIGGER refuse ON tblmidias");
    EXPECT_EQ(server_->tblMidiasUpgrade(), 0) << server_->task.ToJson();
    EXPECT_EQ(value(rowsQuery), clean);
    EXPECT_EQ(log.count("a atualizacao das midias terminou", spdlog::level::info), 1u);
  }
}

// On a lent connection every statement runs on it: the lender's database
// gets the same rows as a run on connections of the upgrade's own, and the
// connection stays open.
TEST_F(MediaUpgradeTest, ALentConnectionGivesTheSameRowsAndStaysOpen) {
  vantor::test::PgDatabase other("media_upgrade_lent", PgContent::kTemplate);
  ASSERT_TRUE(other.ok());
  sql(legacyFixture());
  ASSERT_TRUE(vantor::test::runSql(other.conn(), legacyFixture()).ok);
  const std::string untouched = value(kLinksQuery);

  cBD lender(other.c_str(), "MediaUpgradeTest");
  ZAVT::DataReader probe("MediaUpgradeTest");
  probe.Connect(lender);
  const int pid = probe.execFmtGetId("SELECT pg_backend_pid()");
  ASSERT_GT(pid, 0) << probe.error;

  ASSERT_EQ(server_->tblMidiasUpgrade(&lender), 0) << server_->task.ToJson();
  EXPECT_EQ(probe.execFmtGetId("SELECT pg_backend_pid()"), pid);
  EXPECT_EQ(value(kLinksQuery), untouched);  // the server's own database: untouched

  server_->migration.pendingMediaUpgrade = kPendingSet;
  ASSERT_EQ(server_->tblMidiasUpgrade(), 0) << server_->task.ToJson();
  EXPECT_EQ(vantor::test::sqlValue(other.conn(), kLinksQuery), value(kLinksQuery));
}

// Against the hub simulator: what the upgrade leaves to the synchronisation.
class MediaUpgradeSincTest : public vantor::test::SincTest {
 protected:
  void SetUp() override {
    SincTest::SetUp();
    cBD setup(db_->c_str(), "setup");
    ASSERT_EQ(setup.CheckTableConfig(), 0);
  }
};

// A medium of no unit that a hub holds is sent off it, not deleted: the
// pass removes it from the hub, and a later run deletes the row. The media
// of a person on the way off the hub keep their codes when linked or
// named, where a live person's go out again.
TEST_F(MediaUpgradeSincTest, MediaOfNoUnitLeaveTheHubAndOwnersThatLeftKeepTheirCodes) {
  addUser(3, 1, "0", 9, "Pessoa");
  putHubUser(9, "Pessoa");
  putHubMedia(57, 9);
  addCard(52, 0, "1", 5252, 57);  // of no unit, on the hub
  addCard(31, 3, "0", 3131);
  addUser(6, 1, "6", 66, "Sai");
  putHubUser(66, "Sai");
  addCard(61, 6, "5", 6161);
  addCard(62, 6, "5", 6262);
  sql("UPDATE tblmidias SET veic_placa='' WHERE id IN (31, 61);"
      "UPDATE tblmidias SET veic_placa='kkk1111', mveicid=5 WHERE id=62;");

  ASSERT_EQ(server_->tblMidiasUpgrade(), 0) << server_->task.ToJson();
  EXPECT_EQ(value("SELECT string_agg(id || ':' || sinc || '/' || (COALESCE(mpid, 0) > 0) || '/' "
                  "|| veicplatefmtok, ' ' ORDER BY id) FROM tblmidias"),
            "31:0/true/0 52:2/false/0 61:5/true/0 62:5/false/2");

  ASSERT_TRUE(settle());
  EXPECT_FALSE(hub_->records().media(57));
  EXPECT_EQ(value("SELECT sinc || '/' || id_controladora FROM tblmidias WHERE id=52"), "D/0");
  expectInvariant();

  server_->migration.pendingMediaUpgrade = kPendingSet;
  ASSERT_EQ(server_->tblMidiasUpgrade(), 0) << server_->task.ToJson();
  EXPECT_EQ(value("SELECT COUNT(*) FROM tblmidias WHERE id=52"), "0");
}

// The holder a plate row names is kept as a registration-only row of its
// own; once the person is deleted, the orphan check deletes that row as it
// deletes the plate row: neither holds a hub id or remembers a hub user.
TEST_F(MediaUpgradeSincTest, AHolderRowItKeptGoesWithItsDeletedPerson) {
  addUser(1, 1, "1", 0, "Ana");
  addCard(21, 1, "1", 2121, 0, 255);
  sql("UPDATE tblmidias SET nome='Ana Lima', doc='rg 1', veic_placa='ABC1D23', mveicid=NULL "
      "WHERE id=21");
  ASSERT_EQ(server_->tblMidiasUpgrade(), 0) << server_->task.ToJson();
  ASSERT_EQ(value("SELECT count(*) FROM tblmidias WHERE user_id=1 AND id<>21 AND tipo=255"), "1")
      << value("SELECT string_agg(id || ':' || COALESCE(nome, 'null'), ' ') FROM tblmidias");

  sql("DELETE FROM tblusuarios WHERE id=1");
  EXPECT_EQ(server_->checkOrphanMedia(), 0);
  EXPECT_EQ(value("SELECT count(*) FROM tblmidias WHERE user_id=1"), "0")
      << value("SELECT string_agg(id::text, ',') FROM tblmidias WHERE user_id=1");
}

// The groups the consolidation writes are the groups the synchronisation
// sends.
TEST_F(MediaUpgradeSincTest, AWrittenGroupListIsReadByTheSynchronisationAsTheSameGroups) {
  std::vector<int> groups;
  for (int g = 0; g < ZAVT::zavt_vantor::kGroupListMax; ++g) groups.push_back(255 - g * 7);
  addUser(1, 1, "1", 5);
  addCard(10, 1, "0", 99);
  sql("UPDATE tblmidias SET grupos='" + ZAVT::zavt_vantor::GROUP_Vector2String(groups) +
      "' WHERE id=10");

  cBD db(server_->config->ConnInfo().c_str(), "test");
  pg_result* result = nullptr;
  ASSERT_EQ(db.exec2(kSincMediaWriteQuery.c_str(), &result), 1);
  tpMIDIA_SINC record;
  ASSERT_EQ(VANTOR_MIDIA_Load_SINC_MODE(server_.get(), &record, &db, result, 0), 0);
  cBD::resClear(&result);
  std::vector<int> loaded(record.groups, record.groups + ZAVT::zavt_vantor::kGroupListMax);
  EXPECT_EQ(loaded, groups);
}

// Names of several alphabets, each written by one client as typed and by
// another in capitals: the upgrade makes one person of the two spellings,
// named in capitals as each alphabet has them (Unicode's simple case
// mapping: ß has no capital of its own), and the passes file both cards on
// the hub under that person. On a UTF8 database, and on a LATIN1 one with
// the names it can hold: a Latin-1 letter whose capital lies outside
// Latin-1 (ÿ) stays as it is, so that database can hold the person's name.
struct Spellings {
  const char* typed;
  const char* capitals;
  const char* person;
  bool latin1;  // a LATIN1 database can hold the name
};

const Spellings kSpellings[] = {
    {"João Lima", "JOÃO LIMA", "JOÃO LIMA", true},
    {"Jürgen Weiß", "JÜRGEN WEIß", "JÜRGEN WEIß", true},
    {"Élodie Haÿ", "ÉLODIE HAÿ", "ÉLODIE HAÿ", true},
    {"łukasz żółć", "ŁUKASZ ŻÓŁĆ", "ŁUKASZ ŻÓŁĆ", false},
    {"Ωmega ωmega", "ΩMEGA ΩMEGA", "ΩMEGA ΩMEGA", false},
    {"Νίκος Παπαδόπουλος", "ΝΊΚΟΣ ΠΑΠΑΔΌΠΟΥΛΟΣ", "ΝΊΚΟΣ ΠΑΠΑΔΌΠΟΥΛΟΣ", false},
};

struct NamesOnADatabase {
  const char* name;
  PgContent content;
  // The unit, whose name its cards without a name take.
  const char* nome;
  const char* sobrenome;
  const char* person;
};

void PrintTo(const NamesOnADatabase& d, std::ostream* os) { *os << d.name; }

class MediaUpgradeNamesTest : public MediaUpgradeSincTest,
                              public ::testing::WithParamInterface<NamesOnADatabase> {
 public:
  MediaUpgradeNamesTest() { databaseContent_ = GetParam().content; }

 protected:
  std::string personOf(int card) {
    return value("SELECT p.nome FROM tblmidias m JOIN tblpessoas p ON p.id=m.mpid WHERE m.id=" +
                 std::to_string(card));
  }
  std::string descriptionOnHub(int card) {
    const std::string hubId =
        value("SELECT id_controladora FROM tblmidias WHERE id=" + std::to_string(card));
    const auto m = hub_->records().media(static_cast<uint32_t>(std::stoul(hubId)));
    return m ? m->description : "(not on the hub)";
  }

  // Pauses between batches take no real time.
  vantor::test::ManualClock clock_;
};

TEST_P(MediaUpgradeNamesTest, EachAlphabetsNamesAreUpperCasedAsItHasThem) {
  const NamesOnADatabase& db = GetParam();
  const bool latin1 = db.content == PgContent::kTemplate;
  sql(legacyUnit(8, db.nome, db.sobrenome, "0"));
  std::vector<LegacyMedium> media = {{.id = 80, .unit = 8, .nome = nullptr, .sinc = "0"}};
  std::vector<const Spellings*> written;
  for (const Spellings& s : kSpellings) {
    if (latin1 && !s.latin1) continue;
    const int typed = 81 + 2 * static_cast<int>(written.size());
    media.push_back({.id = typed, .unit = 8, .nome = s.typed, .sinc = "0"});
    media.push_back({.id = typed + 1, .unit = 8, .nome = s.capitals, .sinc = "0"});
    written.push_back(&s);
  }
  sql(legacyMedia(media));

  ASSERT_EQ(server_->tblMidiasUpgrade(), 0) << server_->task.ToJson();
  ASSERT_TRUE(settle());

  EXPECT_EQ(personOf(80), db.person);
  for (size_t i = 0; i < written.size(); ++i) {
    const int typed = 81 + 2 * static_cast<int>(i);
    EXPECT_EQ(personOf(typed), written[i]->person) << written[i]->typed;
    EXPECT_EQ(personOf(typed + 1), written[i]->person) << written[i]->typed;
    EXPECT_EQ(descriptionOnHub(typed), descriptionOnHub(typed + 1)) << written[i]->typed;
  }
  EXPECT_EQ(value("SELECT count(*) FROM tblpessoas WHERE uid=8"),
            std::to_string(written.size() + 1));
  expectInvariant();
}

INSTANTIATE_TEST_SUITE_P(
    Encodings, MediaUpgradeNamesTest,
    ::testing::Values(
        NamesOnADatabase{"Latin1", PgContent::kTemplate, "José", "Conceição", "JOSÉ CONCEIÇÃO"},
        NamesOnADatabase{"Utf8", PgContent::kTemplateUtf8, "Łucja", "Wiśniewska",
                         "ŁUCJA WIŚNIEWSKA"}),
    [](const ::testing::TestParamInfo<NamesOnADatabase>& info) {
      return std::string(info.param.name);
    });

}  // namespace
